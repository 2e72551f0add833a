// SPDX-License-Identifier: MIT
// Process-wide state of the SPI subsystem and its library-internal operations, for the
// converter driver and the tests. None of these names is exported.
#pragma once

#include <cstdint>

namespace tarnix::spidx {
// I/O base of the controller; the low 16 bits are the port base. Kept in a namespace
// because every register layer of the library has a base of this name.
extern unsigned BaseAddress;

// Where the controller's ports are when the north bridge decodes no base.
inline constexpr unsigned kDefaultBase = 0xFC00;
// Control register: FIFO enable, and the divisor codes 1..15 of bits 3..0.
inline constexpr uint8_t kCtrlFifoEnable = 0x10;
inline constexpr uint8_t kMinDivisorCode = 1;
inline constexpr uint8_t kMaxDivisorCode = 15;
// At most this many stale input bytes are drained before a strict read or an opening.
inline constexpr int kMaxStaleBytes = 20;

// True when the controller's registers can live at `addr`: they must not run past port
// 0xFFFF (the port number would wrap to 0) nor reach the PCI configuration ports. Records
// error 212 otherwise.
bool base_usable(unsigned addr);

// The register layer's globals back to their values at load time (for tests).
void reset_state();
}  // namespace tarnix::spidx

namespace tarnix::spi {
// Every global of the SPI service back to its value at load time, as a fresh process has
// it (for tests); the register layer has its own. Nothing is closed.
void reset_state();
}  // namespace tarnix::spi

extern "C" {
extern int SPI_ioSection;
extern bool SPI_swMode;
extern int SPISW_clockMode;
extern unsigned int SPISW_delay;
extern unsigned char OLD_SPIGPIO3DIR;
extern unsigned char OLD_SPIGPIO3VAL;
extern int OLD_SPIFLAG;
extern const uint32_t SPI_clkTable[15];

// Chip-select register of the controller (0 asserted, 1 released).
void spi_SetCSREG(unsigned char value);
void spidx_EnableCS(void);
void spidx_DisableCS(void);

// Chip select of the bus in either mode; frames the converter's transfers.
void spi_EnableCS(void);
void spi_DisableCS(void);

// Divisor code 1..15 whose SPI clock comes nearest the target of a hardware clock mode
// 0..14 at the board's DRAM clock.
unsigned char spi_CalcClockDivisor(int clkmode);

// One byte out and one byte in on the software SPI pins, most significant bit first;
// 0xFFFF for a clock mode outside 0..7.
unsigned spisw_Exchange(unsigned char out, int clkmode, unsigned delay);
}
