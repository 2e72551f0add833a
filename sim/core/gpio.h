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
// repeat what they already do).
#pragma once

#include <array>
#include <memory>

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
  uint8_t direction(unsigned port) const { return dir_.at(port); }
  uint8_t levels(unsigned port) const { return levels_.at(port); }

  // A pin that belongs to a peripheral function is released by GPIO.
  void set_peripheral(unsigned port, unsigned bit, bool owned);
  bool peripheral(unsigned port, unsigned bit) const { return (owned_.at(port) >> bit) & 1; }

 protected:
  uint8_t read8(uint16_t port) override;
  void write8(uint16_t port, uint8_t value) override;

 private:
  void update_drivers(unsigned port);

  Clock& clock_;
  // The pins' levels, kept by the wires (declared first: the wires point into it).
  std::array<uint8_t, kPorts> levels_{};
  std::array<std::array<std::unique_ptr<Wire>, 8>, kPorts> pins_;
  std::array<std::array<int, 8>, kPorts> driver_{};
  std::array<uint8_t, kPorts> data_{};
  std::array<uint8_t, kPorts> dir_{};
  std::array<uint8_t, kPorts> owned_{};
  // What GPIO drives on each pin now: the pins it pushes or pulls, and which of those
  // go high. A pin outside `driving_` is released (Z).
  std::array<uint8_t, kPorts> driving_{};
  std::array<uint8_t, kPorts> high_{};
};

}  // namespace tarnix::sim
