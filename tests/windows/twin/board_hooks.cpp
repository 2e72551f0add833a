// SPDX-License-Identifier: MIT
// The board DLL's side of board_hooks.h: the simulator's platform layer, reached by the
// library's test twin.
#define TARNIX_BUILDING_BOARD
#include "board_hooks.h"

#include "board_access.h"
#include "platform/platform.h"

namespace tarnix::sim {
// Declared by hand, so no header checks this line against the definition: change both together.
bool allocations_fail();
}

namespace plat = tarnix::platform;

uint32_t board_port_in(uint16_t port, unsigned width, const void* site) {
  // The site comes with the read: the board's own platform layer would take this
  // function's return address, the same for every read the twin makes.
  return plat::on_board(plat::built(), [=](tarnix::sim::Board& b) {
    // A width of 1 takes the byte read; any other width is handed on as given, and the site goes
    // with both.
    return width == 1 ? b.ports.read8(port, site) : b.ports.read(port, width, site);
  });
}
void board_port_out(uint16_t port, unsigned width, uint32_t value) {
  // Narrow widths keep the low bits: 0x1234 at width 1 writes 0x34. Any width other than 1 or 2
  // goes out as 32 bits.
  if (width == 1)
    plat::port_out8(port, static_cast<uint8_t>(value));
  else if (width == 2)
    plat::port_out16(port, static_cast<uint16_t>(value));
  else
    plat::port_out32(port, value);
}
uint32_t board_tsc_low(void) {
  return plat::tsc_low();
}
void board_spin_ticks(uint64_t ticks) {
  plat::spin_ticks(ticks);
}
bool board_take_board_version(int* version) {
  return plat::take_board_version(version);
}
// Handed to standin_SetTickSource as it stands, so the signature must stay that of StandinTicks.
uint32_t board_clock_ms(void) {
  return plat::clock_ms();
}
bool board_thread_read(int* priority) {
  int p = plat::thread_priority();
  // The error value becomes false before anything is stored, so on failure the caller's variable
  // keeps its value.
  if (p == plat::kPriorityError) return false;
  *priority = p;
  return true;
}
// Takes the board's scale, not the system's: set_level turns level 0 into 99 and level 7 into 92
// before calling.
bool board_thread_set(int priority) {
  return plat::set_thread_priority(priority);
}
bool board_allocations_fail(void) {
  return tarnix::sim::allocations_fail();
}

// A negative result means the port did not open; the route then keeps no handle for it.
int board_serial_open(int port) {
  return plat::serial_open(port);
}
void board_serial_close(int handle) {
  plat::serial_close(handle);
}
bool board_serial_get_line(int handle, tarnix::board::SerialLine* line) {
  return plat::serial_get_line(handle, line);
}
bool board_serial_set_line(int handle, const tarnix::board::SerialLine* line) {
  // The pointer is dereferenced here, so it must not be null.
  return plat::serial_set_line(handle, *line);
}
bool board_serial_get_timeouts(int handle, tarnix::board::SerialTimeouts* t) {
  return plat::serial_get_timeouts(handle, t);
}
bool board_serial_set_timeouts(int handle, const tarnix::board::SerialTimeouts* t) {
  return plat::serial_set_timeouts(handle, *t);
}
bool board_serial_purge(int handle, bool rx, bool tx) {
  return plat::serial_purge(handle, rx, tx);
}
// A negative count means failure: clear_error then returns before it clears the line errors, so
// they are not lost.
int board_serial_waiting(int handle) {
  return plat::serial_waiting(handle);
}
bool board_serial_read(int handle, void* buf, size_t size, size_t* done) {
  return plat::serial_read(handle, buf, size, done);
}
bool board_serial_write(int handle, const void* buf, size_t size, size_t* done) {
  return plat::serial_write(handle, buf, size, done);
}
bool board_serial_drain(int handle) {
  return plat::serial_drain(handle);
}
bool board_serial_set_rts(int handle, bool active) {
  return plat::serial_set_rts(handle, active);
}
bool board_serial_set_break(int handle, bool on) {
  return plat::serial_set_break(handle, on);
}
// The bits are the platform's kLine flags; clear_error translates them, for example kLineBreak
// into CE_BREAK.
bool board_serial_clear_errors(int handle, unsigned* errors) {
  return plat::serial_clear_errors(handle, errors);
}
bool board_serial_set_queues(int handle, size_t rx, size_t tx) {
  return plat::serial_set_queues(handle, rx, tx);
}
