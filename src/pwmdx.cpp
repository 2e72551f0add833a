// SPDX-License-Identifier: MIT
// PWM register layer: the setting register in the south bridge, the shared interrupt,
// flag and sync registers, the three registers of each channel, and the pin switch
// between PWM output and GPIO, with GPIO port 4's PWM function switched on by the first
// enabled pin of channels 24..31 and back off after the last.
#include "pwmdx.h"

#include <cstdint>

#include "common.h"
#include "export.h"
#include "io.h"
#include "io_state.h"
#include "pwmdx_state.h"
#include "register_field.h"
#include "south_bridge.h"

namespace tarnix::pwmdx {
uint32_t BaseAddress = 0xFE00;
int GPIO4_FUNC = 0;
uint32_t old_GPIO4PWM = 0;

void reset_state() {
  BaseAddress = 0xFE00;
  GPIO4_FUNC = 0;
  old_GPIO4PWM = 0;
}
}  // namespace tarnix::pwmdx

using tarnix::pwmdx::BaseAddress;
using tarnix::pwmdx::GPIO4_FUNC;
using tarnix::pwmdx::kChannels;
using tarnix::pwmdx::old_GPIO4PWM;
using tarnix::reg::Field;
using tarnix::reg::Value;

namespace {

// --- South-bridge registers --------------------------------------------------------------
// Their one definition is south_bridge.h; here under the names this layer speaks of.
using PinFunctionReg = tarnix::sb::PinFunction;  // 0xC0, of which GPIO port 4's PWM bit
using tarnix::sb::Gpio4Pwm;
using SettingReg = tarnix::sb::PwmSetting;  // 0xD0
using SettingBase = tarnix::sb::PwmBase;
using SettingIrq = tarnix::sb::PwmIrq;
using SettingDecode = tarnix::sb::PwmDecode;
using SettingClock = tarnix::sb::PwmClock;
using SettingKeptOnBase = tarnix::sb::PwmKeptOnBase;
constexpr uint8_t kSbPinEnable = tarnix::sb::PwmPinEnable::kIndex;  // 0xC8

template <class Reg>
Value<Reg> read_sb() {
  return tarnix::sb::read<Reg>();
}
template <class Reg>
void write_sb(Value<Reg> v) {
  tarnix::sb::write(v);
}

// --- Channel register block ----------------------------------------------------------------
constexpr uint16_t kRegInterrupt = 0x00;
constexpr uint16_t kRegFlag = 0x04;
constexpr uint16_t kRegSync = 0x08;
constexpr uint16_t kRegLowOf0 = 0x0C;
constexpr uint16_t kRegHighOf0 = 0x10;
constexpr uint16_t kRegCtrlOf0 = 0x14;
// Three 4-byte registers per channel: low, high, control. The control register of channel 31 is at
// 0x14 + 31 * 12 = 0x188, the last one in the block.
constexpr uint16_t kChannelStride = 12;

// 12 bytes of shared registers and 32 channels of 12 bytes: 0x0C + 0x180 = 0x18C.
constexpr uint32_t kBlockSpan = 0x18C;  // the channel block: offsets 0x000..0x18B
constexpr int kErrBadBase = 313;

// Only a tag for the fields below. It has no kIndex because the control registers are reached
// through I/O ports, not through read_sb and write_sb.
struct CtrlReg {};
using CtrlEnable = Field<CtrlReg, 31, 1>;
using CtrlCountingMode = Field<CtrlReg, 30, 1>;
using CtrlWaveform = Field<CtrlReg, 29, 1>;
using CtrlPulseCount = Field<CtrlReg, 0, 28>;

constexpr int kFirstPort4Channel = 24;
constexpr uint32_t kPort4Channels = 0xFF000000u;

// Must come before bit() and channel_port(): a shift by a negative count or by 32 is undefined,
// and a channel out of range would address ports outside the block.
bool valid(int channel) {
  return channel >= 0 && channel < kChannels;
}
uint32_t bit(int channel) {
  return 1u << channel;
}

// The sum fits 16 bits for a base that valid_base accepts: the highest, 0xFE00, ends at 0xFF8B.
uint16_t port(uint16_t offset) {
  return static_cast<uint16_t>(BaseAddress + offset);
}
uint16_t channel_port(uint16_t first, int channel) {
  return port(static_cast<uint16_t>(first + kChannelStride * channel));
}

uint32_t read_block(uint16_t offset) {
  return io_inpdw(port(offset));
}
void write_block(uint16_t offset, uint32_t value) {
  io_outpdw(port(offset), value);
}
// Not for the flag register: writing back flags that read as 1 would clear them.
// pwmdx_ClearMultiFLAG builds its own value for that reason.
void set_block_bits(uint16_t offset, uint32_t bits) {
  write_block(offset, read_block(offset) | bits);
}
void clear_block_bits(uint16_t offset, uint32_t bits) {
  write_block(offset, read_block(offset) & ~bits);
}

Value<CtrlReg> read_ctrl(int channel) {
  return {io_inpdw(channel_port(kRegCtrlOf0, channel))};
}
void write_ctrl(int channel, Value<CtrlReg> v) {
  io_outpdw(channel_port(kRegCtrlOf0, channel), v.raw);
}

uint32_t read_pin_enable() {
  return read_sb_reg(kSbPinEnable);
}
void write_pin_enable(uint32_t v) {
  write_sb_reg(kSbPinEnable, v);
}

void enable_GPIO4PWM() {
  if (GPIO4_FUNC != 0) return;
  Value<PinFunctionReg> r = read_sb<PinFunctionReg>();
  write_sb(Gpio4Pwm::with_set(r));
  // r is the value read before the switch, so this keeps the setting that restore_GPIO4PWM has to
  // bring back.
  old_GPIO4PWM = r.raw & Gpio4Pwm::kMask;
  GPIO4_FUNC = 1;
}

void restore_GPIO4PWM() {
  if (GPIO4_FUNC != 1) return;
  // The register is read again, so changes made to its other bits since the enable survive. With
  // the field cleared, adding the saved 0 or 2 cannot carry; a bit that was already on before the
  // first enable stays on.
  Value<PinFunctionReg> r = Gpio4Pwm::cleared(read_sb<PinFunctionReg>());
  write_sb(Value<PinFunctionReg>{r.raw + old_GPIO4PWM});
  GPIO4_FUNC = 0;
}

// Ports the channel block must leave alone: the board's fixed devices and the blocks
// of its other controllers at the places the library gives them. A block over any of
// them would have every channel write land in another device's registers (the
// configuration ports are checked apart, as for every block of the library).
struct PortRange {
  uint16_t first, last;
};
constexpr PortRange kTakenPorts[] = {
    {0x0020, 0x0021},  // interrupt controller 1
    {0x0040, 0x0043},  // timer
    {0x0060, 0x0060},  // keyboard controller, data
    {0x0064, 0x0064},  // keyboard controller, status and command
    {0x0070, 0x0071},  // CMOS
    {0x0078, 0x007C},  // GPIO ports 0..4, data
    {0x0098, 0x009C},  // GPIO ports 0..4, direction
    {0x00A0, 0x00A1},  // interrupt controller 2
    {0x02E8, 0x02EF},  // COM4
    {0x02F8, 0x02FF},  // COM2
    {0x03E8, 0x03EF},  // COM3
    {0x03F8, 0x03FF},  // COM1
    {0xFB00, 0xFB0F},  // I2C modules 0 and 1
    {0xFC00, 0xFC0F},  // SPI controller
};

bool covers_taken_ports(uint32_t first, uint32_t last) {
  for (const PortRange& r : kTakenPorts)
    if (first <= r.last && last >= r.first) return true;
  return false;
}

}  // namespace

namespace tarnix::pwmdx {
bool valid_base(uint32_t base) {
  uint64_t last = uint64_t{base} + kBlockSpan - 1;
  bool field_holds_it = (base & ~SettingBase::kMask) == 0;
  if (field_holds_it && !tarnix::io::covers_config_ports(base, static_cast<uint32_t>(last)) &&
      !covers_taken_ports(base, static_cast<uint32_t>(last)))
    return true;
  err_SetMsg(kErrBadBase, "invalid PWM base address 0x%lX", static_cast<unsigned long>(base));
  return false;
}
}  // namespace tarnix::pwmdx

// --- PWM setting register ----------------------------------------------------------------------
// A base the block cannot use leaves the register and the base as they were.
TARNIX_API void pwm_SetBaseAddress(uint32_t base) {
  if (!tarnix::pwmdx::valid_base(base)) return;
  Value<SettingReg> r = read_sb<SettingReg>();
  // Keeps the upper half, with the interrupt and clock fields, and zeroes bits 0 to 15, so no part
  // of the old base is left.
  r = {r.raw & SettingKeptOnBase::kMask};
  r = SettingDecode::with_set(r);
  // The field takes its value unshifted: 0xFE00 >> 9 is 0x7F.
  r = SettingBase::with(r, base >> SettingBase::kShift);
  write_sb(r);
  BaseAddress = base;
}

TARNIX_API uint32_t pwm_SetDefaultBaseAddress(void) {
  Value<SettingReg> r = read_sb<SettingReg>();
  // With decoding off the register's base is not in use: BaseAddress stays as it is, and the 0
  // tells pwm_Init2 to set its fallback base.
  if (!SettingDecode::is_set(r)) return 0;
  BaseAddress = r.raw & SettingBase::kMask;
  return BaseAddress;
}

// Changes the hardware clock only. PWM_clockFactor does not follow, so code that sets pulses in
// microseconds should go through pwm_SetBaseClock, which changes both.
TARNIX_API void pwm_SelectClock(int clock) {
  write_sb(SettingClock::with(read_sb<SettingReg>(), static_cast<uint32_t>(clock)));
}

TARNIX_API void pwm_SetIRQ(int irq) {
  write_sb(SettingIrq::with(read_sb<SettingReg>(), static_cast<uint32_t>(irq)));
}

TARNIX_API void pwm_SetPWMSettingREG(uint32_t value) {
  // Only the base field is checked; the other bits are written as given. 0x0180FE00, for example,
  // means base 0xFE00 with the decode and clock bits set.
  if (!tarnix::pwmdx::valid_base(value & SettingBase::kMask)) return;
  write_sb(Value<SettingReg>{value});
  BaseAddress = value & SettingBase::kMask;
}

TARNIX_API uint32_t pwm_ReadPWMSettingREG(void) {
  return read_sb<SettingReg>().raw;
}

// --- Shared registers -----------------------------------------------------------------------
TARNIX_API void pwm_SetINTREG(uint32_t value) {
  // Replaces the bits of all channels at once; pwmdx_EnableINT and its relatives change only the
  // chosen ones.
  write_block(kRegInterrupt, value);
}
TARNIX_API uint32_t pwm_ReadINTREG(void) {
  return read_block(kRegInterrupt);
}
TARNIX_API void pwm_SetSyncREG(uint32_t value) {
  write_block(kRegSync, value);
}
TARNIX_API uint32_t pwm_ReadSyncREG(void) {
  return read_block(kRegSync);
}

// --- Pin function ---------------------------------------------------------------------------
TARNIX_API void pwmdx_EnablePin(int channel) {
  if (!valid(channel)) return;
  // Channels 24 to 31 need port 4 handed over as well as their own enable bit; the handover comes
  // first.
  if (channel >= kFirstPort4Channel) enable_GPIO4PWM();
  write_pin_enable(read_pin_enable() | bit(channel));
}

TARNIX_API void pwmdx_DisablePin(int channel) {
  if (!valid(channel)) return;
  uint32_t v = read_pin_enable() & ~bit(channel);
  write_pin_enable(v);
  // Port 4 goes back only after its last PWM pin. With pins 24 and 25 on, disabling 24 leaves
  // 0x02000000 and the port stays; disabling 25 then leaves 0 and restores it.
  if (channel >= kFirstPort4Channel && (v & kPort4Channels) == 0) restore_GPIO4PWM();
}

TARNIX_API void pwmdx_EnableMultiPin(uint32_t mask) {
  if ((mask & kPort4Channels) != 0) enable_GPIO4PWM();
  write_pin_enable(read_pin_enable() | mask);
}

TARNIX_API void pwmdx_DisableMultiPin(uint32_t mask) {
  uint32_t v = read_pin_enable() & ~mask;
  write_pin_enable(v);
  // The first test keeps a mask of lower channels from touching port 4. If this layer never
  // switched the port, the restore does nothing.
  if ((mask & kPort4Channels) != 0 && (v & kPort4Channels) == 0) restore_GPIO4PWM();
}

// --- Sync and interrupt enable ----------------------------------------------------------------
TARNIX_API void pwmdx_Lock(int channel) {
  if (valid(channel)) set_block_bits(kRegSync, bit(channel));
}
TARNIX_API void pwmdx_Unlock(int channel) {
  if (valid(channel)) clear_block_bits(kRegSync, bit(channel));
}
TARNIX_API void pwmdx_LockMulti(uint32_t mask) {
  set_block_bits(kRegSync, mask);
}
TARNIX_API void pwmdx_UnlockMulti(uint32_t mask) {
  clear_block_bits(kRegSync, mask);
}
TARNIX_API void pwmdx_EnableINT(int channel) {
  if (valid(channel)) set_block_bits(kRegInterrupt, bit(channel));
}
TARNIX_API void pwmdx_DisableINT(int channel) {
  if (valid(channel)) clear_block_bits(kRegInterrupt, bit(channel));
}
TARNIX_API void pwmdx_EnableMultiINT(uint32_t mask) {
  set_block_bits(kRegInterrupt, mask);
}
TARNIX_API void pwmdx_DisableMultiINT(uint32_t mask) {
  clear_block_bits(kRegInterrupt, mask);
}

// --- Interrupt flags ---------------------------------------------------------------------------
TARNIX_API void pwmdx_ClearMultiFLAG(uint32_t mask) {
  // A flag clears when written with 1: the set flags outside mask must receive 0.
  write_block(kRegFlag, ~read_block(kRegFlag) | mask);
}
TARNIX_API uint32_t pwmdx_ReadMultiFLAG(uint32_t mask) {
  return read_block(kRegFlag) & mask;
}

// --- Channel control --------------------------------------------------------------------------
bool tarnix::pwmdx::channel_enabled(int channel) {
  // The range check short-circuits, so an invalid channel reads no port and counts as not enabled.
  return valid(channel) && CtrlEnable::is_set(read_ctrl(channel));
}

TARNIX_API void pwmdx_EnablePWM(int channel) {
  if (valid(channel)) write_ctrl(channel, CtrlEnable::with_set(read_ctrl(channel)));
}
TARNIX_API void pwmdx_DisablePWM(int channel) {
  if (valid(channel)) write_ctrl(channel, CtrlEnable::cleared(read_ctrl(channel)));
}
TARNIX_API void pwmdx_EnableMultiPWM(uint32_t mask) {
  // Each channel has its own control register, so the channels are switched one after another,
  // lowest first, not in a single write.
  for (int n = 0; n < kChannels; ++n)
    if ((mask & bit(n)) != 0) pwmdx_EnablePWM(n);
}
TARNIX_API void pwmdx_DisableMultiPWM(uint32_t mask) {
  for (int n = 0; n < kChannels; ++n)
    if ((mask & bit(n)) != 0) pwmdx_DisablePWM(n);
}

// Mode and waveform are added, not masked: a value other than 0 or 1 lands in the bits
// above the field exactly as given.
TARNIX_API void pwmdx_SetCountingMode(int channel, uint32_t mode) {
  if (!valid(channel)) return;
  // Clearing the bit first makes the addition below act as a plain set: mode 1 adds 0x40000000 and
  // leaves enable, waveform and count alone.
  Value<CtrlReg> v = CtrlCountingMode::cleared(read_ctrl(channel));
  write_ctrl(channel, {v.raw + (mode << CtrlCountingMode::kShift)});
}
TARNIX_API int pwmdx_ReadCountingMode(int channel) {
  // 0 is also a real mode, so this result does not reveal a bad channel; pwm_ReadCountingMode
  // reports that with -1 and error 310.
  if (!valid(channel)) return 0;
  return static_cast<int>(CtrlCountingMode::get(read_ctrl(channel)));
}
TARNIX_API void pwmdx_SetWaveform(int channel, uint32_t waveform) {
  if (!valid(channel)) return;
  Value<CtrlReg> v = CtrlWaveform::cleared(read_ctrl(channel));
  write_ctrl(channel, {v.raw + (waveform << CtrlWaveform::kShift)});
}
TARNIX_API void pwmdx_SetPulseCount(int channel, uint32_t count) {
  // The count shares its register with enable, mode and waveform, hence the read first. The field
  // is 28 bits wide, so the largest count is 0x0FFFFFFF.
  if (valid(channel)) write_ctrl(channel, CtrlPulseCount::with(read_ctrl(channel), count));
}
TARNIX_API uint32_t pwmdx_ReadPulseCount(int channel) {
  if (!valid(channel)) return 0;
  return CtrlPulseCount::get(read_ctrl(channel));
}
TARNIX_API void pwmdx_SetCtrlREG(int channel, uint32_t value) {
  // Overwrites the whole register, enable bit included: 0x80000000 enables the channel with mode,
  // waveform and count all 0.
  if (valid(channel)) write_ctrl(channel, {value});
}
TARNIX_API uint32_t pwmdx_ReadCtrlREG(int channel) {
  return valid(channel) ? read_ctrl(channel).raw : 0;
}

// --- High and low times -------------------------------------------------------------------------
TARNIX_API void pwmdx_SetHREG(int channel, uint32_t value) {
  // The value is in clock ticks, not microseconds. A 1500 us pulse in a 20000 us period at 50
  // ticks per microsecond arrives here as 75000, and as 925000 in pwmdx_SetLREG.
  if (valid(channel)) io_outpdw(channel_port(kRegHighOf0, channel), value);
}
TARNIX_API uint32_t pwmdx_ReadHREG(int channel) {
  return valid(channel) ? io_inpdw(channel_port(kRegHighOf0, channel)) : 0;
}
TARNIX_API void pwmdx_SetLREG(int channel, uint32_t value) {
  // Holds the low time, not the period: callers subtract the high time first.
  if (valid(channel)) io_outpdw(channel_port(kRegLowOf0, channel), value);
}
TARNIX_API uint32_t pwmdx_ReadLREG(int channel) {
  return valid(channel) ? io_inpdw(channel_port(kRegLowOf0, channel)) : 0;
}
