// SPDX-License-Identifier: MIT
// Ports and configuration space as plain memory, so the benchmark can time the library's
// own share of an access without executing port instructions.

#include "platform/platform.h"

namespace tarnix::platform {

namespace {
volatile uint8_t g_ports[65536];
volatile uint32_t g_config[64];
uint32_t g_ticks = 0;
}  // namespace

uint8_t port_in8(uint16_t port) {
  return g_ports[port];
}
uint16_t port_in16(uint16_t port) {
  return g_ports[port];
}
uint32_t port_in32(uint16_t port) {
  return g_ports[port];
}
void port_out8(uint16_t port, uint8_t value) {
  g_ports[port] = value;
}
void port_out16(uint16_t port, uint16_t value) {
  g_ports[port] = static_cast<uint8_t>(value);
}
void port_out32(uint16_t port, uint32_t value) {
  g_ports[port] = static_cast<uint8_t>(value);
}
uint32_t pci_read(uint32_t addr) {
  return g_config[(addr >> 2) & 63];
}
void pci_write(uint32_t addr, uint32_t value, uint32_t mask) {
  auto& d = g_config[(addr >> 2) & 63];
  d = (d & ~mask) | (value & mask);
}
bool pci_hidden() {
  return false;
}
void irq_mask() {}
void irq_unmask() {}
bool io_acquire() {
  return true;
}
void io_release() {}
// Memory needs no identification: nothing here asks hardware access anything.
void set_access_hooks(const AccessHooks&) {}
uint32_t clock_ms() {
  return ++g_ticks;
}
uint32_t tsc_low() {
  return ++g_ticks;
}
void spin_ticks(uint64_t ticks) {
  spin_on_counter(ticks, tsc_low);
}

// The memory board announces no board version.
bool take_board_version(int*) {
  return false;
}

}  // namespace tarnix::platform
