/* Tarnix PWM register layer: the PWM controller's setting register in the south bridge
 * (I/O base, clock, IRQ), its shared interrupt, flag and sync registers, the three
 * registers of each of the 32 channels, and the switch of each channel's pin between the
 * PWM output and plain GPIO.
 *
 * This layer checks nothing and records no error: the PWM service (pwm.h) checks channel
 * numbers against the board's channel count. A channel number outside 0..31 reaches no
 * port: setters do nothing and readers return 0. Masks carry bit n for channel n.
 *
 * Every change of a register is a read-modify-write of the whole register. */
#ifndef TARNIX_PWMDX_H
#define TARNIX_PWMDX_H

#include <stdbool.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* Channel clocks of pwm_SelectClock. */
#define PWM_CLOCK_10MHZ 0
#define PWM_CLOCK_50MHZ 1

/* Counting modes of pwmdx_SetCountingMode: a programmed number of periods, or no end. */
#define PWM_COUNT_MODE 0
#define PWM_CONTINUE_MODE 1

/* The widest pulse count (28 bits). */
#define PWM_MAX_PULSE_COUNT 0x0FFFFFFFu

/* PWM setting register (south-bridge register 0xD0). The base is a multiple of 0x200
 * below 0x10000; pwm_SetBaseAddress also turns on the decoding of the register block.
 * pwm_SetDefaultBaseAddress takes the base the register holds, or returns 0 and changes
 * nothing when no base is decoded. */
void pwm_SetBaseAddress(uint32_t base);
uint32_t pwm_SetDefaultBaseAddress(void);
void pwm_SelectClock(int clock);
void pwm_SetIRQ(int irq);
void pwm_SetPWMSettingREG(uint32_t value);
uint32_t pwm_ReadPWMSettingREG(void);

/* Shared registers, whole. */
void pwm_SetINTREG(uint32_t value);
uint32_t pwm_ReadINTREG(void);
void pwm_SetSyncREG(uint32_t value);
uint32_t pwm_ReadSyncREG(void);

/* Pin function: enabled, the channel drives its pin; disabled, the pin is a GPIO pin.
 * The pins of channels 24..31 are GPIO port 4's: the first enable among them switches
 * the port to its PWM function, disabling the last one switches it back as it was. */
void pwmdx_EnablePin(int channel);
void pwmdx_DisablePin(int channel);
void pwmdx_EnableMultiPin(uint32_t mask);
void pwmdx_DisableMultiPin(uint32_t mask);

/* Sync (lock) and interrupt enable bits. */
void pwmdx_Lock(int channel);
void pwmdx_Unlock(int channel);
void pwmdx_LockMulti(uint32_t mask);
void pwmdx_UnlockMulti(uint32_t mask);
void pwmdx_EnableINT(int channel);
void pwmdx_DisableINT(int channel);
void pwmdx_EnableMultiINT(uint32_t mask);
void pwmdx_DisableMultiINT(uint32_t mask);

/* Interrupt flags: clearing writes 1 only to the flags of mask that are set. */
void pwmdx_ClearMultiFLAG(uint32_t mask);
uint32_t pwmdx_ReadMultiFLAG(uint32_t mask);

/* Channel control register: enable bit, counting mode, waveform, pulse count. The mode
 * and waveform are 0 or 1; other values are shifted into place unchanged. */
void pwmdx_EnablePWM(int channel);
void pwmdx_DisablePWM(int channel);
void pwmdx_EnableMultiPWM(uint32_t mask);
void pwmdx_DisableMultiPWM(uint32_t mask);
void pwmdx_SetCountingMode(int channel, uint32_t mode);
int pwmdx_ReadCountingMode(int channel);
void pwmdx_SetWaveform(int channel, uint32_t waveform);
void pwmdx_SetPulseCount(int channel, uint32_t count);
uint32_t pwmdx_ReadPulseCount(int channel);
void pwmdx_SetCtrlREG(int channel, uint32_t value);
uint32_t pwmdx_ReadCtrlREG(int channel);

/* High and low time of one period, in clock ticks. */
void pwmdx_SetHREG(int channel, uint32_t value);
uint32_t pwmdx_ReadHREG(int channel);
void pwmdx_SetLREG(int channel, uint32_t value);
uint32_t pwmdx_ReadLREG(int channel);

#ifdef __cplusplus
}
#endif

#endif /* TARNIX_PWMDX_H */
