/* SPDX-License-Identifier: MIT */
/* A C11 program that uses the library through its umbrella header alone. */
#include <stdio.h>
#include <string.h>

#include "tarnix.h"

int main(void) {
  int section;
  if (tarnix_GetErrCode() != 0 || strcmp(tarnix_GetErrMsg(), "") != 0) return 1;
  if (!tarnix_SetVTVer(VTVER_100)) return 2;
  section = io_Init();
  if (section != 0 || !io_InUse()) return 3;
  if (io_CpuID() != CPU_QZR2_V1) return 4;
  io_Close(section);
  if (io_InUse()) return 5;
  puts("C11 umbrella header: ok");
  return 0;
}
