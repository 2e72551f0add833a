/* SPDX-License-Identifier: MIT */
/* Tarnix SPI controller registers: the base address, the control, status, chip-select
 * and error registers, and the byte-level FIFO primitives with their time-outs.
 *
 * This layer works on the controller whatever the SPI service (spi.h) has opened, and
 * checks no opening: spi_Init2, spi_Init and spi_Initialize open the service and set the
 * base; a program that drives the registers without them opens an I/O section first
 * (io_init, io.h) and sets the base itself. Until then the controller is addressed at
 * base 0xFC00, its registers at base + 8 (output data) to base + 13 (errors). Every wait
 * polls the status register and gives up after 500 ms. */
#ifndef TARNIX_SPIDX_H
#define TARNIX_SPIDX_H

#include <stdbool.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* Returned by the byte reads when no byte could be received (no byte equals it), and by
 * spi_SetDefaultBaseAddress when the north bridge decodes no usable base. */
#define SPI_READ_FAILED 0xFFFFu

/* --- Base address ------------------------------------------------------------------------
 * spi_SetBaseAddress leaves the bridge and the base alone, and records error 212, for a
 * base whose registers would run past port 0xFFFF or reach the configuration ports
 * 0xCF8..0xCFF. */

/* Programs `addr` (bits 15..4) as the controller's base in north-bridge register 0x40 with
 * decoding on, and addresses the registers from `addr` from now on. Refused with 212
 * "invalid SPI base address 0x%X" as said above; only the low 16 bits of addr count. */
void spi_SetBaseAddress(unsigned addr);

/* Takes the base the north bridge decodes (register 0x40) and addresses the registers
 * from it. Returns that base, or SPI_READ_FAILED, changing nothing, when the bridge
 * decodes none. Records no error. */
unsigned spi_SetDefaultBaseAddress(void);

/* --- Control register: clock divisor code (bits 3..0) and FIFO enable (bit 4) -------------
 * The SPI clock is the DRAM clock / (2 x code), code 1..15. A write waits first for the
 * controller to finish the byte it is shifting. */

/* The control register as it reads. Never fails. */
unsigned char spi_ReadControlREG(void);

/* Writes the control register once the controller is not busy. False, writing nothing,
 * with 210 "fail to write SPI Control Register because SPI Controller is busy" when it
 * stays busy for 500 ms. */
bool spi_SetControlREG(unsigned char value);

/* Set or clear the FIFO enable bit, keeping the divisor; fail as spi_SetControlREG. */
bool spi_EnableFIFO(void);
bool spi_DisableFIFO(void);

/* Sets the divisor code (1..15), keeping the FIFO bit. False with 211 "invalid clock
 * divisor" for 0 or a code above 15 (nothing written), or as spi_SetControlREG. */
bool spi_SetClockDivisor(unsigned char code);

/* --- Status register ---------------------------------------------------------------------
 * Bits: 4 output FIFO empty, 5 input ready, 6 output FIFO full, 7 busy. The bit tests
 * read the register at each call and never fail. */
unsigned char spi_ReadStatusREG(void);
bool spi_InputReady(void);
bool spi_OutputFIFOEmpty(void);
bool spi_OutputFIFOFull(void);
bool spi_Busy(void);

/* --- Chip-select register: 0 asserted, 1 released -----------------------------------------
 * The register as it reads; the SPI service drives it around each converter frame. */
unsigned char spi_ReadCSREG(void);

/* --- Error register: writing a 1 clears that flag -----------------------------------------
 * Flags: bit 1 FIFO overrun, 2 FIFO underrun, 3 input overlap, 4 SPI busy. None of these
 * fail. */

/* Writes the error register: clears the flags set in value. */
void spi_SetErrorREG(unsigned char value);
/* The error register as it reads. */
unsigned char spi_ReadErrorREG(void);
/* One flag each, as the controller raises it: SPI busy error (bit 4), input overlap
 * (bit 3), FIFO underrun (bit 2), FIFO overrun (bit 1). */
bool spierror_SPIBusy(void);
bool spierror_InputOverlap(void);
bool spierror_FIFOUnderrun(void);
bool spierror_FIFOOverrun(void);
/* Clear all four flags, or one each. */
void spi_ClearErrors(void);
void spierror_ClearSPIBusy(void);
void spierror_ClearInputOverlap(void);
void spierror_ClearFIFOUnderrun(void);
void spierror_ClearFIFOOverrun(void);

/* --- FIFO and transfer primitives ----------------------------------------------------------
 * The reads return a byte 0..255 or SPI_READ_FAILED. The SPI service's transfers (spi.h)
 * call these on the controller. */

/* Queues one byte for output, waiting while the output FIFO is full. False with 214 "fail
 * to write SPI because SPI output-FIFO remains to be full" when it stays full for 500 ms
 * (the byte is not queued). */
bool spidx_Write(unsigned char byte);

/* Waits until the output FIFO is empty. False with 215 "fail to clear SPI output-FIFO"
 * when it does not empty within 500 ms. */
bool spidx_FIFOFlush(void);

/* spidx_Write, then, only if that succeeded, spidx_FIFOFlush. */
bool spidx_WriteFlush(unsigned char byte);

/* Receives one byte: a byte already waiting is returned at once; otherwise a reception
 * is started and waited for. SPI_READ_FAILED with 219 "fail to read SPI input because
 * waiting no data" when none arrives within 500 ms. */
unsigned spidx_Read2(void);

/* spidx_Read2 after waiting for queued output to go out (which would otherwise be shifted
 * during the reception); SPI_READ_FAILED with 215 when it does not, or as spidx_Read2. */
unsigned spidx_Read(void);

/* spidx_Read after discarding input that was already waiting (up to 20 bytes).
 * SPI_READ_FAILED with 219 "can't clear overdue data in SPI input buffer" when input
 * keeps waiting after 20 discards, or as spidx_Read. */
unsigned spidx_ReadStrict(void);

#ifdef __cplusplus
}
#endif

#endif /* TARNIX_SPIDX_H */
