#include "gpio.h"

#include <bit>
#include <string>

namespace tarnix::sim {

Gpio::Gpio(Clock& clock, PortBus& bus) : clock_(clock) {
  for (unsigned p = 0; p < kPorts; ++p) {
    for (unsigned b = 0; b < 8; ++b) {
      pins_[p][b] =
          std::make_unique<Wire>(clock, "gpio" + std::to_string(p) + "." + std::to_string(b));
      driver_[p][b] = pins_[p][b]->add_driver();
      pins_[p][b]->mirror_to(&levels_[p], static_cast<uint8_t>(1u << b));
    }
  }
  bus.map(kDataBase, kPorts, this);
  bus.map(kDirectionBase, kPorts, this);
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
  return levels_[port - kDataBase];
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

// Pins are driven lowest bit first. The wanted drive is worked out again after each
// pin, since a model that hears the change may write the port itself.
void Gpio::update_drivers(unsigned port) {
  for (;;) {
    auto driving = static_cast<uint8_t>(dir_[port] & ~owned_[port]);
    auto high = static_cast<uint8_t>(data_[port] & driving);
    unsigned changed = static_cast<unsigned>((driving ^ driving_[port]) | (high ^ high_[port]));
    if (changed == 0) return;
    auto b = static_cast<unsigned>(std::countr_zero(changed));
    auto mask = static_cast<uint8_t>(1u << b);
    driving_[port] = static_cast<uint8_t>((driving_[port] & ~mask) | (driving & mask));
    high_[port] = static_cast<uint8_t>((high_[port] & ~mask) | (high & mask));
    Drive d = !(driving & mask) ? Drive::Z : ((high & mask) ? Drive::High : Drive::Low);
    pins_[port][b]->drive(driver_[port][b], d);
  }
}

}  // namespace tarnix::sim
