// SPDX-License-Identifier: MIT
// I2C register layer: the modules' I/O base and interrupt routing in the south bridge,
// module reset, and one call per register field of a module.
#include "i2cdx.h"

#include "common.h"
#include "export.h"
#include "i2c_regs.h"
#include "i2c_state.h"
#include "io.h"
#include "io_state.h"
#include "south_bridge.h"

namespace tarnix::i2c {

// Each register access goes through this table: port() adds a register offset to the module's
// entry. Only the library's own view is kept here, so it has to agree with the base the south
// bridge decodes; i2c_SetBaseAddress and i2c_SetDefaultBaseAddress update both entries together.
uint32_t BaseAddress[kModules] = {0xFB00, 0xFB08};

// Resets the table only; the south bridge's register keeps whatever base it holds. The two values
// repeat the initialiser above and must change with it.
void reset_base() {
  BaseAddress[0] = 0xFB00;
  BaseAddress[1] = 0xFB08;
}

namespace {
constexpr int kErrBadArgument = 630;
constexpr uint8_t kMaxAddress = 0x7F;

// Both modules' blocks, as the library addresses them from the base it keeps.
constexpr uint32_t kBlockSpan = 2 * 8;
constexpr uint32_t kLastPort = 0xFFFF;
constexpr uint32_t kDecodedBaseMask = 0xFFF0;
}  // namespace

// Exported calls run this before touching a register, because port() indexes BaseAddress without a
// check of its own.
bool valid_module(int dev) {
  if (dev >= 0 && dev < kModules) return true;
  err_SetMsg(kErrBadArgument, "I2C module %d doesn't exist", dev);
  return false;
}

// The address registers hold the address shifted left by one, so an eighth bit would be lost: 0x80
// * 2 is 0x100, which a byte stores as 0.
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
  // The sum is taken in 64 bits because in 32 bits a base of 0xFFFFFFFF would wrap to 0xE and
  // pass. The highest base accepted here is 0xFFF0, whose last port is 0xFFFF.
  if (last > kLastPort) {
    err_SetMsg(kErrBadArgument,
               "I2C base address 0x%lX would put the I2C registers past port 0xFFFF",
               static_cast<unsigned long>(base));
    return false;
  }
  // The checks below run from the lower of the two starts to the library's last port. For base
  // 0x10F that is 0x100 to 0x11E.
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
  // Base 0xCE8 ends at 0xCF7 and passes; 0xCE9 ends at 0xCF8 and is refused.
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

namespace regs = tarnix::i2c::regs;
namespace sb = tarnix::sb;
using regs::kBits;

// Clock registers.
constexpr uint8_t kMinDiv1 = 10;
constexpr uint8_t kMaxDiv2m1 = 127;
constexpr uint8_t kDiv1OffsetV1 = 2;  // the V1 processor's divisor register counts from 2

constexpr uint32_t kResetTimeoutMs = 500;
constexpr uint32_t kResetSettleMs = 20;
constexpr int kErrModuleNoResponse = 620;

// Requires a dev that already passed valid_module.
uint16_t port(int dev, uint16_t offset) {
  return static_cast<uint16_t>(BaseAddress[dev] + offset);
}
uint8_t read_reg(int dev, uint16_t offset) {
  return io_inpb(port(dev, offset));
}
void write_reg(int dev, uint16_t offset, uint8_t value) {
  io_outpb(port(dev, offset), value);
}

// Two separate port accesses, so a change made to the register between the read and the write is
// lost.
void set_bits(int dev, uint16_t offset, uint8_t bits) {
  write_reg(dev, offset, static_cast<uint8_t>(read_reg(dev, offset) | bits));
}
void clear_bits(int dev, uint16_t offset, uint8_t bits) {
  write_reg(dev, offset, static_cast<uint8_t>(read_reg(dev, offset) & ~bits));
}

template <class Flag>
int status_bit(int dev) {
  if (!valid_module(dev)) return 0;
  return Flag::is_set(tarnix::reg::Value<regs::Status>{read_reg(dev, regs::kStatus)}) ? 1 : 0;
}
// Writes the flag's bit alone, without reading first: a written one clears, so a read-modify-write
// would also clear every other flag that happened to be pending.
template <class Flag>
void clear_status(int dev) {
  if (!valid_module(dev)) return;
  write_reg(dev, regs::kStatus, kBits<Flag>);
}

// The V1 processor has neither a noise filter nor the high-speed-mode switch.
bool has_filter_and_hsm() {
  // Any processor but the V1 counts as having both, even an unrecognized one. io_CpuID repeats its
  // configuration reads at each call, so this is not a cheap test.
  return io_CpuID() != CPU_QZR2_V1;
}

void set_base(uint32_t base) {
  BaseAddress[0] = base;
  BaseAddress[1] = base + regs::kModuleSpan;
}

}  // namespace

// --- South bridge -------------------------------------------------------------------------
TARNIX_API void i2c_SetBaseAddress(uint32_t base) {
  // Checked before anything is written, so a refused base leaves both the bridge and BaseAddress
  // as they were.
  if (!valid_base(base)) return;
  tarnix::reg::Value<sb::I2cConfig> r = sb::read<sb::I2cConfig>();
  // Bits outside this mask, the old base among them, start again from zero before the new fields
  // go in.
  r = {r.raw & sb::I2cKeptOnBase::kMask};
  r = sb::I2cBaseProgrammed::with_set(r);
  r = sb::I2cBase::with(r, base >> sb::I2cBase::kShift);
  sb::write(r);
  set_base(base);
}

// The reverse of i2c_SetBaseAddress: the library adopts the base the bridge register already holds
// and writes nothing to the hardware. The field is masked but not shifted, so it is a port address
// as it stands.
TARNIX_API uint32_t i2c_SetDefaultBaseAddress(void) {
  uint32_t base = sb::read<sb::I2cConfig>().raw & sb::I2cBase::kMask;
  set_base(base);
  return base;
}

// Both routings change in a single register write, and the other fields keep their values.
TARNIX_API void i2c_SetIRQ(int irq0, int irq1) {
  tarnix::reg::Value<sb::I2cConfig> r = sb::read<sb::I2cConfig>();
  r = sb::I2c0Irq::with(r, static_cast<uint32_t>(irq0));
  r = sb::I2c1Irq::with(r, static_cast<uint32_t>(irq1));
  sb::write(r);
}

namespace tarnix::i2c {
// dev must already be valid, since registers are read before i2c_Reset checks it. The stop and
// reset bits are masked out of the saved values because they are requests: written back, they
// would ask for a stop or another reset.
bool reset_keeping_settings(int dev) {
  uint8_t control = static_cast<uint8_t>(read_reg(dev, regs::kControl) & ~kBits<regs::CtrlStop>);
  uint8_t slave = read_reg(dev, regs::kSlaveAddr);
  uint8_t divisor = read_reg(dev, regs::kClockDiv);  // as stored: d1 - 2 on the V1 processor
  uint8_t clock = read_reg(dev, regs::kClockCtrl);
  uint8_t extended = static_cast<uint8_t>(read_reg(dev, regs::kExtCtrl) & ~kBits<regs::ExtReset>);
  // On failure none of the saved settings is written back.
  if (!i2c_Reset(dev)) return false;
  write_reg(dev, regs::kSlaveAddr, slave);
  // Written raw rather than through i2c_SetCLKREG, which on the V1 would subtract 2 a second time:
  // a divisor of 12 is stored as 10 and would become 8.
  write_reg(dev, regs::kClockDiv, divisor);
  write_reg(dev, regs::kClockCtrl, clock);
  write_reg(dev, regs::kExtCtrl, extended);
  // Control comes last, so interrupts are enabled again only once address and clock are back in
  // place.
  write_reg(dev, regs::kControl, control);
  return true;
}
}  // namespace tarnix::i2c

// --- Module control -----------------------------------------------------------------------
TARNIX_API bool i2c_Reset(int dev) {
  if (!valid_module(dev)) return false;
  set_bits(dev, regs::kExtCtrl, kBits<regs::ExtReset>);
  uint32_t t0 = timer_nowtime();
  // The module drops the bit when its reset is done. Unsigned subtraction keeps the wait right
  // across a timer wrap: from 0xFFFFFFF0 to 0x10 is 32 ms.
  while ((read_reg(dev, regs::kExtCtrl) & kBits<regs::ExtReset>) != 0 &&
         timer_nowtime() - t0 < kResetTimeoutMs) {
  }
  // Read once more, so a module that finished just as the time ran out still counts as reset.
  if ((read_reg(dev, regs::kExtCtrl) & kBits<regs::ExtReset>) != 0) {
    err_SetMsg(kErrModuleNoResponse, "fail to reset I2C module %d", dev);
    return false;
  }
  delay_ms(kResetSettleMs);
  return true;
}

TARNIX_API void i2c_EnableNoiseFilter(int dev) {
  if (!valid_module(dev) || !has_filter_and_hsm()) return;
  // The register bit disables the filter, so enabling means clearing it; the high-speed-mode
  // switch below works the same way.
  clear_bits(dev, regs::kExtCtrl, kBits<regs::ExtFilterDisable>);
}
TARNIX_API void i2c_DisableNoiseFilter(int dev) {
  if (!valid_module(dev) || !has_filter_and_hsm()) return;
  set_bits(dev, regs::kExtCtrl, kBits<regs::ExtFilterDisable>);
}
TARNIX_API void i2c_EnableStandardHSM(int dev) {
  if (!valid_module(dev) || !has_filter_and_hsm()) return;
  clear_bits(dev, regs::kExtCtrl, kBits<regs::ExtHsmDisable>);
}
TARNIX_API void i2c_DisableStandardHSM(int dev) {
  if (!valid_module(dev) || !has_filter_and_hsm()) return;
  set_bits(dev, regs::kExtCtrl, kBits<regs::ExtHsmDisable>);
}

TARNIX_API void i2c_EnableINT(int dev, uint8_t mask) {
  if (!valid_module(dev)) return;
  // The mask is not filtered: any other control bit in it, such as stop or NAK, would be set too.
  set_bits(dev, regs::kControl, mask);
}
TARNIX_API void i2c_DisableINT(int dev, uint8_t mask) {
  if (!valid_module(dev)) return;
  clear_bits(dev, regs::kControl, mask);
}

TARNIX_API void i2c_SetCLKREG(int dev, int fastMode, uint8_t div1, uint8_t div2m1) {
  if (!valid_module(dev)) return;
  // Both divisors are checked before either register is written, so a bad pair leaves the clock
  // unchanged. This only prints a warning; no error is recorded with err_SetMsg.
  if (div1 < kMinDiv1 || div2m1 > kMaxDiv2m1) {
    errmsg("WARNING: %s() receives wrong clk divisors!\n", "i2c_SetCLKREG");
    return;
  }
  // A div1 of 10 is stored as 8 on the V1 and as 10 elsewhere. The minimum above keeps the
  // subtraction from going below zero.
  uint8_t div = io_CpuID() == CPU_QZR2_V1 ? static_cast<uint8_t>(div1 - kDiv1OffsetV1) : div1;
  write_reg(dev, regs::kClockDiv, div);
  // Only the exact value 1 selects fast mode; any other non-zero value leaves the flag clear.
  write_reg(dev, regs::kClockCtrl,
            fastMode == 1 ? static_cast<uint8_t>(div2m1 | kBits<regs::ClockFast>) : div2m1);
}

// --- Status register ------------------------------------------------------------------------
TARNIX_API uint8_t i2c_ReadStatREG(int dev) {
  // The 0 returned for a bad module looks like a status with no flag set; only the recorded error
  // tells them apart.
  if (!valid_module(dev)) return 0;
  return read_reg(dev, regs::kStatus);
}
TARNIX_API void i2c_ClearSTAT(int dev, uint8_t mask) {
  if (!valid_module(dev)) return;
  // One write can clear several flags, one for each bit set in the mask.
  write_reg(dev, regs::kStatus, mask);
}

TARNIX_API int i2c_IsMaster(int dev) {
  return status_bit<regs::StatMaster>(dev);
}
TARNIX_API int i2c_CheckBusBusy(int dev) {
  return status_bit<regs::StatBusBusy>(dev);
}
TARNIX_API int i2cmaster_CheckARLoss(int dev) {
  return status_bit<regs::StatArLoss>(dev);
}
TARNIX_API int i2cmaster_CheckAckErr(int dev) {
  return status_bit<regs::StatAckErr>(dev);
}
TARNIX_API int i2c_CheckTXDone(int dev) {
  return status_bit<regs::StatTxDone>(dev);
}
TARNIX_API int i2c_CheckRXRdy(int dev) {
  return status_bit<regs::StatRxRdy>(dev);
}
TARNIX_API int i2cslave_CheckSlaveWREQ(int dev) {
  return status_bit<regs::StatSlaveWreq>(dev);
}

TARNIX_API void i2cmaster_ClearARLoss(int dev) {
  clear_status<regs::StatArLoss>(dev);
}
TARNIX_API void i2cmaster_ClearAckErr(int dev) {
  clear_status<regs::StatAckErr>(dev);
}
TARNIX_API void i2c_ClearTXDone(int dev) {
  clear_status<regs::StatTxDone>(dev);
}
TARNIX_API void i2c_ClearRXRdy(int dev) {
  clear_status<regs::StatRxRdy>(dev);
}
TARNIX_API void i2cslave_ClearSlaveWREQ(int dev) {
  clear_status<regs::StatSlaveWreq>(dev);
}

// --- Control register bits --------------------------------------------------------------------
TARNIX_API void i2cmaster_SetStopBit(int dev) {
  if (!valid_module(dev)) return;
  set_bits(dev, regs::kControl, kBits<regs::CtrlStop>);
}
TARNIX_API int i2cmaster_CheckStopBit(int dev) {
  if (!valid_module(dev)) return 0;
  return (read_reg(dev, regs::kControl) & kBits<regs::CtrlStop>) != 0 ? 1 : 0;
}
TARNIX_API void i2cslave_EnableACK(int dev) {
  if (!valid_module(dev)) return;
  // The register has only a NAK bit, so acknowledging is its absence.
  clear_bits(dev, regs::kControl, kBits<regs::CtrlNak>);
}
TARNIX_API void i2cslave_EnableNAK(int dev) {
  if (!valid_module(dev)) return;
  set_bits(dev, regs::kControl, kBits<regs::CtrlNak>);
}

// --- Address and data registers -----------------------------------------------------------------
TARNIX_API void i2cmaster_WriteAddrREG(int dev, uint8_t addr, uint8_t rwbit) {
  // Address 0x50 goes out as 0xA0 for a write and 0xA1 for a read. A refused address leaves the
  // register untouched.
  if (!valid_module(dev) || !valid_address(addr)) return;
  // Any non-zero direction is a read: added as it stands, it would address the device
  // one above.
  write_reg(dev, regs::kMasterAddr, static_cast<uint8_t>(addr * 2 + (rwbit != 0 ? 1 : 0)));
}
TARNIX_API void i2cslave_SetAddr(int dev, uint8_t addr) {
  if (!valid_module(dev) || !valid_address(addr)) return;
  // Same shifted layout as the master address, with bit 0 left at zero.
  write_reg(dev, regs::kSlaveAddr, static_cast<uint8_t>(addr * 2));
}
TARNIX_API void i2c_WriteDataREG(int dev, uint8_t value) {
  if (!valid_module(dev)) return;
  write_reg(dev, regs::kData, value);
}
TARNIX_API uint8_t i2c_ReadDataREG(int dev) {
  // 0 is also a possible data byte, so the return value alone does not reveal a bad module.
  if (!valid_module(dev)) return 0;
  return read_reg(dev, regs::kData);
}
