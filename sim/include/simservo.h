/* SPDX-License-Identifier: MIT */
/* The PWM side of the Tarnix board simulator: servos on the PWM pins, with a log of the
 * pulses each received, and the PWM controller's fault.
 *
 * A servo sits on the pin of its channel: channel n is bit n mod 8 of GPIO port 0, 1, 2
 * or 4 (channels 0..7, 8..15, 16..23, 24..31), the board wire simservo_PinWire(n) names
 * ("gpio0.5" for channel 5). The pin carries the PWM channel while its pin-enable bit is
 * set and GPIO otherwise; the servo hears whichever drives it. The channel's own output,
 * pin or no pin, is the wire "pwm<n>". Trace either with simtrace_Add.
 *
 * A plain servo moves to the width of every pulse within its limits (400..2600 us unless
 * set), at its speed (at once unless set). A feedback servo does the same and answers a
 * command pulse (a width within 5 us of one of its command widths, 50, 100, 150, 200, 250,
 * 300, 50, 50 us unless set): once the line has been low for its command tail (20 us, shorter than
 * any servo type's tail, so the servo holds the line before the controller lets it go) it drives
 * the line low for its answer delay (100 us), high for its position in us, low for its hold and
 * then releases it. Procedure A servos hold 20 us, so the pull-up then brings the line high;
 * procedure B servos hold 100 us, by when the controller has taken the line low.
 *
 * Every function acts on the built-in board; those taking a channel return false (or 0)
 * for a channel outside 0..31 or one without a servo. Positions and widths are in us. */
#ifndef TARNIX_SIMSERVO_H
#define TARNIX_SIMSERVO_H

#include <stdbool.h>
#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* --- Servos ---------------------------------------------------------------------------- */
#define SIMSERVO_PLAIN 0      /* follows the widths it receives */
#define SIMSERVO_FEEDBACK_A 1 /* also answers commands, procedure A line handling */
#define SIMSERVO_FEEDBACK_B 2 /* also answers commands, procedure B line handling */
/* Puts a servo of that kind (SIMSERVO_PLAIN, _FEEDBACK_A or _FEEDBACK_B) on the channel's
 * pin, at 1500 us. False if one is there, or for an unknown kind. */
bool simservo_Attach(int channel, int kind);
/* Takes the servo off the pin, with its log; false without one. */
bool simservo_Detach(int channel);
/* The board wire of the channel's pin ("gpio0.5"), or null for a channel outside 0..31. */
const char* simservo_PinWire(int channel);

/* --- Scene ----------------------------------------------------------------------------- */
/* Puts the shaft at `us` at once (clamped to the limits); it stays there until a pulse
 * moves it. */
bool simservo_SetPosition(int channel, uint32_t us);
/* The shaft's position now, and where it is heading; 0 without a servo. */
uint32_t simservo_GetPosition(int channel);
uint32_t simservo_GetTarget(int channel);
/* How fast the shaft follows, in us of width per second; 0 (the default) moves at once. */
bool simservo_SetSpeed(int channel, uint32_t us_per_s);
/* Widths the servo takes as positions; others (apart from commands) it ignores.
 * False unless 0 < min_us <= max_us. */
bool simservo_SetLimits(int channel, uint32_t min_us, uint32_t max_us);
/* Feedback servos: the low time before the answer, and the low hold after it. False for
 * a channel without a feedback servo. */
bool simservo_SetAnswerDelay(int channel, uint32_t us);
bool simservo_SetReleaseHold(int channel, uint32_t us);
/* Feedback servos: the eight command widths it recognises and its command tail. False
 * for a channel without a feedback servo or a null widths_us. */
bool simservo_SetCommands(int channel, const uint32_t widths_us[8], uint32_t tail_us);
/* How many answers the servo has begun since it was attached. An answer ends early when
 * the controller takes the line low under it. */
unsigned long simservo_AnswerCount(int channel);

/* --- Faults on demand, per servo -------------------------------------------------------- */
#define SIMSERVO_FAULT_NONE 0
#define SIMSERVO_FAULT_SILENT                                                        \
  1                                  /* commands go unanswered: the released line is \
                                        left to the pull-up and reads high */
#define SIMSERVO_FAULT_LONG_ANSWER 2 /* every answer stays high for 10 ms */
#define SIMSERVO_FAULT_STUCK_LOW                         \
  3 /* after its next answer it holds the line low until \
       the fault is cleared */
/* One fault at a time per servo; SIMSERVO_FAULT_NONE clears it. False for an unknown
 * fault. */
bool simservo_SetFault(int channel, int fault);

/* --- Pulse log per servo ---------------------------------------------------------------- */
/* Every high pulse someone else put on the line (commands, positions, and the long highs
 * a released line makes), oldest first; the newest 4096 are kept. */
typedef struct SIM_ServoPulse {
  uint64_t time_ns;  /* rising edge, in virtual time */
  uint64_t width_ns; /* to the falling edge */
} SIM_ServoPulse;
/* LogCount: pulses held; LogGet copies pulse `index` (0 the oldest): false past the end or
 * for a null out; LogClear empties the log and its dropped count. */
size_t simservo_LogCount(int channel);
bool simservo_LogGet(int channel, size_t index, SIM_ServoPulse* out);
/* Pulses pushed out of the log by newer ones since it was last cleared. */
unsigned long simservo_LogDropped(int channel);
void simservo_LogClear(int channel);

/* --- The PWM controller ----------------------------------------------------------------- */
#define SIMSERVO_PWM_FAULT_NONE 0
#define SIMSERVO_PWM_FAULT_COUNT_STUCK                \
  1 /* counted channels run on, their counts hold and \
       no flag rises */
/* The fault lasts `duration_ns` of virtual time from now, or until set again with 0.
 * SIMSERVO_PWM_FAULT_NONE ends it. False for an unknown fault. */
bool simservo_SetPwmFault(int fault, uint64_t duration_ns);
/* Accesses to the channel block that were not 32-bit at a register's offset. */
unsigned long simservo_PwmOddAccesses(void);
/* Edge events the controller has handled: what watching its outputs has cost. */
unsigned long simservo_PwmEdgeEvents(void);

#ifdef __cplusplus
}
#endif

#endif /* TARNIX_SIMSERVO_H */
