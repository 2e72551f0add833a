/* SPDX-License-Identifier: MIT */
/* A short tour of the simulated board: board version, CPU code, clocks, and an I/O
 * section opened and closed. */
#include <stdio.h>

#include "tarnix.h"

int main(void) {
  int section;
  printf("board version: %d\n", tarnix_GetVTVer());
  printf("CPU code: %d\n", io_CpuID());
  section = io_Init();
  if (section < 0) {
    printf("io_Init failed: %d %s\n", tarnix_GetErrCode(), tarnix_GetErrMsg());
    return 1;
  }
  printf("I/O section %d opened\n", section);
  printf("CPU clock: %u MHz, DRAM clock: %u MHz\n", (unsigned)io_GetCPUCLK(),
         (unsigned)io_GetDRAMCLK());
  io_Close(section);
  printf("I/O section %d closed, hardware access %s\n", section,
         io_InUse() ? "still open" : "closed");
  return 0;
}
