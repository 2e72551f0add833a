/* SPDX-License-Identifier: MIT */
/* Tarnix PWM service: opens and closes the PWM controller, knows the board's channel
 * count (16, 24 or 32 by board version), converts periods and widths into clock ticks,
 * and offers every channel operation of the register layer behind a check of the
 * channel number.
 *
 * The RC servo library (rcservo.h) opens this service itself and holds it while it is
 * open: an application uses either the PWM service or the servo library, not both.
 *
 * Guarded operations: a setter on a channel the board does not have does nothing and
 * records nothing; a reader records error 310 ("channel %d doesn't exist") and returns
 * PWM_READ_FAILED; a mask operation first drops the channels the board does not have.
 * While the service is closed no channel exists. */
#ifndef TARNIX_PWM_H
#define TARNIX_PWM_H

#include <stdbool.h>
#include <stdint.h>

#include "pwmdx.h"

#ifdef __cplusplus
extern "C" {
#endif

/* pwm_Init2's base argument that keeps the base the setting register holds. */
#define PWM_FIRMWARE_BASE 0xFFFFu

/* What the guarded readers return for a channel that does not exist: -1 (all ones as an
 * unsigned register value). */
#define PWM_READ_FAILED 0xFFFFFFFFu

/* --- Opening and closing ----------------------------------------------------------------- */

/* Opens the service: takes an I/O section (io_Init, io.h; set the board version first),
 * sets the channel count from the board version (pwm_NumCh), the register block's base
 * (`base`, or PWM_FIRMWARE_BASE for the base the setting register holds, 0xFE00 when it
 * holds none), the clock (PWM_CLOCK_10MHZ or PWM_CLOCK_50MHZ, see pwm_SetBaseClock) and
 * the IRQ (0..15). Every channel is then disabled, its interrupt disabled and flag
 * cleared, set to counted mode with no pulses left and a 1500 us pulse in a 20 ms period,
 * and unlocked. Pins stay GPIO pins until enabled. On a board with fewer than 32 channels
 * a successful opening leaves error 310 ("channel %d doesn't exist", channel 31) in the
 * error slot. Fails with 300 "PWM lib was already opened" (also while the RC servo
 * library is open, which holds this service), 313 "invalid PWM base address 0x%X" for a
 * base pwm_SetBaseAddress refuses (nothing is opened), or the errors of io_Init. */
bool pwm_Init2(uint32_t base, int clock, int irq);

/* pwm_Init2 under a second name. */
bool pwm_Initialize(uint32_t base, int clock, int irq);

/* pwm_Init2(PWM_FIRMWARE_BASE, PWM_CLOCK_50MHZ, 0). */
bool pwm_Init(void);

/* Disables every channel and its interrupt, clears the flags and gives the I/O section
 * back. Pins enabled as PWM outputs stay enabled. Does nothing when the service is
 * closed. */
void pwm_Close(void);

/* True while the service is open (also when the RC servo library opened it). */
bool pwm_InUse(void);

/* The board's channel count while open: 16 (board versions 50 and 110), 24 (99, 100,
 * 101) or 32 (97, 98); 0 while closed. Channels are 0 .. pwm_NumCh() - 1. */
int pwm_NumCh(void);

/* --- Clock and pulse setting --------------------------------------------------------------
 * pwm_SetPulse takes microseconds, pwm_SetPulse_10MHZ units of 100 ns and
 * pwm_SetPulse_50MHZ units of 20 ns (50 MHz clock only). The duty (high time) must be at
 * least 1 and below the period. Each writes the channel's high time (duty) and low time
 * (period - duty) in clock ticks and returns true; checked in this order, it fails with
 * 310 "channel %d doesn't exist" (a channel the board does not have, or the service
 * closed), 311 "invalid pulse setting" (duty 0 or not below the period), 311 "pulse
 * setting too long for the PWM clock" (a high or low time whose ticks do not fit the
 * 32-bit registers: from 85,899,346 us at 50 MHz, 429,496,730 us at 10 MHz) and, for
 * pwm_SetPulse_50MHZ on the 10 MHz clock, 312 "PWM clock mode doesn't match (require
 * 50MHZ)". */

/* Selects the channel clock (0: 10 MHz, any other value: 50 MHz) in the setting register
 * and the tick conversion of the pulse setters alike. Needs no opening; pwm_Init2 sets
 * it. */
void pwm_SetBaseClock(int clock);
bool pwm_SetPulse(int channel, uint32_t period, uint32_t duty);
bool pwm_SetPulse_10MHZ(int channel, uint32_t period, uint32_t duty);
bool pwm_SetPulse_50MHZ(int channel, uint32_t period, uint32_t duty);

/* --- Guarded single-channel setters -------------------------------------------------------
 * pwm_X(channel, ...) is pwmdx_X(channel, ...) (pwmdx.h) for a channel the board has;
 * otherwise, and while the service is closed, it does nothing and records nothing.
 * pwm_SetCountingMode and pwm_SetWaveform likewise do nothing for a value other than 0 or
 * 1 (the register layer would add it shifted, and 2 would start the channel). */
void pwm_EnablePin(int channel);
void pwm_DisablePin(int channel);
void pwm_Lock(int channel);
void pwm_Unlock(int channel);
void pwm_EnableINT(int channel);
void pwm_DisableINT(int channel);
void pwm_EnablePWM(int channel);
void pwm_DisablePWM(int channel);
void pwm_SetCountingMode(int channel, uint32_t mode);
void pwm_SetWaveform(int channel, uint32_t waveform);
void pwm_SetPulseCount(int channel, uint32_t count);
void pwm_SetCtrlREG(int channel, uint32_t value);
void pwm_SetHREG(int channel, uint32_t value);
void pwm_SetLREG(int channel, uint32_t value);

/* --- Guarded single-channel readers -------------------------------------------------------
 * pwm_X(channel) is pwmdx_X(channel) for a channel the board has; otherwise, and while the
 * service is closed, it records 310 "channel %d doesn't exist" and returns -1
 * (PWM_READ_FAILED as an unsigned value). */
int pwm_ReadCountingMode(int channel);
uint32_t pwm_ReadPulseCount(int channel);
uint32_t pwm_ReadCtrlREG(int channel);
uint32_t pwm_ReadHREG(int channel);
uint32_t pwm_ReadLREG(int channel);

/* --- Guarded mask operations --------------------------------------------------------------
 * pwm_X(mask) is pwmdx_X(mask & existing channels): bits of channels the board does not
 * have are dropped first (all of them while the service is closed). Nothing is recorded.
 * pwm_ReadMultiFLAG returns the flags of the remaining channels. */
void pwm_EnableMultiPin(uint32_t mask);
void pwm_DisableMultiPin(uint32_t mask);
void pwm_LockMulti(uint32_t mask);
void pwm_UnlockMulti(uint32_t mask);
void pwm_EnableMultiINT(uint32_t mask);
void pwm_DisableMultiINT(uint32_t mask);
void pwm_ClearMultiFLAG(uint32_t mask);
uint32_t pwm_ReadMultiFLAG(uint32_t mask);
void pwm_EnableMultiPWM(uint32_t mask);
void pwm_DisableMultiPWM(uint32_t mask);

#ifdef __cplusplus
}
#endif

#endif /* TARNIX_PWM_H */
