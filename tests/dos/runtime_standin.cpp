// SPDX-License-Identifier: MIT
#include "runtime_standin.h"

#include "platform/dos/dos_runtime.h"

namespace tarnix::test::dos {

// Plays the runtime's port, interrupt and clock functions on one shared record that tests set up
// and inspect. The extern "C" functions pass port access to in and out, which log it with the
// current interrupt flag.
Runtime& runtime() {
  static Runtime r;
  return r;
}

void reset_runtime() {
  // Assigns in place, so references to the record stay valid.
  runtime() = Runtime{};
}

namespace {
uint32_t in(unsigned width, uint16_t port) {
  auto it = runtime().reads.find(port);
  // Width 4 is a case of its own because shifting a 32-bit value by 32 is undefined. Width 1 gives
  // 0xFF.
  uint32_t all_ones = width == 4 ? 0xFFFFFFFFu : (1u << (8 * width)) - 1;
  // A table value is cut to the access width: 0x11223344 read as a byte gives 0x44.
  uint32_t v = it != runtime().reads.end() ? it->second & all_ones : all_ones;
  runtime().ports.push_back({false, width, port, v, runtime().interrupts_on});
  return v;
}
void out(unsigned width, uint16_t port, uint32_t value) {
  runtime().ports.push_back({true, width, port, value, runtime().interrupts_on});
}
}  // namespace

}  // namespace tarnix::test::dos

using tarnix::test::dos::runtime;

extern "C" {
unsigned char inportb(unsigned short port) {
  return static_cast<unsigned char>(tarnix::test::dos::in(1, port));
}
unsigned short inportw(unsigned short port) {
  return static_cast<unsigned short>(tarnix::test::dos::in(2, port));
}
unsigned long inportl(unsigned short port) {
  return tarnix::test::dos::in(4, port);
}
void outportb(unsigned short port, unsigned char value) {
  tarnix::test::dos::out(1, port, value);
}
void outportw(unsigned short port, unsigned short value) {
  tarnix::test::dos::out(2, port, value);
}
void outportl(unsigned short port, unsigned long value) {
  tarnix::test::dos::out(4, port, static_cast<uint32_t>(value));
}
// Both return the flag as it was, as the runtime's do.
int disable(void) {
  int was = runtime().interrupts_on ? 1 : 0;
  runtime().interrupts_on = false;
  ++runtime().disables;
  return was;
}
int enable(void) {
  int was = runtime().interrupts_on ? 1 : 0;
  runtime().interrupts_on = true;
  ++runtime().enables;
  return was;
}
uclock_t uclock(void) {
  // The reading comes before the step: from 5 with a step of 597, calls return 5, then 602.
  uclock_t now = runtime().uclock;
  runtime().uclock += runtime().uclock_step;
  return now;
}
}
