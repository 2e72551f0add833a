/* SPDX-License-Identifier: MIT */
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

/* --- PWM setting register (south-bridge register 0xD0) ---------------------------------
 * Bits 15..9 the I/O base of the channel register block, 19..16 the IRQ, 23 decoding on,
 * 24 the channel clock. No opening is checked: pwm_Init2 (pwm.h) sets the base, clock
 * and IRQ; a program that drives this layer alone opens an I/O section first (io_init,
 * io.h). Until a base is set the block is addressed at 0xFE00.
 *
 * The base is a multiple of 0x200 below 0x10000; pwm_SetBaseAddress also turns on the
 * decoding of the register block. pwm_SetDefaultBaseAddress takes the base the register
 * holds, or returns 0 and changes nothing when no base is decoded. */

/* Programs `base` (bits 15..9) and decoding on, keeping the IRQ and clock, and addresses
 * the block at `base` from now on. A base that is not a multiple of 0x200 below 0x10000,
 * or whose block (0x18C ports) would cover the PCI configuration ports 0xCF8..0xCFF, the
 * board's fixed devices (interrupt controllers, timer, keyboard controller, CMOS, GPIO
 * ports 0x78..0x7C and 0x98..0x9C) or another controller's block (COM1..COM4, the I2C
 * modules at 0xFB00, SPI at 0xFC00), records 313 "invalid PWM base address 0x%X" and
 * changes nothing: bases 0x0000, 0x0200, 0x0C00, 0xFA00 and 0xFC00. */
void pwm_SetBaseAddress(uint32_t base);
/* Takes the base the register holds and addresses the block there; returns it, or 0 when
 * decoding is off (nothing changes). */
uint32_t pwm_SetDefaultBaseAddress(void);
/* Selects the channel clock: PWM_CLOCK_10MHZ or PWM_CLOCK_50MHZ (bit 0 of clock). The
 * service's tick conversion does not follow: use pwm_SetBaseClock (pwm.h). */
void pwm_SelectClock(int clock);
/* Sets the IRQ field (irq 0..15, the low four bits). The library installs no handler. */
void pwm_SetIRQ(int irq);
/* Writes the whole setting register and addresses the block at its base field; a base
 * field pwm_SetBaseAddress refuses records 313 and writes nothing. */
void pwm_SetPWMSettingREG(uint32_t value);
/* The whole setting register. */
uint32_t pwm_ReadPWMSettingREG(void);

/* --- Shared registers, whole -------------------------------------------------------------
 * Bit n of each is channel n: the interrupt enable register and the sync (lock) register.
 * Read and written as they are. */
void pwm_SetINTREG(uint32_t value);
uint32_t pwm_ReadINTREG(void);
void pwm_SetSyncREG(uint32_t value);
uint32_t pwm_ReadSyncREG(void);

/* --- Pin function (south-bridge register 0xC8) -------------------------------------------
 * Enabled, the channel drives its pin; disabled, the pin is a GPIO pin.
 * The pins of channels 24..31 are GPIO port 4's: the first enable among them switches
 * the port to its PWM function, disabling the last one switches it back as it was.
 * The Multi forms enable or disable the channels of mask at once. */
void pwmdx_EnablePin(int channel);
void pwmdx_DisablePin(int channel);
void pwmdx_EnableMultiPin(uint32_t mask);
void pwmdx_DisableMultiPin(uint32_t mask);

/* --- Sync (lock) and interrupt enable bits -----------------------------------------------
 * Set (Lock, EnableINT) or clear (Unlock, DisableINT) channel n's bit of the sync or
 * interrupt enable register, or the bits of mask (the Multi forms). */
void pwmdx_Lock(int channel);
void pwmdx_Unlock(int channel);
void pwmdx_LockMulti(uint32_t mask);
void pwmdx_UnlockMulti(uint32_t mask);
void pwmdx_EnableINT(int channel);
void pwmdx_DisableINT(int channel);
void pwmdx_EnableMultiINT(uint32_t mask);
void pwmdx_DisableMultiINT(uint32_t mask);

/* --- Interrupt flags ---------------------------------------------------------------------
 * A counted channel sets its flag when its count runs out. Clearing writes 1 only to the
 * flags of mask that are set; reading returns the flags AND mask. */
void pwmdx_ClearMultiFLAG(uint32_t mask);
uint32_t pwmdx_ReadMultiFLAG(uint32_t mask);

/* --- Channel control register ------------------------------------------------------------
 * Bit 31 enable, bit 30 counting mode (PWM_COUNT_MODE: the channel emits the pulse count's
 * number of periods, then stops and sets its flag; PWM_CONTINUE_MODE: no end), bit 29
 * waveform, bits 27..0 the pulse count (periods left). The mode and waveform are 0 or 1;
 * other values are shifted into place unchanged. A pulse count wider than 28 bits keeps
 * its low 28. EnableMultiPWM and DisableMultiPWM go over the channels of mask in
 * ascending order. ReadCountingMode returns 0 or 1, ReadPulseCount bits 27..0, ReadCtrlREG
 * the whole register. */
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

/* --- High and low time of one period, in clock ticks -------------------------------------
 * One period is HREG ticks high, then LREG ticks low (waveform 0). Written and read as
 * they are. */
void pwmdx_SetHREG(int channel, uint32_t value);
uint32_t pwmdx_ReadHREG(int channel);
void pwmdx_SetLREG(int channel, uint32_t value);
uint32_t pwmdx_ReadLREG(int channel);

#ifdef __cplusplus
}
#endif

#endif /* TARNIX_PWMDX_H */
