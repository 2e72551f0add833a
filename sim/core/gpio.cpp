// SPDX-License-Identifier: MIT
#include "gpio.h"

#include <bit>
#include <stdexcept>
#include <string>

namespace tarnix::sim {

namespace {
// Z, Low and High are 0, 1 and 2: a driven pin counts 1, and 1 more if it goes high.
static_assert(static_cast<int>(Drive::Z) == 0 && static_cast<int>(Drive::Low) == 1 &&
              static_cast<int>(Drive::High) == 2);
Drive drive_of(uint8_t driving, uint8_t high, unsigned bit) {
  return static_cast<Drive>(((driving >> bit) & 1u) + ((high >> bit) & 1u));
}
}  // namespace

Gpio::Gpio(Clock& clock, PortBus& bus) : clock_(clock) {
  for (unsigned p = 0; p < kPorts; ++p) {
    for (unsigned b = 0; b < 8; ++b) {
      pins_[p][b] =
          std::make_unique<Wire>(clock, "gpio" + std::to_string(p) + "." + std::to_string(b));
      // A new wire hands out its slots from 0.
      if (pins_[p][b]->add_driver() != kOwnDriver) throw std::logic_error("GPIO driver slot");
      pins_[p][b]->mirror_to(&regs_[p], static_cast<uint8_t>(1u << b));
    }
  }
  read_as_bytes(kDataBase, static_cast<uint16_t>(regs_.size()), kPorts, regs_.data());
  bus.map(kDataBase, kPorts, this);
  bus.map(kDirectionBase, kPorts, this);
}

void Gpio::set_peripheral(unsigned port, unsigned bit, bool owned) {
  auto mask = static_cast<uint8_t>(1u << bit);
  owned_.at(port) = static_cast<uint8_t>(owned ? (owned_[port] | mask) : (owned_[port] & ~mask));
  update_drivers(port);
}

// The bus reads these registers itself as long as it can (see read_as_bytes); this is
// what it falls back on, and the two answer the same.
uint8_t Gpio::read8(uint16_t port) {
  if (port >= kDirectionBase) {
    clock_.hold_until(Clock::kForever);
    return dir(port - kDirectionBase);
  }
  clock_.hold_until(clock_.next_event());
  return regs_[port - kDataBase];
}

void Gpio::write8(uint16_t port, uint8_t value) {
  unsigned p;
  if (port >= kDirectionBase) {
    p = port - kDirectionBase;
    dir(p) = value;
  } else {
    p = port - kDataBase;
    data_[p] = value;
  }
  update_drivers(p);
}

// Nearly every write that changes a drive changes one pin's: that one is driven without
// the loop. A model that hears it and writes the port drives what that write changes
// itself, so nothing is left to look at afterwards.
void Gpio::drive_changes(unsigned port, uint8_t driving, uint8_t high) {
  unsigned changed = static_cast<unsigned>((driving ^ driving_[port]) | (high ^ high_[port]));
  if ((changed & (changed - 1)) != 0) return drive_pins(port, driving, high);
  auto b = static_cast<unsigned>(std::countr_zero(changed));
  driving_[port] = driving;
  high_[port] = high;
  pins_[port][b]->drive_own(kOwnDriver, drive_of(driving, high, b));
}

// Pins are driven lowest bit first, towards the drive the registers ask for. A model
// that hears a change may write the port itself: after every change of a level the
// wanted drive is worked out again. A drive that leaves the level as it was runs no
// model, so the next pin follows without looking again.
void Gpio::drive_pins(unsigned port, uint8_t driving, uint8_t high) {
  uint8_t now_driving = driving_[port];
  uint8_t now_high = high_[port];
  for (;;) {
    unsigned changed = static_cast<unsigned>((driving ^ now_driving) | (high ^ now_high));
    if (changed == 0) return;
    auto b = static_cast<unsigned>(std::countr_zero(changed));
    auto mask = static_cast<uint8_t>(1u << b);
    now_driving = static_cast<uint8_t>((now_driving & ~mask) | (driving & mask));
    now_high = static_cast<uint8_t>((now_high & ~mask) | (high & mask));
    driving_[port] = now_driving;
    high_[port] = now_high;
    if (pins_[port][b]->drive_own(kOwnDriver, drive_of(driving, high, b))) {
      driving = static_cast<uint8_t>(dir(port) & ~owned_[port]);
      high = static_cast<uint8_t>(data_[port] & driving);
      now_driving = driving_[port];
      now_high = high_[port];
    }
  }
}

}  // namespace tarnix::sim
