// SPDX-License-Identifier: MIT
// The registers of the south bridge's configuration space that the library's modules
// touch, one definition each, as typed fields (register_field.h): a register is a tag
// type with its index, a field names its register, and read/write go through the I/O
// layer's configuration access. Several modules share a register (0xC0 holds the SPI
// pins' function, the GPIO port 4 pins' PWM function and the ISA bus speed): each
// changes only its own field.
#pragma once

#include <cstdint>

#include "io.h"
#include "register_field.h"

namespace tarnix::sb {

using reg::Field;
using reg::Value;

// 0x08: the south bridge's revision (one byte).
inline constexpr uint8_t kRevision = 0x08;

// 0xC0: pin functions and the ISA bus.
struct PinFunction {
  static constexpr uint8_t kIndex = 0xC0;
};
using SpiPinsToController = Field<PinFunction, 0, 1>;  // SPI pins: the controller's
using Gpio4Pwm = Field<PinFunction, 1, 1>;             // GPIO port 4 pins: PWM channels 24..31
using IsaFast = Field<PinFunction, 17, 1>;

// 0xC8: bit n = the pin of PWM channel n is driven by the channel.
struct PwmPinEnable {
  static constexpr uint8_t kIndex = 0xC8;
};

// 0xCC: bit 1 + module gives an I2C module's two pins of GPIO port 3 the I2C function;
// cleared, they are plain pins of the port.
struct I2cPinFunction {
  static constexpr uint8_t kIndex = 0xCC;
};
using I2c0Pins = Field<I2cPinFunction, 1, 1>;
using I2c1Pins = Field<I2cPinFunction, 2, 1>;

// 0xD0: the PWM setting register.
struct PwmSetting {
  static constexpr uint8_t kIndex = 0xD0;
};
using PwmBase = Field<PwmSetting, 9, 7>;
using PwmIrq = Field<PwmSetting, 16, 4>;
using PwmDecode = Field<PwmSetting, 23, 1>;
using PwmClock = Field<PwmSetting, 24, 1>;
using PwmKeptOnBase = Field<PwmSetting, 16, 16>;  // what setting a base keeps

// 0xD4: the I2C modules' base and interrupt routing.
struct I2cConfig {
  static constexpr uint8_t kIndex = 0xD4;
};
using I2cBase = Field<I2cConfig, 4, 12>;  // module 0's base, 16-byte aligned
using I2c0Irq = Field<I2cConfig, 16, 4>;
using I2c1Irq = Field<I2cConfig, 20, 4>;
using I2cKeptOnBase = Field<I2cConfig, 16, 15>;  // bits 16-30: what setting a base keeps
using I2cBaseProgrammed = Field<I2cConfig, 31, 1>;

template <class Reg>
inline Value<Reg> read() {
  return {read_sb_reg(Reg::kIndex)};
}
template <class Reg>
inline void write(Value<Reg> v) {
  write_sb_reg(Reg::kIndex, v.raw);
}

}  // namespace tarnix::sb
