/* SPDX-License-Identifier: MIT */
/* Tarnix RC servo library: up to 32 hobby servos, one per PWM channel (channel n is
 * servo n and the pin of channel n).
 *
 * - Settings: a record per channel, filled from a table of built-in servo types and
 *   changed by the parameter setters, best before opening.
 * - Lifecycle: rcservo_Init / rcservo_Initialize open the library for a mask of channels
 *   (it holds the PWM service meanwhile, see pwm.h); rcservo_Close gives every used pin
 *   back with the GPIO bits it had before opening.
 * - Capture mode (after opening): position reads of feedback servos, command pulses.
 * - Play mode: every play channel emits its pulse continuously; timed motions are
 *   interpolated frame by frame by calling rcservo_PlayAction from the application loop.
 * - PWM mode: pulse trains the application asks for.
 * - Free servo pins (of channels not in use) as plain GPIO pins.
 *
 * Channel numbers are compared unsigned: negative numbers count as above 31. Widths and
 * periods are microseconds. Frames and position arrays hold 32 entries, one per channel;
 * a null one is refused with 463 "%s() receives a NULL buffer" (naming the operation)
 * before anything is touched, whatever the library's state.
 *
 * Every wait on the controller (a pulse count running down, play channels ending their
 * period) gives up once the count has stood still for twice the channel's period plus
 * 100 ms: 420 "PWM channel %d doesn't count its pulses" is recorded and the channel is
 * stopped where it is. */
#ifndef TARNIX_RCSERVO_H
#define TARNIX_RCSERVO_H

#include <stdbool.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* Servo kinds of the setting record. */
#define RCSERVO_KIND_UNSET 0xFFFFu
#define RCSERVO_KIND_FEEDBACK 1u
#define RCSERVO_KIND_PLAIN 2u

/* Bits of the feedback options. */
#define RCSERVO_FB_PROCEDURE_B 0x01u /* answer captured by procedure B instead of A */
#define RCSERVO_FB_MEDIAN 0x02u      /* a position read takes the median of captures */

/* Built-in servo types of rcservo_SetServo. Types 0, 16, 32 and those built on 16 and 32
 * are feedback servos; type 1 and the types built on it are servos without feedback. */
#define RCSERVO_TYPE_FEEDBACK 0x00
#define RCSERVO_TYPE_PLAIN 0x01

/* Failure value of the position reads and of rcservo_CheckPWM in continuous mode. */
#define RCSERVO_READ_FAILED 0xFFFFFFFFu
#define RCSERVO_CONTINUOUS_PWM 0xFFFFFFFFu

/* A mix value that sends command pulse k (0..7) on its channel for that frame. */
#define RCSERVO_MIXWIDTH_CMD(k) (0x7FFFFF00 + (k))

/* Results of rcservo_PlayAction and rcservo_PlayActionMix. */
#define RCSERVO_PLAYEND 0
#define RCSERVO_PLAYING 1
#define RCSERVO_PAUSE 2

/* --- Opening and closing ------------------------------------------------------------
 * Used channels that are still unset get type 1 from rcservo_Init, type 0 from
 * rcservo_Initialize. Opening fails with 401 while the PWM service is open and with 400
 * when the library is open. */

/* Opens the library for the channels of `mask` the board has (pwm_NumCh): opens the PWM
 * service (pwm_Init2 with the 50 MHz clock), waits the longest pre-switch delay of the
 * used servos, gives the used pins to their channels, waits the longest post-switch
 * delay, sends each feedback servo one command-0 pulse and leaves the others idle, then
 * enters capture mode. Fails with 401 "can't use RCSERVO & PWM lib at the same time" (the
 * PWM service is open), 400 "RCSERVO lib was already opened", the errors of pwm_Init2
 * (io_Init's, see io.h), 311 "invalid pulse setting" (a used feedback servo's command 0
 * not below twice its period: nothing is touched) or 420 (the controller did not count
 * the command pulse: the pins go back to GPIO and the PWM service closes again). */
bool rcservo_Init(uint32_t mask);
/* rcservo_Init, giving unset used channels type 0 (feedback) instead of type 1. */
bool rcservo_Initialize(uint32_t mask);

/* Ends any play motion or pulse train (PWM mode, each train finishing its period), sends
 * each feedback servo one more command-0 pulse, gives every used pin back with the GPIO
 * direction and level it had before opening, and closes the PWM service. A command that
 * cannot be sent (not below twice the period, 311) is left out with "WARNING:
 * rcservo_Close() can't send command 0 to channel %d!"; the pins go back all the same.
 * Does nothing when the library is closed. */
void rcservo_Close(void);

/* True while the library is open. */
bool rcservo_InUse(void);

/* --- Settings -------------------------------------------------------------------------
 * Checked in this order, nothing stored on failure: refused while open (400; the type
 * and rcservo_SetServoParams2, rcservo_SetReadFBParams1 and 2), channel above 31 (462),
 * values out of range (463), unknown type (461). A setter other than rcservo_SetServo
 * first gives an unset channel all of type 0's settings.
 *
 * Errors:
 *   400 "can only set the servo type before initializing RCSERVO lib"   (rcservo_SetServo)
 *   400 "can only set the parameters before initializing RCSERVO lib"   (the others)
 *   462 "unsupported channel"
 *   463 "invalid parameters"
 *   461 "can't recognize the servo type"
 * Times are microseconds; a "time" below is 1..1000000 us. The settings survive closing. */

/* Gives `channel` all the settings of built-in type `type`: 0x00, 0x01, 0x10..0x15, 0x20,
 * 0x22, 0x31, 0x41, 0x51, 0x52, 0x61, 0x62, 0x71..0x73. */
bool rcservo_SetServo(int channel, int type);
/* rcservo_SetServo for every channel of mask, in ascending order; stops at the first
 * failure (the channels before it keep their new type). */
bool rcservo_SetServos(uint32_t mask, int type);
/* Sets the kind (RCSERVO_KIND_*, not checked) and the feedback options (RCSERVO_FB_*).
 * Allowed while open. */
bool rcservo_SetServoType(int channel, uint32_t kind, uint32_t feedbackOptions);
/* Sets the pulse period (a time) and the narrowest and widest position widths (each at least 1
 * and below the period; not compared with each other). Allowed while open. */
bool rcservo_SetServoParams1(int channel, uint32_t period, uint32_t minWidth, uint32_t maxWidth);
/* Sets how long the line is left alone before the channel takes the pin at opening, and
 * after (each a time). Refused while open. */
bool rcservo_SetServoParams2(int channel, uint32_t preSwitchDelay, uint32_t postSwitchDelay);
/* Feedback timing: the low time after a command pulse before the servo answers (cmdTail,
 * 1..100000 us), the delay of the answer (replyDelay, 1..100000 us) and the widest answer
 * (replyMaxWidth, a time). Refused while open. */
bool rcservo_SetReadFBParams1(int channel, uint32_t cmdTail, uint32_t replyDelay,
                              uint32_t replyMaxWidth);
/* resolution in units of 0.1 us (1..1000); offset is added to every measured value (at
 * most 100000). Refused while open. */
bool rcservo_SetReadFBParams2(int channel, uint32_t resolution, int32_t offset);
/* How many failed captures a position read accepts before it fails (1..1000), and how
 * many captures a median read takes (1..100). Allowed while open. */
bool rcservo_SetReadFBParams3(int channel, uint32_t maxFailures, uint32_t samples);
/* Sets the width of command pulse cmd (0..7) to `width` (a time). Allowed while open. */
bool rcservo_SetCmdPulse(int channel, int cmd, uint32_t width);
/* The command (0..7) whose answer gives a feedback servo's start position when play mode
 * is entered. Allowed while open. */
bool rcservo_SetPlayModeCMD(int channel, int cmd);

/* --- Capture mode -----------------------------------------------------------------------
 * A position read sends command cmd (0..7) to a used feedback servo and measures its
 * answer; RCSERVO_READ_FAILED when it cannot. The DN forms always take the median of
 * several captures. The multi-channel reads store 0 for channels outside mask, unused
 * or without feedback. With MPOS enabled, reads run at the highest thread priority.
 *
 * A read needs the library open and capture mode (the mode after opening and after
 * rcservo_EnterCaptureMode). It records no error code: RCSERVO_READ_FAILED, silently, for
 * a channel not in use or without feedback; with a warning on the log stream ("WARNING:
 * rcservo_ReadPosition() can't work in PLAY or PWM mode!" and "... receives an unknown
 * command for reading feedback!") outside capture mode or for a command outside 0..7; and
 * once the servo's failure limit (rcservo_SetReadFBParams3) is reached. A position is the
 * answer's width in measuring steps of `resolution` x 0.1 us (microseconds at the default
 * resolution 10) plus the offset, kept within the servo's width limits. A train the
 * application left on the channel first ends at its period. A controller that stops
 * counting (420) fails the read at once. */

/* One position of `channel`: the median of `samples` captures when the servo's options
 * have RCSERVO_FB_MEDIAN, else the first capture that succeeds. */
uint32_t rcservo_ReadPosition(int channel, int cmd);
/* One position as the median of `samples` captures, whatever the options say. */
uint32_t rcservo_ReadPositionDN(int channel, int cmd);
/* rcservo_ReadPosition / rcservo_ReadPositionDN for every channel of mask, into
 * positions[n] (32 entries, written for every channel). */
void rcservo_ReadPositions(uint32_t mask, int cmd, uint32_t* positions);
void rcservo_ReadPositionsDN(uint32_t mask, int cmd, uint32_t* positions);
/* rcservo_ReadPosition(channel, 0). */
uint32_t rcservo_CapOne(int channel);
/* rcservo_ReadPositions(every used channel, 0, positions); false when a used channel's
 * entry is RCSERVO_READ_FAILED. */
bool rcservo_CapAll(uint32_t* positions);
/* Position reads from now on raise the thread to the highest priority for their capture
 * (Enable), or leave it as it is (Disable, the default). */
void rcservo_EnableMPOS(void);
void rcservo_DisableMPOS(void);
/* Leaves play mode (every play channel finishes its period and stops) or PWM mode (every
 * train finishes its period) and enters capture mode. */
void rcservo_EnterCaptureMode(void);
/* One command pulse, nothing measured. A command number outside 0..7 sends nothing, nor
 * does a command width not below the servo's period (311 "invalid pulse setting").
 * Only in capture mode and on a used channel; otherwise nothing happens. A train under way
 * on the channel first ends at its period. Returns once the pulse has gone out. */
void rcservo_SendCMD(int channel, int cmd);

/* --- Play mode --------------------------------------------------------------------------
 * A frame entry of 0 keeps that channel's target. mix may be null; its entries are signed
 * offsets or RCSERVO_MIXWIDTH_CMD(k).
 *
 * Play mode needs the library open. Each play channel emits its present width
 * continuously; a motion (rcservo_SetAction) moves the play channels from their present
 * widths to a target frame over `duration` ms, one interpolated frame per frame time,
 * advanced by the application calling rcservo_PlayAction or rcservo_PlayActionMix in its
 * loop. A width the servo does not take (outside its width limits and not a command
 * width) leaves the channel as it is, with "WARNING: %s() receives width %lu out of range
 * for channel %d!" on the log stream. A motion's targets are checked when it starts: a
 * play channel's target that its servo does not take is refused with 463 "%s() receives
 * width %lu out of range for channel %d", and no motion starts (one under way goes on).
 * Frames and width arrays hold 32 entries. */

/* Enters play mode with the used feedback servos as play channels, starting from the
 * positions read from them (command rcservo_SetPlayModeCMD). A servo that cannot be read
 * is left out, with "WARNING: rcservo_ReadPositions_PlayMode() fails to read channel
 * %d!". */
void rcservo_EnterPlayMode(void);
/* As rcservo_EnterPlayMode, and the used servos without feedback play too, starting from
 * widths[n]. */
void rcservo_EnterPlayMode_NOFB(const uint32_t* widths);
/* Enters play mode with every used channel of a set type, starting from widths[n]; nothing
 * is read. */
void rcservo_EnterPlayMode_HOME(const uint32_t* widths);
/* Frames per second of the motions, 1..1000 (40 at start). Another value changes
 * nothing and prints "WARNING: rcservo_SetFPS() receives invalid FPS: %d!". */
void rcservo_SetFPS(int fps);
/* Starts a motion to `frame` over `duration` ms, ending a motion under way first. */
void rcservo_SetAction(const uint32_t* frame, uint32_t duration);
/* Advances the motion when a frame is due. Returns RCSERVO_PLAYING while it runs,
 * RCSERVO_PAUSE while paused, RCSERVO_PLAYEND once the target is reached (or when no
 * motion was started). */
int rcservo_PlayAction(void);
/* rcservo_PlayAction with the offsets of mix added to every frame (kept within each
 * servo's limits; widths outside them pass unmixed) or command pulses put in; after the
 * motion it keeps sending target plus mix once per frame time and returns
 * RCSERVO_PLAYEND. */
int rcservo_PlayActionMix(const int32_t* mix);
/* Pause a running motion (the servos hold) and resume it where it stopped; each does
 * nothing in the other state. */
void rcservo_PauseAction(void);
void rcservo_ReleaseAction(void);
/* Ends the motion; the servos hold where they are, which becomes the target. */
void rcservo_StopAction(void);
/* The widths being sent now: widths[n] for each play channel, 0 for the others. */
void rcservo_GetAction(uint32_t* widths);
/* rcservo_SetAction, then rcservo_PlayAction until the target is reached: blocks for
 * `duration` ms. */
void rcservo_MoveTo(const uint32_t* frame, uint32_t duration);
/* rcservo_MoveTo of one used channel to `width`; the others keep their targets. Nothing
 * happens for a channel not in use. */
void rcservo_MoveOne(int channel, uint32_t width, uint32_t duration);
/* rcservo_MoveTo with rcservo_PlayActionMix(mix) for the frames. */
void rcservo_MoveToMix(const uint32_t* frame, uint32_t duration, const int32_t* mix);

/* --- PWM mode -------------------------------------------------------------------------
 * Pulse trains on used channels: count pulses (1..0x0FFFFFFF) or continuous. Zero
 * values are refused with 430, a duty not below the period with 311; a channel not in
 * use accepts the request and emits nothing. rcservo_SendPWMPulses is rcservo_SendPWM
 * under a second name.
 *
 * Periods and duties are microseconds. A train replaces the channel's train under way
 * once that has finished its period. The library must be open; enter PWM mode first
 * (rcservo_EnterPWMMode): these calls do not check the mode. Errors:
 *   430 "zero period or duty or count"   (rcservo_SendPWM)
 *   430 "zero period or duty"            (rcservo_SendCPWM)
 *   430 "too large pulse count"          (a count above PWM_MAX_PULSE_COUNT)
 *   311 "invalid pulse setting"          (duty not below the period)
 *   311 "pulse setting too long for the PWM clock"   (ticks past 32 bits, see pwm.h)
 * all checked before the running train is touched; then, for a used channel,
 *   430 "the PWM service was closed under RCSERVO lib"         (pwm_Close was called)
 *   430 "PWM channel %d was switched off under RCSERVO lib"    (the service reopened)
 *   420 "PWM channel %d doesn't count its pulses"   (the train under way did not end). */

/* rcservo_EnterCaptureMode (a motion or train under way stops), then PWM mode. */
void rcservo_EnterPWMMode(void);
/* `count` pulses of `duty` high in `period`. True also for a channel not in use. */
bool rcservo_SendPWM(int channel, uint32_t period, uint32_t duty, uint32_t count);
bool rcservo_SendPWMPulses(int channel, uint32_t period, uint32_t duty, uint32_t count);
/* Pulses without end until stopped. True also for a channel not in use. */
bool rcservo_SendCPWM(int channel, uint32_t period, uint32_t duty);
/* Ends the channel's train at the end of its current period and returns once it has
 * stopped. Nothing happens for a channel not in use. */
void rcservo_StopPWM(int channel);
/* Pulses the channel's train has left, RCSERVO_CONTINUOUS_PWM for a continuous train, 0
 * when idle or for a channel not in use. */
uint32_t rcservo_CheckPWM(int channel);
/* rcservo_CheckPWM(channel) == 0. */
bool rcservo_IsPWMCompleted(int channel);

/* --- Free servo pins as GPIO ------------------------------------------------------------
 * Only pins the board has and the library does not use; the others are left alone and
 * read as 0. Bit n of a mask is the pin of channel n. rcservo_Outp, rcservo_Inp,
 * rcservo_Outps and rcservo_Inps are second names of the four.
 *
 * The pin of channel n is bit n mod 8 of GPIO port 0, 1, 2 or 4 (channels 0..7, 8..15,
 * 16..23, 24..31). The pins the board has are known while the PWM service is open (by the
 * library, or by the application with pwm_Init); before that there are none. A write makes
 * the pin an output, a read makes it an input. Nothing here records an error. */

/* Drives the pin high (value non-zero) or low. */
void rcservo_OutPin(int pin, int value);
/* The pin's level, 0 or 1. */
int rcservo_InPin(int pin);
/* Drives the pins of mask to the matching bits of values. */
void rcservo_OutPort(uint32_t mask, uint32_t values);
/* The levels of the pins of mask, at their bits. */
uint32_t rcservo_InPort(uint32_t mask);
void rcservo_Outp(int pin, int value);
int rcservo_Inp(int pin);
void rcservo_Outps(uint32_t mask, uint32_t values);
uint32_t rcservo_Inps(uint32_t mask);

#ifdef __cplusplus
}
#endif

#endif /* TARNIX_RCSERVO_H */
