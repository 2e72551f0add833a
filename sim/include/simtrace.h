/* SPDX-License-Identifier: MIT */
/* VCD traces of the simulated board's wires, for PulseView, GTKWave and sigrok-cli.
 *
 * Name the wires first, then start: every level change of those wires goes into the
 * file in virtual time (1 ns resolution unless simtrace_SetTimescale says otherwise),
 * until simtrace_Stop or simboard_Reset.
 * Time 0 of the file is the moment the trace started.
 *
 *   simtrace_Add("gpio3.4", "scl");
 *   simtrace_Add("gpio3.5", "sda");
 *   simtrace_Start("i2c.vcd");
 *   ... run the program ...
 *   simtrace_Stop();
 *
 *   sigrok-cli -I vcd -i i2c.vcd -P i2c:scl=scl:sda=sda */
#ifndef TARNIX_SIMTRACE_H
#define TARNIX_SIMTRACE_H

#include <stdbool.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* Traces the board wire `wire` ("gpio3.4", ...) under the VCD name `vcd_name` ("scl").
 * Only before simtrace_Start; false for an unknown wire, a name already used, or a name
 * a VCD file cannot carry (empty, blanks, '$'). */
bool simtrace_Add(const char* wire, const char* vcd_name);
/* The file's time unit in nanoseconds: 1 (the default), 10, 100, 1000 (1 us), 10000,
 * 100000, 1000000 (1 ms), 10000000 or 100000000. Only before simtrace_Start; false for
 * any other value. A change is written at the start of the unit it falls in; servo
 * traces of seconds read well at 1 us (a 20 ms period is then 20000 samples for
 * sigrok, not 20 million). */
bool simtrace_SetTimescale(uint64_t ns);
/* Creates the file at `path` and starts recording. False without any wire added, when
 * the file cannot be created or while a trace is running. */
bool simtrace_Start(const char* path);
/* Writes the final timestamp and closes the file; the wires stay named, so a later
 * simtrace_Start records them again into a new file. Nothing happens without a trace. */
void simtrace_Stop(void);

#ifdef __cplusplus
}
#endif

#endif /* TARNIX_SIMTRACE_H */
