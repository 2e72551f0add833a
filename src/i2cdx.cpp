// I2C register layer: the modules' I/O base and interrupt routing in the south bridge,
// module reset, and one call per register field of a module.
#include "i2cdx.h"

#include "common.h"
#include "export.h"
#include "i2c_state.h"
#include "io.h"
#include "io_state.h"

namespace tarnix::i2c {

uint32_t BaseAddress[kModules] = {0xFB00, 0xFB08};

namespace {
constexpr int kErrBadArgument = 630;
constexpr uint8_t kMaxAddress = 0x7F;

// Both modules' blocks, as the library addresses them from the base it keeps.
constexpr uint32_t kBlockSpan = 2 * 8;
constexpr uint32_t kLastPort = 0xFFFF;
constexpr uint32_t kDecodedBaseMask = 0xFFF0;
}  // namespace

bool valid_module(int dev) {
  if (dev >= 0 && dev < kModules) return true;
  err_SetMsg(kErrBadArgument, "I2C module %d doesn't exist", dev);
  return false;
}

bool valid_address(uint8_t addr) {
  if (addr <= kMaxAddress) return true;
  err_SetMsg(kErrBadArgument, "I2C address 0x%02X is above 0x7F", addr);
  return false;
}

constexpr uint32_t kLastFixedPort = 0xFF;

bool valid_base(uint32_t base) {
  // The library reaches base .. base + 15; the south bridge decodes the base with its
  // low four bits cleared. Both ranges must be safe.
  uint64_t last = uint64_t{base} + kBlockSpan - 1;
  if (last > kLastPort) {
    err_SetMsg(kErrBadArgument,
               "I2C base address 0x%lX would put the I2C registers past port 0xFFFF",
               static_cast<unsigned long>(base));
    return false;
  }
  uint32_t first = base & kDecodedBaseMask;
  // Ports below 0x100 are the board's own (interrupt controllers, timer, keyboard
  // controller, CMOS, the GPIO ports, ...), and a base field of 0 is the register's "no
  // base": a reset there would write to those devices.
  if (first <= kLastFixedPort) {
    err_SetMsg(kErrBadArgument,
               "I2C base address 0x%lX would put the I2C registers over the board's fixed "
               "ports 0x00-0xFF",
               static_cast<unsigned long>(base));
    return false;
  }
  if (tarnix::io::covers_config_ports(first, static_cast<uint32_t>(last))) {  // last <= 0xFFFF
    err_SetMsg(kErrBadArgument,
               "I2C base address 0x%lX would put the I2C registers over the PCI configuration "
               "ports 0xCF8-0xCFF",
               static_cast<unsigned long>(base));
    return false;
  }
  return true;
}

}  // namespace tarnix::i2c

using tarnix::i2c::BaseAddress;
using tarnix::i2c::valid_address;
using tarnix::i2c::valid_base;
using tarnix::i2c::valid_module;

namespace {

// South-bridge register 0xD4: module 0's base in bits 0-15, routing codes in 16-23.
constexpr uint8_t kSbI2cConfig = 0xD4;
constexpr uint32_t kBaseMask = 0xFFF0;
constexpr uint32_t kKeptOnSetBase = 0x7FFF0000;   // bits 16-30
constexpr uint32_t kBaseProgrammed = 0x80000000;  // bit 31
constexpr uint32_t kModuleSpan = 8;
constexpr unsigned kIrq0Shift = 16;
constexpr unsigned kIrq1Shift = 20;
constexpr uint32_t kIrqCodeMask = 0xF;

// Register offsets of one module.
constexpr uint16_t kRegControl = 0;
constexpr uint16_t kRegStatus = 1;
constexpr uint16_t kRegSlaveAddr = 2;
constexpr uint16_t kRegMasterAddr = 3;
constexpr uint16_t kRegData = 4;
constexpr uint16_t kRegClockDiv = 5;
constexpr uint16_t kRegClockCtrl = 6;
constexpr uint16_t kRegExtCtrl = 7;

// Control register.
constexpr uint8_t kCtrlNak = 0x01;
constexpr uint8_t kCtrlStop = 0x02;

// Status register.
constexpr unsigned kStatMaster = 0;
constexpr unsigned kStatBusBusy = 1;
constexpr unsigned kStatArLoss = 3;
constexpr unsigned kStatAckErr = 4;
constexpr unsigned kStatTxDone = 5;
constexpr unsigned kStatRxRdy = 6;
constexpr unsigned kStatSlaveWreq = 7;

// Clock registers.
constexpr uint8_t kMinDiv1 = 10;
constexpr uint8_t kMaxDiv2m1 = 127;
constexpr uint8_t kDiv1OffsetV1 = 2;  // the V1 processor's divisor register counts from 2
constexpr uint8_t kClockFast = 0x80;

// Extended control register.
constexpr uint8_t kExtHsmDisable = 0x10;
constexpr uint8_t kExtFilterDisable = 0x20;
constexpr uint8_t kExtReset = 0x80;

constexpr uint32_t kResetTimeoutMs = 500;
constexpr uint32_t kResetSettleMs = 20;
constexpr int kErrModuleNoResponse = 620;

uint16_t port(int dev, uint16_t offset) {
  return static_cast<uint16_t>(BaseAddress[dev] + offset);
}
uint8_t read_reg(int dev, uint16_t offset) {
  return io_inpb(port(dev, offset));
}
void write_reg(int dev, uint16_t offset, uint8_t value) {
  io_outpb(port(dev, offset), value);
}

void set_bits(int dev, uint16_t offset, uint8_t bits) {
  write_reg(dev, offset, static_cast<uint8_t>(read_reg(dev, offset) | bits));
}
void clear_bits(int dev, uint16_t offset, uint8_t bits) {
  write_reg(dev, offset, static_cast<uint8_t>(read_reg(dev, offset) & ~bits));
}

int status_bit(int dev, unsigned bit) {
  if (!valid_module(dev)) return 0;
  return (read_reg(dev, kRegStatus) >> bit) & 1;
}
void clear_status(int dev, unsigned bit) {
  if (!valid_module(dev)) return;
  write_reg(dev, kRegStatus, static_cast<uint8_t>(1u << bit));
}

// The V1 processor has neither a noise filter nor the high-speed-mode switch.
bool has_filter_and_hsm() {
  return io_CpuID() != CPU_QZR2_V1;
}

void set_base(uint32_t base) {
  BaseAddress[0] = base;
  BaseAddress[1] = base + kModuleSpan;
}

}  // namespace

// --- South bridge -------------------------------------------------------------------------
TARNIX_API void i2c_SetBaseAddress(uint32_t base) {
  if (!valid_base(base)) return;
  uint32_t r = read_sb_reg(kSbI2cConfig);
  r = (r & kKeptOnSetBase) | kBaseProgrammed | (base & kBaseMask);
  write_sb_reg(kSbI2cConfig, r);
  set_base(base);
}

TARNIX_API uint32_t i2c_SetDefaultBaseAddress(void) {
  uint32_t base = read_sb_reg(kSbI2cConfig) & kBaseMask;
  set_base(base);
  return base;
}

TARNIX_API void i2c_SetIRQ(int irq0, int irq1) {
  uint32_t r = read_sb_reg(kSbI2cConfig);
  r &= ~(kIrqCodeMask << kIrq0Shift | kIrqCodeMask << kIrq1Shift);
  r |= (static_cast<uint32_t>(irq0) & kIrqCodeMask) << kIrq0Shift;
  r |= (static_cast<uint32_t>(irq1) & kIrqCodeMask) << kIrq1Shift;
  write_sb_reg(kSbI2cConfig, r);
}

namespace tarnix::i2c {
bool reset_keeping_settings(int dev) {
  uint8_t control = static_cast<uint8_t>(read_reg(dev, kRegControl) & ~kCtrlStop);
  uint8_t slave = read_reg(dev, kRegSlaveAddr);
  uint8_t divisor = read_reg(dev, kRegClockDiv);  // as stored: d1 - 2 on the V1 processor
  uint8_t clock = read_reg(dev, kRegClockCtrl);
  uint8_t extended = static_cast<uint8_t>(read_reg(dev, kRegExtCtrl) & ~kExtReset);
  if (!i2c_Reset(dev)) return false;
  write_reg(dev, kRegSlaveAddr, slave);
  write_reg(dev, kRegClockDiv, divisor);
  write_reg(dev, kRegClockCtrl, clock);
  write_reg(dev, kRegExtCtrl, extended);
  write_reg(dev, kRegControl, control);
  return true;
}
}  // namespace tarnix::i2c

// --- Module control -----------------------------------------------------------------------
TARNIX_API bool i2c_Reset(int dev) {
  if (!valid_module(dev)) return false;
  set_bits(dev, kRegExtCtrl, kExtReset);
  uint32_t t0 = timer_nowtime();
  while ((read_reg(dev, kRegExtCtrl) & kExtReset) != 0 && timer_nowtime() - t0 < kResetTimeoutMs) {
  }
  if ((read_reg(dev, kRegExtCtrl) & kExtReset) != 0) {
    err_SetMsg(kErrModuleNoResponse, "fail to reset I2C module %d", dev);
    return false;
  }
  delay_ms(kResetSettleMs);
  return true;
}

TARNIX_API void i2c_EnableNoiseFilter(int dev) {
  if (!valid_module(dev) || !has_filter_and_hsm()) return;
  clear_bits(dev, kRegExtCtrl, kExtFilterDisable);
}
TARNIX_API void i2c_DisableNoiseFilter(int dev) {
  if (!valid_module(dev) || !has_filter_and_hsm()) return;
  set_bits(dev, kRegExtCtrl, kExtFilterDisable);
}
TARNIX_API void i2c_EnableStandardHSM(int dev) {
  if (!valid_module(dev) || !has_filter_and_hsm()) return;
  clear_bits(dev, kRegExtCtrl, kExtHsmDisable);
}
TARNIX_API void i2c_DisableStandardHSM(int dev) {
  if (!valid_module(dev) || !has_filter_and_hsm()) return;
  set_bits(dev, kRegExtCtrl, kExtHsmDisable);
}

TARNIX_API void i2c_EnableINT(int dev, uint8_t mask) {
  if (!valid_module(dev)) return;
  set_bits(dev, kRegControl, mask);
}
TARNIX_API void i2c_DisableINT(int dev, uint8_t mask) {
  if (!valid_module(dev)) return;
  clear_bits(dev, kRegControl, mask);
}

TARNIX_API void i2c_SetCLKREG(int dev, int fastMode, uint8_t div1, uint8_t div2m1) {
  if (!valid_module(dev)) return;
  if (div1 < kMinDiv1 || div2m1 > kMaxDiv2m1) {
    errmsg("WARNING: %s() receives wrong clk divisors!\n", "i2c_SetCLKREG");
    return;
  }
  uint8_t div = io_CpuID() == CPU_QZR2_V1 ? static_cast<uint8_t>(div1 - kDiv1OffsetV1) : div1;
  write_reg(dev, kRegClockDiv, div);
  write_reg(dev, kRegClockCtrl, fastMode == 1 ? static_cast<uint8_t>(div2m1 | kClockFast) : div2m1);
}

// --- Status register ------------------------------------------------------------------------
TARNIX_API uint8_t i2c_ReadStatREG(int dev) {
  if (!valid_module(dev)) return 0;
  return read_reg(dev, kRegStatus);
}
TARNIX_API void i2c_ClearSTAT(int dev, uint8_t mask) {
  if (!valid_module(dev)) return;
  write_reg(dev, kRegStatus, mask);
}

TARNIX_API int i2c_IsMaster(int dev) {
  return status_bit(dev, kStatMaster);
}
TARNIX_API int i2c_CheckBusBusy(int dev) {
  return status_bit(dev, kStatBusBusy);
}
TARNIX_API int i2cmaster_CheckARLoss(int dev) {
  return status_bit(dev, kStatArLoss);
}
TARNIX_API int i2cmaster_CheckAckErr(int dev) {
  return status_bit(dev, kStatAckErr);
}
TARNIX_API int i2c_CheckTXDone(int dev) {
  return status_bit(dev, kStatTxDone);
}
TARNIX_API int i2c_CheckRXRdy(int dev) {
  return status_bit(dev, kStatRxRdy);
}
TARNIX_API int i2cslave_CheckSlaveWREQ(int dev) {
  return status_bit(dev, kStatSlaveWreq);
}

TARNIX_API void i2cmaster_ClearARLoss(int dev) {
  clear_status(dev, kStatArLoss);
}
TARNIX_API void i2cmaster_ClearAckErr(int dev) {
  clear_status(dev, kStatAckErr);
}
TARNIX_API void i2c_ClearTXDone(int dev) {
  clear_status(dev, kStatTxDone);
}
TARNIX_API void i2c_ClearRXRdy(int dev) {
  clear_status(dev, kStatRxRdy);
}
TARNIX_API void i2cslave_ClearSlaveWREQ(int dev) {
  clear_status(dev, kStatSlaveWreq);
}

// --- Control register bits --------------------------------------------------------------------
TARNIX_API void i2cmaster_SetStopBit(int dev) {
  if (!valid_module(dev)) return;
  set_bits(dev, kRegControl, kCtrlStop);
}
TARNIX_API int i2cmaster_CheckStopBit(int dev) {
  if (!valid_module(dev)) return 0;
  return (read_reg(dev, kRegControl) & kCtrlStop) != 0 ? 1 : 0;
}
TARNIX_API void i2cslave_EnableACK(int dev) {
  if (!valid_module(dev)) return;
  clear_bits(dev, kRegControl, kCtrlNak);
}
TARNIX_API void i2cslave_EnableNAK(int dev) {
  if (!valid_module(dev)) return;
  set_bits(dev, kRegControl, kCtrlNak);
}

// --- Address and data registers -----------------------------------------------------------------
TARNIX_API void i2cmaster_WriteAddrREG(int dev, uint8_t addr, uint8_t rwbit) {
  if (!valid_module(dev) || !valid_address(addr)) return;
  // Any non-zero direction is a read: added as it stands, it would address the device
  // one above.
  write_reg(dev, kRegMasterAddr, static_cast<uint8_t>(addr * 2 + (rwbit != 0 ? 1 : 0)));
}
TARNIX_API void i2cslave_SetAddr(int dev, uint8_t addr) {
  if (!valid_module(dev) || !valid_address(addr)) return;
  write_reg(dev, kRegSlaveAddr, static_cast<uint8_t>(addr * 2));
}
TARNIX_API void i2c_WriteDataREG(int dev, uint8_t value) {
  if (!valid_module(dev)) return;
  write_reg(dev, kRegData, value);
}
TARNIX_API uint8_t i2c_ReadDataREG(int dev) {
  if (!valid_module(dev)) return 0;
  return read_reg(dev, kRegData);
}
