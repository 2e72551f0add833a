// SPDX-License-Identifier: MIT
// SPI controller registers: the base address kept in the north bridge, the byte-wide
// register block, the status and error bits, and the FIFO primitives that wait on them.
//
// Every wait polls a status bit and gives up after 500 ms of the millisecond clock; the
// clock is read only once a condition has been seen to hold, so a ready controller costs
// no clock reads at all.
#include "spidx.h"

#include <cstdint>

#include "common.h"
#include "export.h"
#include "io.h"
#include "io_state.h"
#include "spi_state.h"

namespace tarnix::spidx {
unsigned BaseAddress = kDefaultBase;

void reset_state() {
  BaseAddress = kDefaultBase;
}
}  // namespace tarnix::spidx

using tarnix::spidx::BaseAddress;
using tarnix::spidx::kCtrlFifoEnable;
using tarnix::spidx::kMaxDivisorCode;
using tarnix::spidx::kMaxStaleBytes;
using tarnix::spidx::kMinDivisorCode;

namespace {

// North-bridge register 0x40 decodes the controller's port block.
constexpr uint8_t kNbSpiBase = 0x40;
constexpr uint32_t kBaseMask = 0xFFF0;
constexpr uint32_t kDecodeEnable = 0x01;
constexpr uint32_t kDecodeFieldMask = 0x03;  // bits 1..0 read 01 for an enabled base

// Register offsets from BaseAddress.
constexpr unsigned kOutputData = 8;
constexpr unsigned kInputData = 9;
constexpr unsigned kControl = 10;
constexpr unsigned kStatus = 11;
constexpr unsigned kChipSelect = 12;
constexpr unsigned kError = 13;
constexpr unsigned kFirstRegister = kOutputData;
constexpr unsigned kLastRegister = kError;
// The bridge decodes a block of 16 ports at the masked base.
constexpr unsigned kDecodedBlock = 16;

// The highest port number.
constexpr unsigned kPortMask = 0xFFFF;

// Control register.
constexpr uint8_t kCtrlDivisorMask = 0x0F;

// Status register.
constexpr uint8_t kStatOutputEmpty = 0x10;
constexpr uint8_t kStatInputReady = 0x20;
constexpr uint8_t kStatOutputFull = 0x40;
constexpr uint8_t kStatBusy = 0x80;

// Chip-select register.
constexpr uint8_t kCsAsserted = 0;
constexpr uint8_t kCsReleased = 1;

// Error register; a 1 written to a flag clears it.
constexpr uint8_t kErrFifoOverrun = 0x02;
constexpr uint8_t kErrFifoUnderrun = 0x04;
constexpr uint8_t kErrInputOverlap = 0x08;
constexpr uint8_t kErrSpiBusy = 0x10;
constexpr uint8_t kErrAllFlags =
    kErrFifoOverrun | kErrFifoUnderrun | kErrInputOverlap | kErrSpiBusy;

constexpr uint32_t kTimeoutMs = 500;
constexpr int kInputSpins = 100000;
constexpr uint8_t kStartReception = 0;

constexpr int kErrControlBusy = 210;
constexpr int kErrBadDivisor = 211;
constexpr int kErrBadBase = 212;
constexpr int kErrOutputFull = 214;
constexpr int kErrFlush = 215;
constexpr int kErrNoInput = 219;

uint16_t reg(unsigned offset) {
  return static_cast<uint16_t>(BaseAddress + offset);
}
uint8_t read_reg(unsigned offset) {
  return io_inpb(reg(offset));
}
void write_reg(unsigned offset, uint8_t value) {
  io_outpb(reg(offset), value);
}
bool status_bit(uint8_t bit) {
  return (read_reg(kStatus) & bit) != 0;
}
bool error_bit(uint8_t bit) {
  return (read_reg(kError) & bit) != 0;
}

// Starts the millisecond clock and polls while `holds()` is true and at most kTimeoutMs
// have passed, then looks once more. True when the condition has cleared.
template <typename Condition>
bool poll_while(Condition holds) {
  uint32_t start = timer_nowtime();
  while (holds() && static_cast<uint32_t>(timer_nowtime() - start) <= kTimeoutMs) {
  }
  return !holds();
}

// As poll_while, but a condition that does not hold at the first look costs no clock
// read at all.
template <typename Condition>
bool wait_while(Condition holds) {
  return !holds() || poll_while(holds);
}

unsigned read_input() {
  return read_reg(kInputData);
}

}  // namespace

namespace tarnix::spidx {
// Only the low 16 bits of a base name ports. The registers the library reaches sit at
// the base itself plus their offsets; the block the bridge decodes starts at the base
// with bits 3..0 cleared. Neither may reach the configuration ports: an access to a
// register there would be a configuration access of the bridge instead.
bool base_usable(unsigned addr) {
  const unsigned base = addr & kPortMask;
  const unsigned decoded = base & kBaseMask;
  const bool wraps = base + kLastRegister > kPortMask;
  if (wraps || tarnix::io::covers_config_ports(base + kFirstRegister, base + kLastRegister) ||
      tarnix::io::covers_config_ports(decoded, decoded + kDecodedBlock - 1)) {
    err_SetMsg(kErrBadBase, "invalid SPI base address 0x%X", addr);
    return false;
  }
  return true;
}
}  // namespace tarnix::spidx

// --- Base address ------------------------------------------------------------------------
TARNIX_API void spi_SetBaseAddress(unsigned addr) {
  // A base the registers cannot use leaves the bridge and the base as they were.
  if (!tarnix::spidx::base_usable(addr)) return;
  write_nb_reg(kNbSpiBase, (addr & kBaseMask) | kDecodeEnable);
  BaseAddress = addr;
}

TARNIX_API unsigned spi_SetDefaultBaseAddress(void) {
  uint32_t r = read_nb_reg(kNbSpiBase);
  if ((r & kDecodeFieldMask) != kDecodeEnable) return SPI_READ_FAILED;
  BaseAddress = r & kBaseMask;
  return BaseAddress;
}

// --- Control register ----------------------------------------------------------------------
TARNIX_API unsigned char spi_ReadControlREG(void) {
  return read_reg(kControl);
}

TARNIX_API bool spi_SetControlREG(unsigned char value) {
  if (!wait_while([] { return spi_Busy(); })) {
    err_SetMsg(kErrControlBusy,
               "fail to write SPI Control Register because SPI Controller is busy");
    return false;
  }
  write_reg(kControl, value);
  return true;
}

TARNIX_API bool spi_EnableFIFO(void) {
  return spi_SetControlREG(static_cast<unsigned char>(spi_ReadControlREG() | kCtrlFifoEnable));
}

TARNIX_API bool spi_DisableFIFO(void) {
  return spi_SetControlREG(static_cast<unsigned char>(spi_ReadControlREG() & ~kCtrlFifoEnable));
}

TARNIX_API bool spi_SetClockDivisor(unsigned char code) {
  // Code 0 wraps to 255 here, so one comparison refuses both 0 and codes above 15.
  if (static_cast<unsigned char>(code - kMinDivisorCode) > kMaxDivisorCode - kMinDivisorCode) {
    err_SetMsg(kErrBadDivisor, "invalid clock divisor");
    return false;
  }
  unsigned char old = spi_ReadControlREG();
  return spi_SetControlREG(static_cast<unsigned char>((old & ~kCtrlDivisorMask) | code));
}

// --- Status register -----------------------------------------------------------------------
TARNIX_API unsigned char spi_ReadStatusREG(void) {
  return read_reg(kStatus);
}
TARNIX_API bool spi_InputReady(void) {
  return status_bit(kStatInputReady);
}
TARNIX_API bool spi_OutputFIFOEmpty(void) {
  return status_bit(kStatOutputEmpty);
}
TARNIX_API bool spi_OutputFIFOFull(void) {
  return status_bit(kStatOutputFull);
}
TARNIX_API bool spi_Busy(void) {
  return status_bit(kStatBusy);
}

// --- Chip-select register ------------------------------------------------------------------
TARNIX_API unsigned char spi_ReadCSREG(void) {
  return read_reg(kChipSelect);
}
void spi_SetCSREG(unsigned char value) {
  write_reg(kChipSelect, value);
}
void spidx_EnableCS(void) {
  spi_SetCSREG(kCsAsserted);
}
void spidx_DisableCS(void) {
  spi_SetCSREG(kCsReleased);
}

// --- Error register ------------------------------------------------------------------------
TARNIX_API void spi_SetErrorREG(unsigned char value) {
  write_reg(kError, value);
}
TARNIX_API unsigned char spi_ReadErrorREG(void) {
  return read_reg(kError);
}
TARNIX_API bool spierror_SPIBusy(void) {
  return error_bit(kErrSpiBusy);
}
TARNIX_API bool spierror_InputOverlap(void) {
  return error_bit(kErrInputOverlap);
}
TARNIX_API bool spierror_FIFOUnderrun(void) {
  return error_bit(kErrFifoUnderrun);
}
TARNIX_API bool spierror_FIFOOverrun(void) {
  return error_bit(kErrFifoOverrun);
}
TARNIX_API void spi_ClearErrors(void) {
  spi_SetErrorREG(kErrAllFlags);
}
TARNIX_API void spierror_ClearSPIBusy(void) {
  spi_SetErrorREG(kErrSpiBusy);
}
TARNIX_API void spierror_ClearInputOverlap(void) {
  spi_SetErrorREG(kErrInputOverlap);
}
TARNIX_API void spierror_ClearFIFOUnderrun(void) {
  spi_SetErrorREG(kErrFifoUnderrun);
}
TARNIX_API void spierror_ClearFIFOOverrun(void) {
  spi_SetErrorREG(kErrFifoOverrun);
}

// --- FIFO and transfer primitives -------------------------------------------------------------
TARNIX_API bool spidx_Write(unsigned char byte) {
  if (!wait_while([] { return spi_OutputFIFOFull(); })) {
    err_SetMsg(kErrOutputFull, "fail to write SPI because SPI output-FIFO remains to be full");
    return false;
  }
  write_reg(kOutputData, byte);
  return true;
}

TARNIX_API bool spidx_FIFOFlush(void) {
  if (!wait_while([] { return !spi_OutputFIFOEmpty(); })) {
    err_SetMsg(kErrFlush, "fail to clear SPI output-FIFO");
    return false;
  }
  return true;
}

TARNIX_API bool spidx_WriteFlush(unsigned char byte) {
  return spidx_Write(byte) && spidx_FIFOFlush();
}

TARNIX_API unsigned spidx_Read2(void) {
  if (!spi_InputReady()) {
    // Writing the input register while nothing is ready starts a reception. A byte
    // usually arrives within microseconds, so spin before paying for clock reads.
    write_reg(kInputData, kStartReception);
    for (int n = 0; n < kInputSpins; ++n)
      if (spi_InputReady()) return read_input();
    // The last spin has just seen nothing: go straight on to the clock.
    if (!poll_while([] { return !spi_InputReady(); })) {
      err_SetMsg(kErrNoInput, "fail to read SPI input because waiting no data");
      return SPI_READ_FAILED;
    }
  }
  return read_input();
}

TARNIX_API unsigned spidx_Read(void) {
  // A byte still queued for output would be shifted during the reception.
  if (!spi_OutputFIFOEmpty() && !spidx_FIFOFlush()) return SPI_READ_FAILED;
  return spidx_Read2();
}

TARNIX_API unsigned spidx_ReadStrict(void) {
  int discarded = 0;
  for (; discarded < kMaxStaleBytes && spi_InputReady(); ++discarded)
    if (spidx_Read() == SPI_READ_FAILED) return SPI_READ_FAILED;
  // Only input that outlasts every discard is overdue; once the input has been seen
  // empty, whatever arrives next is the byte to return.
  if (discarded == kMaxStaleBytes && spi_InputReady()) {
    err_SetMsg(kErrNoInput, "can't clear overdue data in SPI input buffer");
    return SPI_READ_FAILED;
  }
  return spidx_Read();
}
