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

/* Opening and closing. pwm_Init is pwm_Init2(PWM_FIRMWARE_BASE, PWM_CLOCK_50MHZ, 0);
 * pwm_Initialize is pwm_Init2 under a second name. */
bool pwm_Init2(uint32_t base, int clock, int irq);
bool pwm_Initialize(uint32_t base, int clock, int irq);
bool pwm_Init(void);
void pwm_Close(void);
bool pwm_InUse(void);
int pwm_NumCh(void);

/* Clock and pulse setting. pwm_SetPulse takes microseconds, pwm_SetPulse_10MHZ units of
 * 100 ns and pwm_SetPulse_50MHZ units of 20 ns (50 MHz clock only). The duty (high time)
 * must be at least 1 and below the period. */
void pwm_SetBaseClock(int clock);
bool pwm_SetPulse(int channel, uint32_t period, uint32_t duty);
bool pwm_SetPulse_10MHZ(int channel, uint32_t period, uint32_t duty);
bool pwm_SetPulse_50MHZ(int channel, uint32_t period, uint32_t duty);

/* Guarded single-channel setters. */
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

/* Guarded single-channel readers (-1 for a channel that does not exist). */
int pwm_ReadCountingMode(int channel);
uint32_t pwm_ReadPulseCount(int channel);
uint32_t pwm_ReadCtrlREG(int channel);
uint32_t pwm_ReadHREG(int channel);
uint32_t pwm_ReadLREG(int channel);

/* Guarded mask operations. */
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
