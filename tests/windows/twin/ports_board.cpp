// SPDX-License-Identifier: MIT
// The test twin's machine: where Tarnix_CE.dll executes in, out and rdtsc and spins on the
// counter (ports_wince.cpp), its twin asks the simulated board, which also announces the
// board version its scene names; configuration cycles are the same mechanism #1 over those
// ports. Everything else about the twin is the shipped DLL's.
#include "board_hooks.h"
#include "platform/pci_mechanism1.h"
#include "platform/platform.h"

namespace tarnix::platform {

namespace {

struct BoardPorts {
  static uint32_t in32(uint16_t port) { return board_port_in(port, 4, nullptr); }
  static void out32(uint16_t port, uint32_t value) { board_port_out(port, 4, value); }
};

}  // namespace

// Each read carries its site, the return address: the library's exported port functions
// hand their call straight on to these, so it is the program's own call site.
uint8_t port_in8(uint16_t port) {
  return static_cast<uint8_t>(board_port_in(port, 1, __builtin_return_address(0)));
}
uint16_t port_in16(uint16_t port) {
  return static_cast<uint16_t>(board_port_in(port, 2, __builtin_return_address(0)));
}
uint32_t port_in32(uint16_t port) {
  return board_port_in(port, 4, __builtin_return_address(0));
}
void port_out8(uint16_t port, uint8_t value) {
  board_port_out(port, 1, value);
}
void port_out16(uint16_t port, uint16_t value) {
  board_port_out(port, 2, value);
}
void port_out32(uint16_t port, uint32_t value) {
  board_port_out(port, 4, value);
}

uint32_t pci_read(uint32_t addr) {
  return PciMechanism1<BoardPorts>::read(addr);
}
void pci_write(uint32_t addr, uint32_t value, uint32_t mask) {
  PciMechanism1<BoardPorts>::write(addr, value, mask);
}
bool pci_hidden() {
  return false;
}

uint32_t tsc_low() {
  return board_tsc_low();
}
void spin_ticks(uint64_t ticks) {
  board_spin_ticks(ticks);
}

bool take_board_version(int* version) {
  return board_take_board_version(version);
}

void irq_mask() {}
void irq_unmask() {}

bool io_acquire() {
  return true;
}
void io_release() {}
// As the shipped DLL's platform: nothing asks hardware access anything.
void set_access_hooks(const AccessHooks&) {}

}  // namespace tarnix::platform
