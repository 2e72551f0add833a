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
// Each access of the program passes the board's gate (sim/core/access_gate.h): the
// owning thread with two plain stores around the access, any other through the lock,
// out of line. When threads take turns, a run of polls ends at each change of thread: a
// thread's reads are no round of another thread's loop.
template <class Op>
[[gnu::noinline, gnu::cold]] auto shared(Op op) {
  sim::Board& b = sim::board();
  if (b.gate.enter_owned()) {  // the thread that built the board just now
    auto v = op(b);
    b.gate.leave_owned();
    return v;
  }
  if (b.gate.enter_shared()) b.clock.end_polls();
  auto v = op(b);
  b.gate.leave_shared();
  return v;
}
// When the live view has asked for the board (sim/core/view_hook.h): its service first,
// inside the gate like any access, then the access. Out of line, so the hot path gains
// only the flag's load and a branch.
template <class Op>
[[gnu::noinline, gnu::cold]] auto serviced(Op op) {
  return shared([op](sim::Board& b) {
    sim::view_service();
    return op(b);
  });
}
template <class Op>
[[gnu::always_inline]] inline auto on_board(sim::Board* b, Op op) {
  if (sim::view_asked()) [[unlikely]]
    return serviced(op);
  if (b != nullptr && b->gate.enter_owned()) [[likely]] {
    auto v = op(*b);
    b->gate.leave_owned();
    return v;
  }
  return shared(op);
}
// For the accesses that return nothing.
struct Done {};
template <class Op>
[[gnu::always_inline]] inline void on_board_void(sim::Board* b, Op op) {
  on_board(b, [op](sim::Board& board) {
    op(board);
    return Done{};
  });
}

sim::Board* built() {
  return sim::detail::current_board.load(std::memory_order_acquire);
}

struct SimPorts {
  static uint32_t in32(uint16_t port) { return sim::board().ports.read(port, 4); }
  static void out32(uint16_t port, uint32_t value) { sim::board().ports.write(port, 4, value); }
};
}  // namespace

#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wframe-address"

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

#pragma GCC diagnostic pop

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
