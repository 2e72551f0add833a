// SPDX-License-Identifier: MIT
// SPI service: opens the bus on the SPI controller or as a bit-banged bus on GPIO port 3,
// forwards the transfers to whichever is open, and drives the chip-select and
// slave-select lines.
//
// Opening saves what it changes (bit 0 of south-bridge register 0xC0, and for the
// software bus the low nibble of GPIO port 3) and closing puts it back.
#include "spi.h"

#include <cstdint>

#include "common.h"
#include "export.h"
#include "gpio_ports.h"
#include "io.h"
#include "south_bridge.h"
#include "spi_state.h"

extern "C" {
int SPI_ioSection = -1;
bool SPI_swMode = false;
int SPISW_clockMode = 1;
unsigned int SPISW_delay = 0;
unsigned char OLD_SPIGPIO3DIR = 0;
unsigned char OLD_SPIGPIO3VAL = 0;
int OLD_SPIFLAG = -1;

// Target SPI clock in Hz of each hardware clock mode.
const uint32_t SPI_clkTable[15] = {21000000, 18750000, 15000000, 12500000, 10000000,
                                   10700000, 11500000, 13600000, 16600000, 25000000,
                                   30000000, 37000000, 50000000, 75000000, 150000000};
}

void tarnix::spi::reset_state() {
  SPI_ioSection = -1;
  SPI_swMode = false;
  SPISW_clockMode = 1;
  SPISW_delay = 0;
  OLD_SPIGPIO3DIR = 0;
  OLD_SPIGPIO3VAL = 0;
  OLD_SPIFLAG = -1;
}

using tarnix::spidx::kCtrlFifoEnable;
using tarnix::spidx::kDefaultBase;
using tarnix::spidx::kMaxDivisorCode;
using tarnix::spidx::kMaxStaleBytes;
using tarnix::spidx::kMinDivisorCode;

namespace {

constexpr int kHwClockModes = 15;
constexpr int kSwClockModes = 8;
constexpr unsigned kNoBase = 0;
constexpr uint32_t kHzPerMHz = 1000000;
// The controller only queues an exchanged byte: what came back must be read separately.
constexpr unsigned kHwExchangeResult = 0xFF;

// South-bridge register 0xC0, bit 0: the SPI pins belong to the controller.
using tarnix::sb::SpiPinsToController;
constexpr uint32_t kSpiPinsToController = SpiPinsToController::kMask;

// GPIO port 3.
namespace gpio = tarnix::gpio;
constexpr gpio::DataRegister kGpio3Data = gpio::kPort3.data();
constexpr gpio::DirectionRegister kGpio3Dir = gpio::kPort3.direction();
constexpr uint8_t kPinCs = 0x01;
constexpr uint8_t kPinSck = 0x02;
constexpr uint8_t kPinMosi = 0x04;
constexpr uint8_t kPinMiso = 0x08;
constexpr unsigned kMisoShift = 3;
constexpr uint8_t kPinSs = 0x80;
constexpr uint8_t kSpiPins = kPinCs | kPinSck | kPinMosi | kPinMiso;
constexpr uint8_t kSpiOutputs = kPinCs | kPinSck | kPinMosi;
constexpr uint8_t kOtherPins = static_cast<uint8_t>(~kSpiPins);
constexpr uint8_t kKeepAll = 0xFF;  // a read-modify-write that only sets bits
// A pin write changes clock and data out and keeps chip select and bits 7..4.
constexpr uint8_t kKeepOnPinWrite = static_cast<uint8_t>(~(kPinSck | kPinMosi | kPinMiso));

// Software clock mode: bit 2 idles the clock high, bits 1..0 choose the bit sequence.
constexpr int kSwIdleHigh = 0x04;
constexpr int kSwSequenceMask = 0x03;

constexpr int kErrAlreadyOpen = 200;
constexpr int kErrInit = 202;
constexpr int kErrUnsupportedBoard = 220;
constexpr int kErrClockMode = 230;
constexpr int kErrSwDelay = 231;

bool hw_open() {
  return SPI_ioSection != -1 && !SPI_swMode;
}

void record_already_open() {
  err_SetMsg(kErrAlreadyOpen, "SPI was already opened");
}
void record_bad_clock_mode() {
  err_SetMsg(kErrClockMode, "invalid SPI clock mode");
}

// Writes bit 0 of south-bridge register 0xC0 and returns its previous value.
int swap_pin_function(uint32_t bit) {
  tarnix::reg::Value<tarnix::sb::PinFunction> r = tarnix::sb::read<tarnix::sb::PinFunction>();
  tarnix::sb::write(SpiPinsToController::with(r, bit));
  return static_cast<int>(SpiPinsToController::get(r));
}

void restore_pin_function() {
  if (OLD_SPIFLAG == -1) return;
  swap_pin_function(static_cast<uint32_t>(OLD_SPIFLAG));
}

uint32_t divisor_distance(uint32_t target, uint32_t dram_hz, uint32_t code) {
  uint32_t f = dram_hz / (2 * code);
  return f > target ? f - target : target - f;
}

// Drives the slave-select pin. In hardware mode the controller must have shifted out
// everything queued first, or the pin would cut a byte short.
bool set_slave_select(bool low) {
  int ver = tarnix_GetVTVer();
  if (ver != VTVER_97 && ver != VTVER_98 && ver != VTVER_99 && ver != VTVER_100 &&
      ver != VTVER_101) {
    err_SetMsg(kErrUnsupportedBoard, "this version of Vantrel is unsupported");
    return false;
  }
  if (!SPI_swMode && !spi_OutputFIFOEmpty() && !spi_FIFOFlush()) return false;
  gpio::update(kGpio3Dir, kKeepAll, kPinSs);
  gpio::update(kGpio3Data, static_cast<uint8_t>(~kPinSs), low ? 0 : kPinSs);
  return true;
}

unsigned sw_exchange(unsigned char b) {
  return spisw_Exchange(b, SPISW_clockMode, SPISW_delay);
}

}  // namespace

// --- Internal --------------------------------------------------------------------------------
unsigned char spi_CalcClockDivisor(int clkmode) {
  if (clkmode < 0 || clkmode >= kHwClockModes) return kMaxDivisorCode;  // the slowest clock
  uint32_t target = SPI_clkTable[clkmode];
  uint32_t dram_hz = io_GetDRAMCLK() * kHzPerMHz;
  // The differences fall and then rise with the code; stop at the first rise. A tie
  // moves on to the slower clock.
  uint32_t code = kMinDivisorCode;
  while (code < kMaxDivisorCode &&
         divisor_distance(target, dram_hz, code + 1) <= divisor_distance(target, dram_hz, code))
    ++code;
  return static_cast<unsigned char>(code);
}

unsigned spisw_Exchange(unsigned char out, int clkmode, unsigned delay) {
  if (clkmode < 0 || clkmode >= kSwClockModes) {
    record_bad_clock_mode();
    return SPI_READ_FAILED;
  }
  const uint8_t idle = (clkmode & kSwIdleHigh) != 0 ? kPinSck : 0;
  const uint8_t active = idle ^ kPinSck;
  unsigned in = 0;
  uint8_t mosi = 0;
  auto write = [&](uint8_t clock) { gpio::update(kGpio3Data, kKeepOnPinWrite, mosi | clock); };
  auto wait = [&] { delay_us(delay); };
  auto sample = [&] { in = (in << 1) | ((gpio::read(kGpio3Data) & kPinMiso) >> kMisoShift); };

  for (unsigned bit = 0x80; bit != 0; bit >>= 1) {
    mosi = (out & bit) != 0 ? kPinMosi : 0;
    switch (clkmode & kSwSequenceMask) {
      case 0:  // sample at the end of the idle half, then take the clock active
        write(idle);
        wait();
        sample();
        write(active);
        wait();
        break;
      case 1:  // sample at the end of the active half
        wait();
        write(active);
        wait();
        sample();
        write(idle);
        break;
      case 2:  // sample before the clock goes active
        wait();
        sample();
        write(active);
        wait();
        write(idle);
        break;
      default:  // sample at the end of the active half, data set with the idle clock
        write(idle);
        wait();
        write(active);
        wait();
        sample();
        break;
    }
  }
  return in;
}

void spi_EnableCS(void) {
  if (SPI_swMode)
    gpio::update(kGpio3Data, static_cast<uint8_t>(~kPinCs), 0);
  else
    spidx_EnableCS();
}

void spi_DisableCS(void) {
  if (SPI_swMode)
    gpio::update(kGpio3Data, kKeepAll, kPinCs);
  else
    spidx_DisableCS();
}

// --- Opening and closing -------------------------------------------------------------------
TARNIX_API bool spi_Init2(unsigned baseaddr, int clkmode) {
  if (SPI_ioSection != -1) {
    record_already_open();
    return false;
  }
  // The clock table has one entry per hardware mode; refuse any other mode, and a base
  // the registers cannot use, before anything is claimed or written.
  if (clkmode < 0 || clkmode >= kHwClockModes) {
    record_bad_clock_mode();
    return false;
  }
  if (baseaddr != SPI_DEFAULT_BASE && !tarnix::spidx::base_usable(baseaddr)) return false;
  SPI_ioSection = io_Init();
  if (SPI_ioSection == -1) return false;

  if (baseaddr == SPI_DEFAULT_BASE) {
    unsigned base = spi_SetDefaultBaseAddress();
    if (base == kNoBase || base == SPI_READ_FAILED) spi_SetBaseAddress(kDefaultBase);
  } else {
    spi_SetBaseAddress(baseaddr);
  }

  spidx_DisableCS();
  spi_ClearErrors();
  unsigned char control =
      static_cast<unsigned char>(spi_CalcClockDivisor(clkmode) | kCtrlFifoEnable);
  if (!spi_SetControlREG(control)) {
    spi_Close();
    err_SetMsg(kErrInit, "fail to write SPI Control Register");
    return false;
  }
  // Bytes left over from an earlier user; at most 20 are taken here, the rest stay.
  for (int n = 0; n < kMaxStaleBytes && spi_InputReady(); ++n) {
    if (spidx_Read() == SPI_READ_FAILED) {
      spi_Close();
      err_SetMsg(kErrInit, "fail to clear SPI input buffer");
      return false;
    }
  }
  OLD_SPIFLAG = swap_pin_function(kSpiPinsToController);
  return true;
}

TARNIX_API bool spi_Init(int clkmode) {
  return spi_Init2(SPI_DEFAULT_BASE, clkmode);
}
TARNIX_API bool spi_Initialize(int clkmode) {
  return spi_Init(clkmode);
}

TARNIX_API bool spi_InitSW(int clkmode, unsigned delay) {
  if (SPI_ioSection != -1) {
    record_already_open();
    return false;
  }
  // A byte takes 16 waits of the delay: a longer one would hold the caller for minutes
  // in the first transfer. Refused before anything is claimed or written.
  if (delay > SPI_SW_MAX_DELAY) {
    err_SetMsg(kErrSwDelay, "software SPI step delay %u us is above the maximum of %u us", delay,
               SPI_SW_MAX_DELAY);
    return false;
  }
  SPI_ioSection = io_Init();
  if (SPI_ioSection == -1) return false;
  // The mode is checked at each transfer, not here.
  SPISW_clockMode = clkmode;
  SPISW_delay = delay;

  uint8_t d = gpio::read(kGpio3Dir);
  uint8_t v = gpio::read(kGpio3Data);
  gpio::write(kGpio3Dir, static_cast<uint8_t>((d & ~kPinMiso) | kSpiOutputs));
  // Chip select released, clock at its idle level, data out low.
  uint8_t idle = (clkmode & kSwIdleHigh) != 0 ? kPinSck : 0;
  gpio::write(kGpio3Data, static_cast<uint8_t>((v & kOtherPins) | kPinCs | idle));
  OLD_SPIGPIO3DIR = static_cast<unsigned char>(d & kSpiPins);
  OLD_SPIGPIO3VAL = static_cast<unsigned char>(v & kSpiPins);

  OLD_SPIFLAG = swap_pin_function(0);
  SPI_swMode = true;
  return true;
}

TARNIX_API bool spi_InitializeSW(int clkmode, unsigned delay) {
  return spi_InitSW(clkmode, delay);
}

TARNIX_API void spi_Close(void) {
  if (!hw_open()) return;
  spidx_DisableCS();
  spi_ClearErrors();
  restore_pin_function();
  io_Close(SPI_ioSection);
  SPI_ioSection = -1;
  OLD_SPIFLAG = -1;
}

TARNIX_API void spi_CloseSW(void) {
  if (SPI_ioSection == -1 || !SPI_swMode) return;
  restore_pin_function();
  // Only the four bus pins go back; the slave select and bits 7..4 stay as they are.
  gpio::update(kGpio3Dir, kOtherPins, OLD_SPIGPIO3DIR);
  gpio::update(kGpio3Data, kOtherPins, OLD_SPIGPIO3VAL);
  io_Close(SPI_ioSection);
  SPI_ioSection = -1;
  OLD_SPIFLAG = -1;
  SPI_swMode = false;
}

TARNIX_API bool spi_InUse(void) {
  return SPI_ioSection != -1;
}

// --- Transfers -------------------------------------------------------------------------------
TARNIX_API unsigned spi_Exchange(unsigned char b) {
  if (SPI_swMode) return sw_exchange(b);
  spidx_Write(b);
  return kHwExchangeResult;
}

TARNIX_API bool spi_Write(unsigned char b) {
  if (!SPI_swMode) return spidx_Write(b);
  sw_exchange(b);
  return true;
}

TARNIX_API bool spi_WriteFlush(unsigned char b) {
  if (!SPI_swMode) return spidx_WriteFlush(b);
  sw_exchange(b);
  return true;
}

TARNIX_API bool spi_FIFOFlush(void) {
  return SPI_swMode || spidx_FIFOFlush();
}
TARNIX_API unsigned spi_Read(void) {
  return SPI_swMode ? sw_exchange(0) : spidx_Read();
}
TARNIX_API unsigned spi_Read2(void) {
  return SPI_swMode ? sw_exchange(0) : spidx_Read2();
}
TARNIX_API unsigned spi_ReadStrict(void) {
  return SPI_swMode ? sw_exchange(0) : spidx_ReadStrict();
}

// --- Slave select ------------------------------------------------------------------------------
TARNIX_API bool spi_EnableSS(void) {
  return set_slave_select(true);
}
TARNIX_API bool spi_DisableSS(void) {
  return set_slave_select(false);
}
