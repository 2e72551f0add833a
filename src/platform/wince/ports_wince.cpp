// SPDX-License-Identifier: MIT
// The machine itself on the board under Windows CE: the library runs in a process that
// may execute in and out itself, so every port access is the bare instruction, and
// configuration cycles are mechanism #1 over the same instructions. The time-stamp
// counter is read in place and spun on. The real board announces no board version.
// Nothing masks interrupts here: io_DisableIRQ and io_EnableIRQ only count, and the
// modules that need undisturbed timing raise their thread's priority instead.
//
// This file is linked only into Tarnix_CE.dll, which is built and whose image is checked
// on development machines, but which runs only on the board. Its test twin links the
// simulated board's instructions in its place and everything else the same.
#include "../pci_mechanism1.h"
#include "../platform.h"
#include "../x86_ports.h"

namespace tarnix::platform {

namespace {

struct Instructions {
  static uint32_t in32(uint16_t port) { return x86::in(port, 4); }
  static void out32(uint16_t port, uint32_t value) { x86::out(port, 4, value); }
};

}  // namespace

uint8_t port_in8(uint16_t port) {
  return static_cast<uint8_t>(x86::in(port, 1));
}
uint16_t port_in16(uint16_t port) {
  return static_cast<uint16_t>(x86::in(port, 2));
}
uint32_t port_in32(uint16_t port) {
  return x86::in(port, 4);
}
void port_out8(uint16_t port, uint8_t value) {
  x86::out(port, 1, value);
}
void port_out16(uint16_t port, uint16_t value) {
  x86::out(port, 2, value);
}
void port_out32(uint16_t port, uint32_t value) {
  x86::out(port, 4, value);
}

uint32_t pci_read(uint32_t addr) {
  return PciMechanism1<Instructions>::read(addr);
}
void pci_write(uint32_t addr, uint32_t value, uint32_t mask) {
  PciMechanism1<Instructions>::write(addr, value, mask);
}
// The system shows configuration space as the bus holds it.
bool pci_hidden() {
  return false;
}

uint32_t tsc_low() {
  return static_cast<uint32_t>(__builtin_ia32_rdtsc());
}
void spin_ticks(uint64_t ticks) {
  spin_on_counter(ticks, tsc_low);
}

bool take_board_version(int*) {
  return false;
}

void irq_mask() {}
void irq_unmask() {}

// Port instructions need no grant from the system.
bool io_acquire() {
  return true;
}
void io_release() {}
// Nothing here asks hardware access anything.
void set_access_hooks(const AccessHooks&) {}

}  // namespace tarnix::platform
