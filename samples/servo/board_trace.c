/* SPDX-License-Identifier: MIT */
/* The real board has no trace of its own: look at the lines with a logic analyser. */
#include "trace.h"

bool servo_trace_start(const char* path, int count, const char** why) {
  (void)path;
  (void)count;
  *why = "only the simulated board writes traces (use servo-sim)";
  return false;
}

void servo_trace_stop(void) {}
