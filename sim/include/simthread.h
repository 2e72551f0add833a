/* SPDX-License-Identifier: MIT */
/* The thread priority of the program on the simulated board. Priorities count up: 0 is
 * an ordinary thread, 99 (simthread_HighestPriority) the highest real-time level.
 * simboard_Reset gives priority 0, no faults and an empty log. */
#ifndef TARNIX_SIMTHREAD_H
#define TARNIX_SIMTHREAD_H

#include <stdbool.h>
#include <stddef.h>

#ifdef __cplusplus
extern "C" {
#endif

/* The program's thread priority now. */
int simthread_GetPriority(void);
/* The priority the program finds; outside 0..99 it is refused (false). Not logged. */
bool simthread_SetPriority(int priority);
/* The highest priority the system grants: 99. */
int simthread_HighestPriority(void);

/* Faults, until switched off again: FailReads makes reading the priority report an error;
 * FailSets makes the system refuse every change. */
void simthread_FailReads(bool fail);
void simthread_FailSets(bool fail);

/* Changes the program asked for: SetCount counts every attempt, refused ones too; the log
 * holds the values set. LogGet copies entry `index` (0 the oldest) to *priority: false past
 * the end or for a null priority. */
unsigned long simthread_SetCount(void);
size_t simthread_LogCount(void);
bool simthread_LogGet(size_t index, int* priority);

#ifdef __cplusplus
}
#endif

#endif /* TARNIX_SIMTHREAD_H */
