// SPDX-License-Identifier: MIT
#include "srf08.h"

#include <algorithm>

namespace tarnix::sim {

namespace {
// Serves the ranger's register file over I2C. A write transaction loads the register pointer and
// then stores bytes through it, and a read continues from wherever the pointer was left. A ranging
// command computes its result at once and sets a busy deadline, and until that deadline the device
// matches no address, which hides the result from the bus.
constexpr uint8_t kCommandRegister = 0;
constexpr uint8_t kGainRegister = 1;
constexpr uint8_t kRangeRegister = 2;
constexpr uint8_t kEchoLowRegister = 3;
constexpr uint8_t kSrf08Registers = 36;  // 0-3 and echoes 2 to 17
constexpr uint8_t kSrf10Registers = 4;
constexpr uint8_t kGeneralCall = 0;

constexpr uint8_t kRangeInches = 0x50;
constexpr uint8_t kRangeCentimetres = 0x51;
constexpr uint8_t kRangeMicroseconds = 0x52;

constexpr uint8_t kSrf08Revision = 11;
constexpr uint8_t kSrf10Revision = 5;
constexpr uint8_t kLightLevel = 0x32;
constexpr uint8_t kSrf10UnusedRegister = 0x80;

// Range register r gives a maximum range of (r + 1) x 43 mm; the full range of 255
// takes 65 ms to listen out.
constexpr uint32_t kRangeStepMm = 43;
constexpr Time kFullRangingTime = 65 * kMs;
constexpr uint32_t kRangeSteps = 256;
// Sound at 343 m/s, out and back: 2 x mm / 0.343 us.
constexpr uint64_t kSoundMmPerMs = 343;
constexpr uint32_t kTenthMmPerInch = 254;
constexpr uint32_t kMmPerCm = 10;
constexpr uint32_t kMaxResult = 0xFFFF;
}  // namespace

Time Srf08::ranging_time() const {
  return kFullRangingTime * (range_ + 1u) / kRangeSteps;
}

bool Srf08::matches(uint8_t addr) const {
  return !ranging() && (addr == addr_ || addr == kGeneralCall);
}

// A read leaves the pointer alone, so a master first writes the register number, then selects
// again to read.
bool Srf08::select(uint8_t addr, bool read) {
  if (read && addr == kGeneralCall) return false;
  pointer_next_ = !read;
  return true;
}

bool Srf08::write(uint8_t value) {
  // Needed besides matches(): a command byte starts the ranging in mid-transaction, so the bytes
  // after it are refused here.
  if (ranging()) return false;  // silent until the echo is in
  if (pointer_next_) {
    pointer_ = value;
    pointer_next_ = false;
    return true;
  }
  write_register(pointer_, value);
  // Stopping at 255 keeps a long write from wrapping round to the command register.
  if (pointer_ != UINT8_MAX) ++pointer_;
  return true;
}

uint8_t Srf08::read() {
  uint8_t v = register_value(pointer_);
  if (pointer_ != UINT8_MAX) ++pointer_;
  return v;
}

void Srf08::write_register(uint8_t reg, uint8_t value) {
  switch (reg) {
    case kCommandRegister:
      start_ranging(value);
      break;
    case kGainRegister:
      gain_ = value;
      break;
    case kRangeRegister:
      range_ = value;
      break;
    default:
      break;  // read-only
  }
}

uint8_t Srf08::register_value(uint8_t reg) const {
  uint8_t count = model_ == Model::Srf08 ? kSrf08Registers : kSrf10Registers;
  if (reg >= count) return 0;
  switch (reg) {
    case kCommandRegister:
      return model_ == Model::Srf08 ? kSrf08Revision : kSrf10Revision;
    case kGainRegister:
      return model_ == Model::Srf08 ? kLightLevel : kSrf10UnusedRegister;
    case kRangeRegister:
      // High byte first, so 1000 (0x03E8) reads as 0x03, then 0xE8.
      return static_cast<uint8_t>(result_ >> 8);
    case kEchoLowRegister:
      return static_cast<uint8_t>(result_ & 0xFF);
    default:
      return 0;  // no second object in the scene
  }
}

void Srf08::start_ranging(uint8_t command) {
  if (command != kRangeInches && command != kRangeCentimetres && command != kRangeMicroseconds)
    return;
  uint32_t max_mm = (range_ + 1u) * kRangeStepMm;
  uint64_t mm = distance_mm_;
  uint64_t r = 0;
  // Nothing in range leaves the result 0, but the device still stays busy for the full time.
  if (mm != 0 && mm <= max_mm) {
    switch (command) {
      case kRangeInches:
        r = (mm * 10 + kTenthMmPerInch / 2) / kTenthMmPerInch;
        break;
      case kRangeCentimetres:
        r = (mm + kMmPerCm / 2) / kMmPerCm;
        break;
      default:
        // Half the divisor is added to round: 1000 mm gives 2000171 / 343 = 5831 us.
        r = (2 * mm * 1000 + kSoundMmPerMs / 2) / kSoundMmPerMs;
        break;
    }
  }
  // The farthest echo in range, 11008 mm, gives 64187 us, which still fits 16 bits.
  result_ = static_cast<uint16_t>(std::min<uint64_t>(r, kMaxResult));
  busy_until_ = now() + ranging_time();
}

}  // namespace tarnix::sim
