// SPDX-License-Identifier: MIT
// A stand-in for the DOS extender runtime under the DOS platform layer: it records every
// port instruction with the processor's interrupt flag at that moment, answers port reads
// from a table, keeps the interrupt flag that disable and enable change, and runs a
// uclock counter that the test moves.
#pragma once

#include <cstdint>
#include <map>
#include <vector>

namespace tarnix::test::dos {

struct PortAccess {
  bool out;
  unsigned width;
  uint16_t port;
  uint32_t value;
  bool interrupts_on;
  bool operator==(const PortAccess&) const = default;
};

struct Runtime {
  bool interrupts_on = true;
  unsigned disables = 0;
  unsigned enables = 0;
  long long uclock = 0;
  long long uclock_step = 0;  // added after each reading
  std::vector<PortAccess> ports;
  std::map<uint16_t, uint32_t> reads;  // what an in instruction finds; others read all ones
};

Runtime& runtime();
// A machine just started: interrupts on, nothing recorded, the clock at 0.
void reset_runtime();

}  // namespace tarnix::test::dos
