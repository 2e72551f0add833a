// SPDX-License-Identifier: MIT
// The simulated Vantrel board: virtual time, the port bus, PCI configuration space with
// the north bridge, south bridge and IDE function, the GPIO ports, the SoC peripherals
// and whatever devices a scene attaches.
//
// There is one built-in board per process (board()). reset_board() throws the whole board
// away and builds a new one at power-on state, so no state leaks from one scene into the
// next.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "access_gate.h"
#include "clock.h"
#include "gpio.h"
#include "guest_log.h"
#include "pci.h"
#include "port_bus.h"
#include "wire.h"

namespace tarnix::sim {

// Anything the board owns besides its fixed core: SoC peripherals, attached devices,
// trace writers. Destroyed with the board, in reverse order of attachment.
class Component {
 public:
  virtual ~Component() = default;
};

class Board {
 public:
  // PCI locations of the three functions the library reads.
  static constexpr unsigned kNorthDevice = 0;
  static constexpr unsigned kSouthDevice = 7;
  static constexpr unsigned kIdeDevice = 12;

  Board();
  ~Board();
  Board(const Board&) = delete;
  Board& operator=(const Board&) = delete;

  Clock clock;
  // Every access of the program passes it (see access_gate.h).
  AccessGate gate;
  // What the program did that the hardware would ignore or refuse (see guest_log.h).
  GuestLog guest;
  PortBus ports{clock};
  PciHost pci{ports};
  ConfigSpace north;
  ConfigSpace south;
  ConfigSpace ide;
  Gpio gpio{clock, ports};

  // Loads the identification registers of a CPU code: 0, 10, 21, 22, 23, 24, 30 or 33.
  // False for any other code (nothing changes).
  bool set_cpu_model(int code);
  int cpu_model() const { return cpu_model_; }
  // The clock fields of north-bridge register 0x60: DRAM field in bits 10..8, CPU field
  // in bits 4..0.
  void set_clock_fields(unsigned dram_field, unsigned cpu_field);
  // The processor clock the board really runs at, as its clock fields and CPU model say;
  // it sets the time-stamp counter's rate. Fields without a defined clock run at 1000.
  // Both are read at every time-stamp read and every SPI byte: kept up to date from the
  // clock register and the CPU model instead of being worked out each time.
  uint32_t cpu_mhz() const { return cpu_mhz_; }
  uint32_t dram_mhz() const { return dram_mhz_; }

  // Wires by name: the GPIO pins ("gpio3.4") and any a component registers.
  Wire* wire(const std::string& name);
  void register_wire(Wire* w) { extra_wires_.push_back(w); }
  void unregister_wire(Wire* w) { std::erase(extra_wires_, w); }

  template <class T, class... Args>
  T& attach(Args&&... args) {
    auto owned = std::make_unique<T>(std::forward<Args>(args)...);
    T& ref = *owned;
    components_.push_back(std::move(owned));
    return ref;
  }
  template <class T>
  T* find() const {
    for (auto& c : components_)
      if (auto* t = dynamic_cast<T*>(c.get())) return t;
    return nullptr;
  }
  void detach(Component* c);

 private:
  void update_clocks();

  int cpu_model_ = 0;
  uint32_t cpu_mhz_ = 0;
  uint32_t dram_mhz_ = 0;
  std::vector<Wire*> extra_wires_;
  std::vector<std::unique_ptr<Component>> components_;
};

// The board every program sees. A Board built here is bare (the core, its clock, ports,
// configuration space and pins); the layers above build the one the program sees, with
// its peripherals and devices, in sim/api/board_parts.cpp, where make_board, reset_board
// and install_parts are defined. Nothing of the core, the buses, the SoC or the devices
// calls them: their models are handed the board they live on.
namespace detail {
// Set once the board is built; a thread that finds it null builds the board itself.
extern std::atomic<Board*> current_board;
// Out of the way of every access: it runs once, at the first.
[[gnu::cold]] Board& make_board();
}  // namespace detail

// Inline: every port access and clock read of the program goes through here.
inline Board& board() {
  Board* b = detail::current_board.load(std::memory_order_acquire);
  return b != nullptr ? *b : detail::make_board();
}
Board& reset_board();

// Installs what every board carries on a bare board: the SoC's peripherals and the
// converter on the SPI bus.
void install_parts(Board& b);

}  // namespace tarnix::sim
