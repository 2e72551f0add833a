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
 * in the bit the data-in pin is sampled. */
#define SPI_SWCLK_IDLE_HIGH 4

/* Longest half-period of the software clock that spi_InitSW accepts, in microseconds
 * (a 50 Hz clock, about 160 ms per byte); a longer one is refused with error 231. */
#define SPI_SW_MAX_DELAY 10000u

/* Opening and closing. spi_Init2 refuses, with error 212, a base whose registers would
 * run past port 0xFFFF or reach the configuration ports 0xCF8..0xCFF. */
bool spi_Init2(unsigned baseaddr, int clkmode);
bool spi_Init(int clkmode);
bool spi_Initialize(int clkmode);
bool spi_InitSW(int clkmode, unsigned delay);
bool spi_InitializeSW(int clkmode, unsigned delay);
void spi_Close(void);
void spi_CloseSW(void);
bool spi_InUse(void);

/* Transfers, in either mode. The SPI bus must be open. spi_Exchange returns the byte
 * shifted in on the software bus; the controller only queues the byte and 0xFF is
 * returned. On the controller, spi_Read first waits for queued output to go out,
 * spi_Read2 does not, and spi_ReadStrict first discards input that was already waiting;
 * on the software bus all three are one exchange of a 0 byte. */
unsigned spi_Exchange(unsigned char b);
bool spi_Write(unsigned char b);
bool spi_WriteFlush(unsigned char b);
bool spi_FIFOFlush(void);
unsigned spi_Read(void);
unsigned spi_Read2(void);
unsigned spi_ReadStrict(void);

/* Slave select (GPIO port 3 bit 7, active low). */
bool spi_EnableSS(void);
bool spi_DisableSS(void);

#ifdef __cplusplus
}
#endif

#endif /* TARNIX_SPI_H */
