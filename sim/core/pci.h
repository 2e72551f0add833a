// SPDX-License-Identifier: MIT
// PCI configuration space of the simulated board and configuration mechanism #1.
//
// Mechanism #1 as the board's bridge implements it:
// - 0xCF8 is the address register. Only doubleword accesses reach it; byte and word
//   accesses to 0xCF8..0xCFB fall through to the legacy ports (nothing here).
// - 0xCFC..0xCFF is the data window onto the selected doubleword; a byte or word access
//   at 0xCFC + n reaches bytes n.. of it. Bits 1..0 of the address register are ignored.
// - With the enable bit (31) clear, or for a function that does not exist, reads give
//   all ones and writes are dropped.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <map>
#include <utility>
#include <vector>

#include "guest_log.h"
#include "port_bus.h"

namespace tarnix::sim {

// One function's 256-byte configuration space. Bits outside a byte's write mask are
// read-only (identification, revision and status fields).
class ConfigSpace {
 public:
  using Listener = std::function<void(uint8_t index)>;  // index of the changed byte

  ConfigSpace() {
    bytes_.fill(0);
    writable_.fill(0xFF);
  }

  uint8_t read8(uint8_t idx) const { return bytes_[idx]; }
  uint32_t read32(uint8_t idx) const;  // little-endian from idx (wraps at 256)
  // A bus write: honours the write masks and calls listeners. False when the value
  // tried to change read-only bits (they keep their value).
  bool write8(uint8_t idx, uint8_t value);
  // Sets a field regardless of masks (presets, tests); calls listeners.
  void set(uint8_t idx, unsigned width, uint32_t value);
  void set_read_only(uint8_t idx, unsigned width);

  // A listener that can outlive its owner's interest (a component detached from the
  // board) must be unsubscribed with the token, or it is called on a dead object.
  int subscribe(Listener fn);
  void unsubscribe(int token);

 private:
  void notify(uint8_t idx);
  std::array<uint8_t, 256> bytes_;
  std::array<uint8_t, 256> writable_;
  std::vector<std::pair<int, Listener>> listeners_;
  int next_token_ = 1;
};

class PciHost : public PortDevice {
 public:
  static constexpr uint16_t kAddressPort = 0xCF8;
  static constexpr uint16_t kDataPort = 0xCFC;

  explicit PciHost(PortBus& bus);

  void add_function(unsigned bus, unsigned device, unsigned function, ConfigSpace* space);
  // Config space behind a mechanism #1 address (bits 7..0 ignored), or null.
  ConfigSpace* function_at(uint32_t addr) const;

  uint32_t address() const { return address_; }

  uint32_t port_read(uint16_t port, unsigned width) override;
  void port_write(uint16_t port, unsigned width, uint32_t value) override;
  // Where accesses the mechanism drops, and writes that try to change read-only bits,
  // are reported.
  void report_to(GuestLog* log) { guest_ = log; }

 private:
  // A data access with the enable bit clear, or a narrow access to the address register.
  void dropped(const char* what, uint16_t port, unsigned width);

  uint32_t address_ = 0;
  GuestLog* guest_ = nullptr;
  std::map<uint32_t, ConfigSpace*> functions_;  // key: address bits 23..8
};

}  // namespace tarnix::sim
