/* SPDX-License-Identifier: MIT */
/* The scene servo-sim runs in: four feedback servos (procedure A) on channels 0 to 3 at
 * 1500, 1200, 1800 and 1600 us, each following its pulses at 2000 us of width per
 * second. Linked only into the simulator build; it sets the scene up before main runs,
 * and writes the program's trace at 1 us resolution, the lines named servo0..servo3. */
#include <stdio.h>
#include <stdlib.h>

#include "simservo.h"
#include "simtrace.h"
#include "trace.h"

#define SCENE_SERVOS 4
#define SCENE_SPEED_US_PER_S 2000u
#define SCENE_TRACE_UNIT_NS 1000u

static const unsigned scene_positions[SCENE_SERVOS] = {1500, 1200, 1800, 1600};

__attribute__((constructor)) static void scene_setup(void) {
  for (int ch = 0; ch < SCENE_SERVOS; ++ch) {
    if (!simservo_Attach(ch, SIMSERVO_FEEDBACK_A) ||
        !simservo_SetPosition(ch, scene_positions[ch]) ||
        !simservo_SetSpeed(ch, SCENE_SPEED_US_PER_S)) {
      fputs("servo-sim: cannot set up the simulated servos\n", stderr);
      exit(EXIT_FAILURE);
    }
  }
}

bool servo_trace_start(const char* path, int count, const char** why) {
  if (!simtrace_SetTimescale(SCENE_TRACE_UNIT_NS)) {
    *why = "the trace is already running";
    return false;
  }
  for (int ch = 0; ch < count; ++ch) {
    char name[16];
    snprintf(name, sizeof name, "servo%d", ch);
    if (!simtrace_Add(simservo_PinWire(ch), name)) {
      *why = "a servo line cannot be traced";
      return false;
    }
  }
  if (!simtrace_Start(path)) {
    *why = "the file cannot be created";
    return false;
  }
  return true;
}

void servo_trace_stop(void) {
  simtrace_Stop();
}
