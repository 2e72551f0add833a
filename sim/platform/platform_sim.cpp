// SPDX-License-Identifier: MIT
// Platform layer on the built-in simulated board: every port access, configuration
// cycle and clock read goes to the board model and costs virtual time.
#include <cstdint>
#include <cstdlib>

#include "board.h"
#include "board_access.h"
#include "platform/pci_mechanism1.h"
#include "platform/platform.h"

namespace tarnix::sim {
bool allocations_fail();
}

// Where in the program a read comes from, for the idle skip: the return address of the
// library function the program called. The library's exported port and clock functions
// hand their call straight on to these; optimised, that is a jump, and the address on
// the stack is the program's own call site (the library's helpers are inlined into the
// functions that use them, so each use is a site of its own).
#if defined(__OPTIMIZE__)
#define TARNIX_CALL_SITE() __builtin_return_address(0)
#else
// Unoptimised, the exported function keeps a frame of its own, and a helper that several
// library functions share (a register read) is a call of its own: the site is the
// return address one frame up, told apart by the one above it. Frames are walked through
// the saved frame pointers (frame[0] the caller's frame, frame[1] the return address
// into it); code built without them leaves anything in that register, so a frame is
// followed only where it lies a little above the one below it.
namespace {
[[gnu::always_inline]] inline const void* call_site(void* const* own) {
  auto* exported = static_cast<void* const*>(own[0]);
  const void* site = exported[1];
  auto* caller = static_cast<void* const*>(exported[0]);
  auto below = reinterpret_cast<uintptr_t>(exported);
  auto at = reinterpret_cast<uintptr_t>(caller);
  if (at > below && at - below < 4096 && at % sizeof(void*) == 0) {
    constexpr auto kMix = static_cast<uintptr_t>(0x9E3779B97F4A7C15ull);
    site = reinterpret_cast<const void*>(reinterpret_cast<uintptr_t>(site) ^
                                         reinterpret_cast<uintptr_t>(caller[1]) * kMix);
  }
  return site;
}
}  // namespace
#define TARNIX_CALL_SITE() call_site(static_cast<void* const*>(__builtin_frame_address(0)))
#endif

namespace tarnix::platform {

namespace {
struct SimPorts {
  static uint32_t in32(uint16_t port) { return sim::board().ports.read(port, 4); }
  static void out32(uint16_t port, uint32_t value) { sim::board().ports.write(port, 4, value); }
};
}  // namespace

uint8_t port_in8(uint16_t port) {
  sim::Clock::Site site = TARNIX_CALL_SITE();
  return on_board(built(), [=](sim::Board& b) { return b.ports.read8(port, site); });
}
uint16_t port_in16(uint16_t port) {
  sim::Clock::Site site = TARNIX_CALL_SITE();
  return on_board(
      built(), [=](sim::Board& b) { return static_cast<uint16_t>(b.ports.read(port, 2, site)); });
}
uint32_t port_in32(uint16_t port) {
  sim::Clock::Site site = TARNIX_CALL_SITE();
  return on_board(built(), [=](sim::Board& b) { return b.ports.read(port, 4, site); });
}
void port_out8(uint16_t port, uint8_t value) {
  on_board_void(built(), [=](sim::Board& b) { b.ports.write(port, 1, value); });
}
void port_out16(uint16_t port, uint16_t value) {
  on_board_void(built(), [=](sim::Board& b) { b.ports.write(port, 2, value); });
}
void port_out32(uint16_t port, uint32_t value) {
  on_board_void(built(), [=](sim::Board& b) { b.ports.write(port, 4, value); });
}

// A configuration cycle is two accesses (the address, then the data) that no other
// thread's cycle may come between: one pass of the gate for both.
uint32_t pci_read(uint32_t addr) {
  return on_board(built(), [=](sim::Board&) { return PciMechanism1<SimPorts>::read(addr); });
}
void pci_write(uint32_t addr, uint32_t value, uint32_t mask) {
  on_board_void(built(), [=](sim::Board&) { PciMechanism1<SimPorts>::write(addr, value, mask); });
}

void irq_mask() {}
void irq_unmask() {}

bool io_acquire() {
  return true;
}
void io_release() {}
// The simulated board is the board: nothing here asks hardware access anything.
void set_access_hooks(const AccessHooks&) {}

uint32_t clock_ms() {
  sim::Clock::Site site = TARNIX_CALL_SITE();
  return on_board(built(), [=](sim::Board& b) { return b.clock.read_millis(site); });
}

uint32_t tsc_low() {
  return on_board(built(), [](sim::Board& b) { return b.clock.read_tsc(b.cpu_mhz()); });
}

void spin_ticks(uint64_t ticks) {
  on_board_void(built(), [=](sim::Board& b) { b.clock.spin_tsc(ticks, b.cpu_mhz()); });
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
