// SPDX-License-Identifier: MIT
// A tap of another model on GPIO port 3's data register: it counts the reads it sees and
// passes every access on to what was mapped there before it, as a bit-banged master's
// tap does. For tests of the buses' own taps meeting a foreign one.
#pragma once

#include <cstdint>

#include "board.h"

namespace tarnix::test {

class ForeignPort3Tap : public sim::PortDevice {
 public:
  static constexpr uint16_t kPort3Data = sim::Gpio::kDataBase + 3;
  uint32_t port_read(uint16_t port, unsigned width) override {
    ++reads;
    return under->port_read(port, width);
  }
  void port_write(uint16_t port, unsigned width, uint32_t value) override {
    under->port_write(port, width, value);
  }
  void put_on(sim::PortBus& ports) {
    under = ports.device_at(kPort3Data);
    ports.map(kPort3Data, 1, this);
  }
  sim::PortDevice* under = nullptr;
  int reads = 0;
};

}  // namespace tarnix::test
