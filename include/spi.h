/* SPDX-License-Identifier: MIT */
/* Tarnix SPI service: the bus on the SPI controller or bit-banged on GPIO port 3, one set
 * of transfers for both, and the slave-select pin (GPIO port 3 bit 7). */
#ifndef TARNIX_SPI_H
#define TARNIX_SPI_H

#include <stdbool.h>
#include <stdint.h>

#include "spidx.h"

#ifdef __cplusplus
extern "C" {
#endif

/* spi_Init2's base argument that takes the base from the north bridge. */
#define SPI_DEFAULT_BASE 0xFFFFu

/* Hardware clock modes: the target SPI clock the divisor is chosen for. */
#define SPI_CLK_21MHZ 0
#define SPI_CLK_18_75MHZ 1
#define SPI_CLK_15MHZ 2
#define SPI_CLK_12_5MHZ 3
#define SPI_CLK_10MHZ 4
#define SPI_CLK_10_7MHZ 5
#define SPI_CLK_11_5MHZ 6
#define SPI_CLK_13_6MHZ 7
#define SPI_CLK_16_6MHZ 8
#define SPI_CLK_25MHZ 9
#define SPI_CLK_30MHZ 10
#define SPI_CLK_37MHZ 11
#define SPI_CLK_50MHZ 12
#define SPI_CLK_75MHZ 13
#define SPI_CLK_150MHZ 14

/* Software clock modes 0..7: bit 2 set makes the clock idle high; bits 1..0 pick where
 * in the bit data out changes and data in is sampled: 0 data out changes as the clock goes
 * idle, data in is sampled at the end of the idle half; 1 changes as the clock goes
 * active, sampled at the end of the active half; 2 changes as the clock goes active,
 * sampled at the end of the idle half; 3 changes as the clock goes idle, sampled at the end
 * of the active half. */
#define SPI_SWCLK_IDLE_HIGH 4

/* Longest half-period of the software clock that spi_InitSW accepts, in microseconds
 * (a 50 Hz clock, about 160 ms per byte); a longer one is refused with error 231. */
#define SPI_SW_MAX_DELAY 10000u

/* --- Opening and closing -----------------------------------------------------------------
 * One bus at a time: on the controller (spi_Init2, spi_Init, spi_Initialize) or in
 * software on GPIO port 3 (spi_InitSW, spi_InitializeSW: bit 0 chip select, 1 clock,
 * 2 data out, 3 data in). Each opening takes an I/O section (io_Init, io.h), so it may
 * also fail with that call's errors (101, 102, 103, 800); set the board version first.
 * Opening saves the pin function it changes (bit 0 of south-bridge register 0xC0; for the
 * software bus also the four pins' direction and level) and closing puts it back. */

/* Opens the bus on the controller at I/O base `baseaddr` (SPI_DEFAULT_BASE: the base the
 * north bridge decodes, or 0xFC00 when it decodes none) with the divisor nearest to the
 * clock mode's target clock (SPI_CLK_*) for the DRAM clock. Chip select is released, the
 * error flags cleared, the FIFO enabled and up to 20 stale input bytes discarded. Fails
 * with:
 *   200 "SPI was already opened"                  either bus is open
 *   230 "invalid SPI clock mode"                  clkmode outside 0..14
 *   212 "invalid SPI base address 0x%X"           the registers would run past port 0xFFFF
 *                                                 or reach 0xCF8..0xCFF
 *   202 "fail to write SPI Control Register"      the controller stayed busy
 *   202 "fail to clear SPI input buffer"          stale input could not be read
 *   the errors of io_Init.
 * The first three are checked before anything is claimed or written; after the 202s the
 * bus is closed again. */
bool spi_Init2(unsigned baseaddr, int clkmode);

/* spi_Init2(SPI_DEFAULT_BASE, clkmode); spi_Initialize is the same under a second name. */
bool spi_Init(int clkmode);
bool spi_Initialize(int clkmode);

/* Opens the software bus with clock mode clkmode (0..7, see SPI_SWCLK_IDLE_HIGH) and a
 * half-period of `delay` microseconds (a byte takes 16 of them). Chip select is released
 * and the clock set to its idle level. Fails with 200 "SPI was already opened", 231
 * "software SPI step delay %u us is above the maximum of %u us" for a delay above
 * SPI_SW_MAX_DELAY (nothing is opened), or the errors of io_Init. The clock mode is
 * checked at each transfer, not here. spi_InitializeSW is the same under a second name. */
bool spi_InitSW(int clkmode, unsigned delay);
bool spi_InitializeSW(int clkmode, unsigned delay);

/* Close the controller bus (spi_Close: chip select released, error flags cleared) or the
 * software bus (spi_CloseSW: the four bus pins get back their direction and level; the
 * slave-select pin stays as it is), put the pin function back and give the I/O section
 * back. Each does nothing unless its own kind of bus is open. */
void spi_Close(void);
void spi_CloseSW(void);

/* True while either bus is open. */
bool spi_InUse(void);

/* --- Transfers, in either mode -----------------------------------------------------------
 * The SPI bus must be open; the calls do not check it (on a closed bus they act on the
 * controller's registers). On the controller they are the primitives of spidx.h with
 * their errors and time-outs (214, 215, 219); on the software bus they cannot fail,
 * except with 230 "invalid SPI clock mode" (result SPI_READ_FAILED) when the bus was
 * opened with a mode outside 0..7. */

/* On the software bus, shifts `b` out and returns the byte shifted in. On the controller
 * it only queues `b` (spidx_Write) and returns 0xFF: read what came back separately. */
unsigned spi_Exchange(unsigned char b);

/* Send one byte: spidx_Write, or spidx_WriteFlush, which also waits for the output to go
 * out. On the software bus both are one exchange and return true. */
bool spi_Write(unsigned char b);
bool spi_WriteFlush(unsigned char b);

/* Waits until queued output has gone out (spidx_FIFOFlush); true at once on the software
 * bus. */
bool spi_FIFOFlush(void);

/* Receive one byte, 0..255 or SPI_READ_FAILED. On the controller, spi_Read first waits for
 * queued output to go out (spidx_Read), spi_Read2 does not (spidx_Read2), and
 * spi_ReadStrict first discards input that was already waiting (spidx_ReadStrict); on the
 * software bus all three are one exchange of a 0 byte. */
unsigned spi_Read(void);
unsigned spi_Read2(void);
unsigned spi_ReadStrict(void);

/* --- Slave select (GPIO port 3 bit 7, active low) -----------------------------------------
 * spi_EnableSS drives the pin low, spi_DisableSS high (the pin made an output), after
 * queued controller output has gone out. Only board versions 97 to 101 have the pin:
 * elsewhere false with 220 "this version of Vantrel is unsupported". False with 215 when
 * the output does not go out. Meant for an open bus; the state is not checked. */
bool spi_EnableSS(void);
bool spi_DisableSS(void);

#ifdef __cplusplus
}
#endif

#endif /* TARNIX_SPI_H */
