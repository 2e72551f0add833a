// SPDX-License-Identifier: MIT
// SRF08 / SRF10 ultrasonic range finder on an I2C bus.
//
// Registers: 0 command (write) / software revision (read); 1 maximum gain (write) /
// light sensor (SRF08) or 0x80 (SRF10) (read); 2 range (write) / first echo high byte
// (read); 3 first echo low byte; SRF08 only: 4-35 echoes 2 to 17. Only 0, 1 and 2 take
// writes. The first byte of a write sets the register pointer; reads and further writes
// go on from it, one register per byte.
//
// Commands 0x50, 0x51 and 0x52 start a ranging with the result in inches, centimetres or
// microseconds of flight time. The ranging lasts 65 ms x (range + 1) / 256 (65 ms with
// the default range of 255); meanwhile the device answers nothing on the bus, not even
// its address, so a master that ignores the missing acknowledge reads 0xFF.
//
// Where the model differs from the real part:
// - The scene is one object at a distance (0 = nothing): the first echo is its distance
//   when it lies within (range + 1) x 43 mm, else 0; echoes 2 to 17 always read 0.
// - The distance is taken when the command arrives. Results are rounded to the nearest
//   unit: inches = mm / 25.4, cm = mm / 10, us = 2 x mm / 343 m/s.
// - The gain register is stored only. The light sensor always reads 0x32, the software
//   revision 11 (SRF08) or 5 (SRF10).
// - The artificial-neural-network modes (0x53-0x55) and the address change sequence
//   (0xA0, 0xAA, 0xA5) are refused: the byte is acknowledged and ignored.
// - General call (address 0): takes writes like its own address; a read of it is not
//   acknowledged.
// - Reads past the last register give 0 and the pointer stops at 255.
#pragma once

#include <cstdint>

#include "clock.h"
#include "i2c_bus.h"

namespace tarnix::sim {

class Srf08 : public I2cDevice {
 public:
  enum class Model : uint8_t { Srf08, Srf10 };
  static constexpr uint8_t kDefaultGain = 31;
  static constexpr uint8_t kDefaultRange = 255;

  Srf08(Clock& clock, uint8_t addr, Model model) : clock_(clock), addr_(addr), model_(model) {}

  // From here on the ranger times what it hears by the bus it is on (I2cBus::now()).
  void take_time_from(const I2cBus& bus) { bus_ = &bus; }
  bool takes_bus_time() const override { return bus_ != nullptr; }

  void set_distance(uint32_t mm) { distance_mm_ = mm; }
  bool ranging() const { return now() < busy_until_; }
  uint16_t result() const { return result_; }
  uint8_t range() const { return range_; }
  uint8_t gain() const { return gain_; }
  Time ranging_time() const;

  bool matches(uint8_t addr) const override;
  bool select(uint8_t addr, bool read) override;
  bool write(uint8_t value) override;
  uint8_t read() override;

 private:
  void write_register(uint8_t reg, uint8_t value);
  uint8_t register_value(uint8_t reg) const;
  void start_ranging(uint8_t command);
  Time now() const { return bus_ != nullptr ? bus_->now() : clock_.now(); }

  Clock& clock_;
  const I2cBus* bus_ = nullptr;
  uint8_t addr_;
  Model model_;
  uint32_t distance_mm_ = 0;
  uint8_t pointer_ = 0;
  bool pointer_next_ = false;  // the next byte written sets the pointer
  uint8_t gain_ = kDefaultGain;
  uint8_t range_ = kDefaultRange;
  uint16_t result_ = 0;
  Time busy_until_ = 0;
};

}  // namespace tarnix::sim
