// SPDX-License-Identifier: MIT
// GPIO ports 0 to 4: data registers at ports 0x78..0x7C, direction registers at
// 0x98..0x9C, one byte per port.
//
// A direction bit of 1 makes the pin an output that pushes its data latch bit onto the
// wire; 0 releases it. Reading a data register gives the levels of the wires, outputs
// included, so a driven-high line that a device holds low reads 0. A pin handed to a
// peripheral function (by a bridge register) is not driven by GPIO at all.
// Every pin has a weak pull-up: an unconnected input reads 1.
// A pin's level changes only when the program writes or an event fires (a device or a
// peripheral drives it), so a data read holds until the next event.
//
// The pins mirror their levels into one byte per port, so a data read is one load; a
// write drives only the pins whose own drive it changes (the others' drives would
// repeat what they already do). The bus reads the data and direction registers from
// those bytes itself while no event is due (read_as_bytes); read8 answers the same for
// the accesses it does not take.
#pragma once

#include <array>
#include <memory>
#include <stdexcept>
#include <string>

#include "port_bus.h"
#include "wire.h"

namespace tarnix::sim {

class Gpio : public BytePortDevice {
 public:
  static constexpr unsigned kPorts = 5;
  static constexpr uint16_t kDataBase = 0x78;
  static constexpr uint16_t kDirectionBase = 0x98;

  Gpio(Clock& clock, PortBus& bus);

  Wire& pin(unsigned port, unsigned bit) { return *pins_.at(port).at(bit); }
  uint8_t data_latch(unsigned port) const { return data_.at(port); }
  uint8_t direction(unsigned port) const { return regs_[kDirectionAt + check(port)]; }
  uint8_t levels(unsigned port) const { return regs_[check(port)]; }

  // A pin that belongs to a peripheral function is released by GPIO.
  void set_peripheral(unsigned port, unsigned bit, bool owned);
  bool peripheral(unsigned port, unsigned bit) const { return (owned_.at(port) >> bit) & 1; }

 protected:
  uint8_t read8(uint16_t port) override;
  void write8(uint16_t port, uint8_t value) override;

 private:
  // The registers the bus reads itself, laid out as the ports are: the pins' levels at
  // [0, kPorts), the direction registers at [kDirectionAt, kDirectionAt + kPorts).
  static constexpr unsigned kDirectionAt = kDirectionBase - kDataBase;
  static unsigned check(unsigned port) {
    if (port >= kPorts) throw std::out_of_range("no GPIO port " + std::to_string(port));
    return port;
  }
  uint8_t& dir(unsigned port) { return regs_[kDirectionAt + port]; }

  // Most writes leave every pin's drive as it was (a read-modify-write of the other
  // register, or of pins another module owns): those cost the comparison and no call.
  void update_drivers(unsigned port) {
    auto driving = static_cast<uint8_t>(dir(port) & ~owned_[port]);
    auto high = static_cast<uint8_t>(data_[port] & driving);
    if (driving != driving_[port] || high != high_[port]) drive_changes(port, driving, high);
  }
  void drive_changes(unsigned port, uint8_t driving, uint8_t high);
  void drive_pins(unsigned port, uint8_t driving, uint8_t high);

  Clock& clock_;
  // The levels the wires keep there and the direction registers (declared first: the
  // wires point into it).
  std::array<uint8_t, kDirectionAt + kPorts> regs_{};
  std::array<std::array<std::unique_ptr<Wire>, 8>, kPorts> pins_;
  // GPIO is the first to drive each of its pins: its slot on every pin wire.
  static constexpr int kOwnDriver = 0;
  std::array<uint8_t, kPorts> data_{};
  std::array<uint8_t, kPorts> owned_{};
  // What GPIO drives on each pin now: the pins it pushes or pulls, and which of those
  // go high. A pin outside `driving_` is released (Z).
  std::array<uint8_t, kPorts> driving_{};
  std::array<uint8_t, kPorts> high_{};
};

}  // namespace tarnix::sim
