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
 * periods are microseconds. Frames and position arrays hold 32 entries, one per channel. */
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
bool rcservo_Init(uint32_t mask);
bool rcservo_Initialize(uint32_t mask);
void rcservo_Close(void);
bool rcservo_InUse(void);

/* --- Settings -------------------------------------------------------------------------
 * Checked in this order, nothing stored on failure: refused while open (400; the type
 * and rcservo_SetServoParams2, rcservo_SetReadFBParams1 and 2), channel above 31 (462),
 * values out of range (463), unknown type (461). A setter other than rcservo_SetServo
 * first gives an unset channel all of type 0's settings. */
bool rcservo_SetServo(int channel, int type);
bool rcservo_SetServos(uint32_t mask, int type);
bool rcservo_SetServoType(int channel, uint32_t kind, uint32_t feedbackOptions);
bool rcservo_SetServoParams1(int channel, uint32_t period, uint32_t minWidth, uint32_t maxWidth);
bool rcservo_SetServoParams2(int channel, uint32_t preSwitchDelay, uint32_t postSwitchDelay);
bool rcservo_SetReadFBParams1(int channel, uint32_t cmdTail, uint32_t replyDelay,
                              uint32_t replyMaxWidth);
/* resolution in units of 0.1 us (1..1000); offset is added to every measured value. */
bool rcservo_SetReadFBParams2(int channel, uint32_t resolution, int32_t offset);
bool rcservo_SetReadFBParams3(int channel, uint32_t maxFailures, uint32_t samples);
bool rcservo_SetCmdPulse(int channel, int cmd, uint32_t width);
bool rcservo_SetPlayModeCMD(int channel, int cmd);

/* --- Capture mode -----------------------------------------------------------------------
 * A position read sends command cmd (0..7) to a used feedback servo and measures its
 * answer; RCSERVO_READ_FAILED when it cannot. The DN forms always take the median of
 * several captures. The multi-channel reads store 0 for channels outside mask, unused
 * or without feedback. With MPOS enabled, reads run at the highest thread priority. */
uint32_t rcservo_ReadPosition(int channel, int cmd);
uint32_t rcservo_ReadPositionDN(int channel, int cmd);
void rcservo_ReadPositions(uint32_t mask, int cmd, uint32_t* positions);
void rcservo_ReadPositionsDN(uint32_t mask, int cmd, uint32_t* positions);
uint32_t rcservo_CapOne(int channel);
bool rcservo_CapAll(uint32_t* positions);
void rcservo_EnableMPOS(void);
void rcservo_DisableMPOS(void);
void rcservo_EnterCaptureMode(void);
/* One command pulse, nothing measured. A command number outside 0..7 sends nothing. */
void rcservo_SendCMD(int channel, int cmd);

/* --- Play mode --------------------------------------------------------------------------
 * A frame entry of 0 keeps that channel's target. mix may be null; its entries are signed
 * offsets or RCSERVO_MIXWIDTH_CMD(k). */
void rcservo_EnterPlayMode(void);
void rcservo_EnterPlayMode_NOFB(const uint32_t* widths);
void rcservo_EnterPlayMode_HOME(const uint32_t* widths);
void rcservo_SetFPS(int fps);
void rcservo_SetAction(const uint32_t* frame, uint32_t duration);
int rcservo_PlayAction(void);
int rcservo_PlayActionMix(const int32_t* mix);
void rcservo_PauseAction(void);
void rcservo_ReleaseAction(void);
void rcservo_StopAction(void);
void rcservo_GetAction(uint32_t* widths);
void rcservo_MoveTo(const uint32_t* frame, uint32_t duration);
void rcservo_MoveOne(int channel, uint32_t width, uint32_t duration);
void rcservo_MoveToMix(const uint32_t* frame, uint32_t duration, const int32_t* mix);

/* --- PWM mode -------------------------------------------------------------------------
 * Pulse trains on used channels: count pulses (1..0x0FFFFFFF) or continuous. Zero
 * values are refused with 430, a duty not below the period with 311; a channel not in
 * use accepts the request and emits nothing. rcservo_SendPWMPulses is rcservo_SendPWM
 * under a second name. */
void rcservo_EnterPWMMode(void);
bool rcservo_SendPWM(int channel, uint32_t period, uint32_t duty, uint32_t count);
bool rcservo_SendPWMPulses(int channel, uint32_t period, uint32_t duty, uint32_t count);
bool rcservo_SendCPWM(int channel, uint32_t period, uint32_t duty);
void rcservo_StopPWM(int channel);
uint32_t rcservo_CheckPWM(int channel);
bool rcservo_IsPWMCompleted(int channel);

/* --- Free servo pins as GPIO ------------------------------------------------------------
 * Only pins the board has and the library does not use; the others are left alone and
 * read as 0. Bit n of a mask is the pin of channel n. rcservo_Outp, rcservo_Inp,
 * rcservo_Outps and rcservo_Inps are second names of the four. */
void rcservo_OutPin(int pin, int value);
int rcservo_InPin(int pin);
void rcservo_OutPort(uint32_t mask, uint32_t values);
uint32_t rcservo_InPort(uint32_t mask);
void rcservo_Outp(int pin, int value);
int rcservo_Inp(int pin);
void rcservo_Outps(uint32_t mask, uint32_t values);
uint32_t rcservo_Inps(uint32_t mask);

#ifdef __cplusplus
}
#endif

#endif /* TARNIX_RCSERVO_H */
