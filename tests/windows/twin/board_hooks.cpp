// SPDX-License-Identifier: MIT
// The board DLL's side of board_hooks.h: the simulator's platform layer, reached by the
// library's test twin.
#define TARNIX_BUILDING_BOARD
#include "board_hooks.h"

#include "platform/platform.h"

namespace plat = tarnix::platform;

uint32_t board_port_in(uint16_t port, unsigned width) {
  if (width == 1) return plat::port_in8(port);
  if (width == 2) return plat::port_in16(port);
  return plat::port_in32(port);
}
void board_port_out(uint16_t port, unsigned width, uint32_t value) {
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
uint32_t board_clock_ms(void) {
  return plat::clock_ms();
}
bool board_thread_read(int* priority) {
  int p = plat::thread_priority();
  if (p == plat::kPriorityError) return false;
  *priority = p;
  return true;
}
bool board_thread_set(int priority) {
  return plat::set_thread_priority(priority);
}
