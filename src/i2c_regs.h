// SPDX-License-Identifier: MIT
// The I2C controller as the library sees it: the register block of one module, the
// fields of its registers (typed, register_field.h) and the two pins of GPIO port 3 each
// module owns. The service (i2c.cpp), its bit-banged algorithm and the register layer
// (i2cdx.cpp) take every name from here. The south bridge's I2C registers (the pins'
// function, the base and the interrupt routing) are in south_bridge.h.
#pragma once

#include <cstdint>

#include "register_field.h"

namespace tarnix::i2c::regs {

using reg::Field;
using reg::Value;

// Offsets of one module's registers from its base; module 1's block follows module 0's.
inline constexpr uint16_t kControl = 0;
inline constexpr uint16_t kStatus = 1;
inline constexpr uint16_t kSlaveAddr = 2;
inline constexpr uint16_t kMasterAddr = 3;
inline constexpr uint16_t kData = 4;
inline constexpr uint16_t kClockDiv = 5;
inline constexpr uint16_t kClockCtrl = 6;
inline constexpr uint16_t kExtCtrl = 7;
inline constexpr uint32_t kModuleSpan = 8;

struct Control {};
struct Status {};
struct ClockCtrl {};
struct ExtCtrl {};

// Control register: acknowledge (cleared) or NAK the next byte received, the stop
// request, and the interrupt enables of the status flags.
using CtrlNak = Field<Control, 0, 1>;
using CtrlStop = Field<Control, 1, 1>;
using CtrlInterrupts = Field<Control, 2, 6>;

// Status register. Bits 2-7 are flags, each cleared by writing 1 to it.
using StatMaster = Field<Status, 0, 1>;
using StatBusBusy = Field<Status, 1, 1>;
using StatSlaveEnd = Field<Status, 2, 1>;
using StatArLoss = Field<Status, 3, 1>;
using StatAckErr = Field<Status, 4, 1>;
using StatTxDone = Field<Status, 5, 1>;
using StatRxRdy = Field<Status, 6, 1>;
using StatSlaveWreq = Field<Status, 7, 1>;
using StatFlags = Field<Status, 2, 6>;

// Clock control: the second divisor (minus one) in bits 0-6, fast mode in bit 7.
using ClockFast = Field<ClockCtrl, 7, 1>;

// Extended control.
using ExtHsmDisable = Field<ExtCtrl, 4, 1>;
using ExtFilterDisable = Field<ExtCtrl, 5, 1>;
using ExtReset = Field<ExtCtrl, 7, 1>;

// A field of these byte-wide registers as the byte that holds it.
template <class F>
inline constexpr uint8_t kBits = static_cast<uint8_t>(F::kMask);

// Module `dev` owns GPIO port 3 bit 4 + 2 * dev (SCL) and the bit above it (SDA).
inline constexpr int kFirstSclBit = 4;
inline constexpr int kPinsPerModule = 2;
constexpr uint8_t scl_bit(int dev) {
  return static_cast<uint8_t>(1u << (kFirstSclBit + kPinsPerModule * dev));
}
constexpr uint8_t sda_bit(int dev) {
  return static_cast<uint8_t>(scl_bit(dev) << 1);
}
constexpr uint8_t pin_mask(int dev) {
  return static_cast<uint8_t>(scl_bit(dev) | sda_bit(dev));
}

}  // namespace tarnix::i2c::regs
