// Platform layer on the built-in simulated board: every port access, configuration
// cycle and clock read goes to the board model and costs virtual time.
#include <cstdlib>

#include "../pci_mechanism1.h"
#include "../platform.h"
#include "board.h"

namespace tarnix::sim {
bool allocations_fail();
}

// Where in the program a read comes from, for the idle skip: the return address of the
// library function the program called. The library's exported port and clock functions
// hand their call straight on to these; optimised, that is a jump, and the address on
// the stack is the program's own call site. Unoptimised they keep a frame of their own,
// and frame pointers: the call site is one frame further up.
#if defined(__OPTIMIZE__)
#define TARNIX_CALL_SITE() __builtin_return_address(0)
#else
#define TARNIX_CALL_SITE() __builtin_return_address(1)
#endif

namespace tarnix::platform {

namespace {
sim::Board& hw() {
  return sim::board();
}

struct SimPorts {
  static uint32_t in32(uint16_t port) { return hw().ports.read(port, 4); }
  static void out32(uint16_t port, uint32_t value) { hw().ports.write(port, 4, value); }
};
}  // namespace

namespace {
// The byte accesses and the time-stamp read are nearly all the program makes. The board
// is built at the first access of all: that one goes round through a function of its
// own, so the others jump straight on to the board.
[[gnu::cold, gnu::noinline]] uint8_t first_in8(uint16_t port, sim::Clock::Site site) {
  return hw().ports.read8(port, site);
}
[[gnu::cold, gnu::noinline]] void first_out8(uint16_t port, uint8_t value) {
  hw().ports.write(port, 1, value);
}
[[gnu::cold, gnu::noinline]] uint32_t first_tsc_low() {
  sim::Board& b = hw();
  return b.clock.read_tsc(b.cpu_mhz());
}
}  // namespace

#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wframe-address"

uint8_t port_in8(uint16_t port) {
  sim::Board* b = sim::detail::current_board;
  if (b == nullptr) return first_in8(port, TARNIX_CALL_SITE());
  return b->ports.read8(port, TARNIX_CALL_SITE());
}
uint16_t port_in16(uint16_t port) {
  return static_cast<uint16_t>(hw().ports.read(port, 2, TARNIX_CALL_SITE()));
}
uint32_t port_in32(uint16_t port) {
  return hw().ports.read(port, 4, TARNIX_CALL_SITE());
}
void port_out8(uint16_t port, uint8_t value) {
  sim::Board* b = sim::detail::current_board;
  if (b == nullptr) return first_out8(port, value);
  b->ports.write(port, 1, value);
}
void port_out16(uint16_t port, uint16_t value) {
  hw().ports.write(port, 2, value);
}
void port_out32(uint16_t port, uint32_t value) {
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
  return hw().clock.read_millis(TARNIX_CALL_SITE());
}

uint32_t tsc_low() {
  sim::Board* b = sim::detail::current_board;
  if (b == nullptr) return first_tsc_low();
  return b->clock.read_tsc(b->cpu_mhz());
}

#pragma GCC diagnostic pop

void spin_ticks(uint64_t ticks) {
  sim::Board& b = hw();
  b.clock.spin_tsc(ticks, b.cpu_mhz());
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
