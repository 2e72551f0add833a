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

int simthread_GetPriority(void);
/* The priority the program finds; outside 0..99 it is refused (false). Not logged. */
bool simthread_SetPriority(int priority);
int simthread_HighestPriority(void);

/* Reading the priority reports an error; the system refuses every change. */
void simthread_FailReads(bool fail);
void simthread_FailSets(bool fail);

/* Changes the program asked for: every attempt, and the log of values set. */
unsigned long simthread_SetCount(void);
size_t simthread_LogCount(void);
bool simthread_LogGet(size_t index, int* priority);

#ifdef __cplusplus
}
#endif

#endif /* TARNIX_SIMTHREAD_H */
