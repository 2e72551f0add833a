/* Tarnix SPI controller registers: the base address, the control, status, chip-select
 * and error registers, and the byte-level FIFO primitives with their time-outs. */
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

/* Base address. spi_SetBaseAddress leaves the bridge and the base alone, and records
 * error 212, for a base whose registers would run past port 0xFFFF or reach the
 * configuration ports 0xCF8..0xCFF. */
void spi_SetBaseAddress(unsigned addr);
unsigned spi_SetDefaultBaseAddress(void);

/* Control register: clock divisor code (bits 3..0) and FIFO enable (bit 4). */
unsigned char spi_ReadControlREG(void);
bool spi_SetControlREG(unsigned char value);
bool spi_EnableFIFO(void);
bool spi_DisableFIFO(void);
bool spi_SetClockDivisor(unsigned char code);

/* Status register. */
unsigned char spi_ReadStatusREG(void);
bool spi_InputReady(void);
bool spi_OutputFIFOEmpty(void);
bool spi_OutputFIFOFull(void);
bool spi_Busy(void);

/* Chip-select register: 0 asserted, 1 released. */
unsigned char spi_ReadCSREG(void);

/* Error register: writing a 1 clears that flag. */
void spi_SetErrorREG(unsigned char value);
unsigned char spi_ReadErrorREG(void);
bool spierror_SPIBusy(void);
bool spierror_InputOverlap(void);
bool spierror_FIFOUnderrun(void);
bool spierror_FIFOOverrun(void);
void spi_ClearErrors(void);
void spierror_ClearSPIBusy(void);
void spierror_ClearInputOverlap(void);
void spierror_ClearFIFOUnderrun(void);
void spierror_ClearFIFOOverrun(void);

/* FIFO and transfer primitives. The reads return a byte 0..255 or SPI_READ_FAILED. */
bool spidx_Write(unsigned char byte);
bool spidx_FIFOFlush(void);
bool spidx_WriteFlush(unsigned char byte);
unsigned spidx_Read2(void);
unsigned spidx_Read(void);
unsigned spidx_ReadStrict(void);

#ifdef __cplusplus
}
#endif

#endif /* TARNIX_SPIDX_H */
