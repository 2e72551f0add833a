// Platform layer on the built-in simulated board: every port access, configuration
// cycle and clock read goes to the board model and costs virtual time.
#include <cstdlib>

#include "../pci_mechanism1.h"
#include "../platform.h"
#include "board.h"
#include "view_hook.h"

namespace tarnix::sim {
bool allocations_fail();
}

namespace tarnix::platform {

namespace {
sim::Board& hw() {
  return sim::board();
}

struct SimPorts {
  static uint32_t in32(uint16_t port) {
    sim::view_poll();
    return hw().ports.read(port, 4);
  }
  static void out32(uint16_t port, uint32_t value) {
    sim::view_poll();
    hw().ports.write(port, 4, value);
  }
};
}  // namespace

namespace {
// The byte accesses and the time-stamp read are nearly all the program makes. The board
// is built at the first access of all: that one goes round through a function of its
// own, so the others jump straight on to the board.
[[gnu::cold, gnu::noinline]] uint8_t first_in8(uint16_t port) {
  return hw().ports.read8(port);
}
[[gnu::cold, gnu::noinline]] void first_out8(uint16_t port, uint8_t value) {
  hw().ports.write(port, 1, value);
}
[[gnu::cold, gnu::noinline]] uint32_t first_tsc_low() {
  sim::Board& b = hw();
  return b.clock.read_tsc(b.cpu_mhz());
}
// The same when the live view has asked for the board: its service first, then the
// access. A jump from the hot functions, so they keep no frame for it.
[[gnu::cold, gnu::noinline]] uint8_t serviced_in8(uint16_t port) {
  sim::view_service();
  return first_in8(port);
}
[[gnu::cold, gnu::noinline]] void serviced_out8(uint16_t port, uint8_t value) {
  sim::view_service();
  first_out8(port, value);
}
[[gnu::cold, gnu::noinline]] uint32_t serviced_tsc_low() {
  sim::view_service();
  return first_tsc_low();
}
}  // namespace

uint8_t port_in8(uint16_t port) {
  if (sim::view_asked()) [[unlikely]]
    return serviced_in8(port);
  sim::Board* b = sim::detail::current_board;
  if (b == nullptr) return first_in8(port);
  return b->ports.read8(port);
}
uint16_t port_in16(uint16_t port) {
  sim::view_poll();
  return static_cast<uint16_t>(hw().ports.read(port, 2));
}
uint32_t port_in32(uint16_t port) {
  sim::view_poll();
  return hw().ports.read(port, 4);
}
void port_out8(uint16_t port, uint8_t value) {
  if (sim::view_asked()) [[unlikely]]
    return serviced_out8(port, value);
  sim::Board* b = sim::detail::current_board;
  if (b == nullptr) return first_out8(port, value);
  b->ports.write(port, 1, value);
}
void port_out16(uint16_t port, uint16_t value) {
  sim::view_poll();
  hw().ports.write(port, 2, value);
}
void port_out32(uint16_t port, uint32_t value) {
  sim::view_poll();
  hw().ports.write(port, 4, value);
}

uint32_t pci_read(uint32_t addr) {
  return PciMechanism1<SimPorts>::read(addr);
}
void pci_write(uint32_t addr, uint32_t value, uint32_t mask) {
  PciMechanism1<SimPorts>::write(addr, value, mask);
}

void irq_mask() {}
void irq_unmask() {}

bool io_acquire() {
  return true;
}
void io_release() {}

uint32_t clock_ms() {
  sim::view_poll();
  return hw().clock.read_millis();
}

uint32_t tsc_low() {
  if (sim::view_asked()) [[unlikely]]
    return serviced_tsc_low();
  sim::Board* b = sim::detail::current_board;
  if (b == nullptr) return first_tsc_low();
  return b->clock.read_tsc(b->cpu_mhz());
}

void* heap_alloc(std::size_t size) {
  return sim::allocations_fail() ? nullptr : std::malloc(size);
}
void* heap_realloc(void* ptr, std::size_t size) {
  return sim::allocations_fail() ? nullptr : std::realloc(ptr, size);
}
void process_exit(int status) {
  std::exit(status);
}

// The simulated board shows every device's whole configuration space.
bool pci_hidden() {
  return false;
}

}  // namespace tarnix::platform
