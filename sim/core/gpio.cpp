#include "gpio.h"

#include <string>

namespace tarnix::sim {

Gpio::Gpio(Clock& clock, PortBus& bus) : clock_(clock) {
  for (unsigned p = 0; p < kPorts; ++p) {
    for (unsigned b = 0; b < 8; ++b) {
      pins_[p][b] =
          std::make_unique<Wire>(clock, "gpio" + std::to_string(p) + "." + std::to_string(b));
      driver_[p][b] = pins_[p][b]->add_driver();
    }
  }
  bus.map(kDataBase, kPorts, this);
  bus.map(kDirectionBase, kPorts, this);
}

uint8_t Gpio::levels(unsigned port) const {
  uint8_t v = 0;
  for (unsigned b = 0; b < 8; ++b)
    v = static_cast<uint8_t>(v | (pins_[port][b]->level() ? 1u << b : 0u));
  return v;
}

void Gpio::set_peripheral(unsigned port, unsigned bit, bool owned) {
  auto mask = static_cast<uint8_t>(1u << bit);
  owned_.at(port) = static_cast<uint8_t>(owned ? (owned_[port] | mask) : (owned_[port] & ~mask));
  update_drivers(port);
}

uint8_t Gpio::read8(uint16_t port) {
  if (port >= kDirectionBase) {
    clock_.hold_until(Clock::kForever);
    return dir_[port - kDirectionBase];
  }
  clock_.hold_until(clock_.next_event());
  return levels(port - kDataBase);
}

void Gpio::write8(uint16_t port, uint8_t value) {
  if (port >= kDirectionBase) {
    dir_[port - kDirectionBase] = value;
    update_drivers(port - kDirectionBase);
  } else {
    data_[port - kDataBase] = value;
    update_drivers(port - kDataBase);
  }
}

void Gpio::update_drivers(unsigned port) {
  for (unsigned b = 0; b < 8; ++b) {
    Drive d = Drive::Z;
    bool output = (dir_[port] >> b) & 1;
    if (output && !((owned_[port] >> b) & 1))
      d = ((data_[port] >> b) & 1) ? Drive::High : Drive::Low;
    pins_[port][b]->drive(driver_[port][b], d);
  }
}

}  // namespace tarnix::sim
