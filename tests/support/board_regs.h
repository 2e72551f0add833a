// SPDX-License-Identifier: MIT
// The board's fixed registers as the tests know them, written from the board's
// description rather than taken from the library's private headers, so that a test stays
// an independent reading of the board: the GPIO ports and the registers of the bridges'
// configuration space that the library's modules touch.
#pragma once

#include <cstdint>

namespace tarnix::test {

// GPIO ports 0..4: one data and one direction register each.
inline constexpr uint16_t kGpioDataBase = 0x78;
inline constexpr uint16_t kGpioDirBase = 0x98;
inline constexpr uint16_t gpio_data(int port) {
  return static_cast<uint16_t>(kGpioDataBase + port);
}
inline constexpr uint16_t gpio_dir(int port) {
  return static_cast<uint16_t>(kGpioDirBase + port);
}
inline constexpr uint16_t kGpio2Data = gpio_data(2);
inline constexpr uint16_t kGpio2Dir = gpio_dir(2);
inline constexpr uint16_t kGpio3Data = gpio_data(3);
inline constexpr uint16_t kGpio3Dir = gpio_dir(3);

// North bridge: the SPI controller's base.
inline constexpr uint8_t kNbSpiBase = 0x40;

// South bridge.
inline constexpr uint8_t kSbPinFunction = 0xC0;     // bit 0: SPI pins; bit 1: GPIO4 as PWM
inline constexpr uint8_t kSbPwmPinEnable = 0xC8;    // bit n: PWM channel n drives its pin
inline constexpr uint8_t kSbI2cPinFunction = 0xCC;  // bit 1 + module: the module's pins
inline constexpr uint8_t kSbPwmSetting = 0xD0;
inline constexpr uint8_t kSbI2cConfig = 0xD4;  // I2C base and interrupt routing

}  // namespace tarnix::test
