/* SPDX-License-Identifier: MIT */
/* A paced program that reads the ranger's registers as fast as it can for a while, and
 * says how far virtual time ever fell behind wall time: with its board's live view
 * watching, it must still keep real time. Prints one JSON object. */
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <time.h>

#include "simboard.h"
#include "simscene.h"
#include "tarnix.h"

static int64_t wall_ns(void) {
  struct timespec t;
  clock_gettime(CLOCK_MONOTONIC, &t);
  return (int64_t)t.tv_sec * 1000000000 + t.tv_nsec;
}

int main(int argc, char** argv) {
  double seconds = argc > 1 ? atof(argv[1]) : 1.5;
  if (!simscene_LoadDefault()) return 2;
  tarnix_SetVTVer(100);
  if (!i2c_Init(1, 400000)) {
    fprintf(stderr, "paced-program: %s\n", tarnix_GetErrMsg());
    return 1;
  }
  simtime_SetPacing(true);
  const int64_t wall0 = wall_ns();
  const uint64_t virtual0 = simtime_Now();
  unsigned long reads = 0, failed = 0;
  int64_t worst_behind = 0, wall = 0;
  do {
    uint8_t buf[2];
    if (!i2c_SensorRead(0x70, 0, buf, 2)) ++failed;
    ++reads;
    wall = wall_ns() - wall0;
    int64_t behind = wall - (int64_t)(simtime_Now() - virtual0);
    if (behind > worst_behind) worst_behind = behind;
  } while (wall < (int64_t)(seconds * 1e9));
  i2c_Close();
  printf(
      "{\"reads\": %lu, \"failed\": %lu, \"virtual_ms\": %.3f, \"wall_ms\": %.3f, "
      "\"worst_behind_ms\": %.3f}\n",
      reads, failed, (double)(simtime_Now() - virtual0) / 1e6, (double)wall / 1e6,
      (double)worst_behind / 1e6);
  return 0;
}
