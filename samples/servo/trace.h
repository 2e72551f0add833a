// SPDX-License-Identifier: MIT
/* The one thing servo.c asks of the board it runs on beyond the library: a trace of the
 * servo lines. The simulated board writes one (sim_scene.c); the real board has none
 * (board_trace.c). */
#ifndef SERVO_TRACE_H
#define SERVO_TRACE_H

#include <stdbool.h>

/* Starts recording the lines of `count` servo channels from 0 into a VCD file at `path`.
 * False, with the reason in `why`, when the board cannot. */
bool servo_trace_start(const char* path, int count, const char** why);
void servo_trace_stop(void);

#endif /* SERVO_TRACE_H */
