// SPDX-License-Identifier: MIT
// A 24C02-style serial EEPROM: 256 bytes behind one 7-bit address.
//
// A write's first byte sets the word pointer; the bytes after it are stored from there,
// the pointer counting up within the 8-byte page (it wraps at the page end, so a ninth
// byte overwrites the first). The stop that ends the write starts the write cycle,
// during which the part does not acknowledge its address. Reads go on from the pointer
// and wrap at the end of the memory.
//
// Where the model differs from the real part:
// - The write cycle lasts exactly 5 ms (the data sheet's maximum).
// - Bytes written are taken only at the stop; a repeated start instead of a stop drops
//   them (the pointer stays set, for the random read that usually follows).
// - No write protect pin, no device select pins: the address is given at attach.
// - Erased cells read 0xFF.
#pragma once

#include <array>
#include <cstdint>
#include <utility>
#include <vector>

#include "clock.h"
#include "i2c_bus.h"

namespace tarnix::sim {

class Eeprom24c02 : public I2cDevice {
 public:
  static constexpr size_t kSize = 256;
  static constexpr Time kWriteCycle = 5 * kMs;

  Eeprom24c02(Clock& clock, uint8_t addr) : clock_(clock), addr_(addr) { cells_.fill(0xFF); }

  uint8_t peek(uint8_t offset) const { return cells_[offset]; }
  void poke(uint8_t offset, uint8_t value) { cells_[offset] = value; }
  // From here on the part times what it hears by the bus it is on (I2cBus::now()).
  void take_time_from(const I2cBus& bus) { bus_ = &bus; }
  bool takes_bus_time() const override { return bus_ != nullptr; }
  bool writing() const { return now() < busy_until_; }

  bool matches(uint8_t addr) const override { return addr == addr_ && !writing(); }
  bool select(uint8_t addr, bool read) override;
  bool write(uint8_t value) override;
  uint8_t read() override { return cells_[pointer_++]; }
  void restart() override { pending_.clear(); }
  void stop() override;

 private:
  Time now() const { return bus_ != nullptr ? bus_->now() : clock_.now(); }

  Clock& clock_;
  const I2cBus* bus_ = nullptr;
  uint8_t addr_;
  std::array<uint8_t, kSize> cells_;
  uint8_t pointer_ = 0;
  bool pointer_next_ = false;
  std::vector<std::pair<uint8_t, uint8_t>> pending_;
  Time busy_until_ = 0;
};

}  // namespace tarnix::sim
