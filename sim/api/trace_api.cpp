// SPDX-License-Identifier: MIT
// The simulator's C API for VCD traces, over the built-in board.
#include "board.h"
#include "sim_export.h"
#include "simtrace.h"
#include "vcd_trace.h"

using tarnix::sim::board;
using tarnix::sim::VcdTrace;

namespace {

// One trace per board; it goes away with the board it records.
VcdTrace& trace() {
  auto& b = board();
  if (auto* t = b.find<VcdTrace>()) return *t;
  return b.attach<VcdTrace>(b);
}

}  // namespace

SIM_API bool simtrace_Add(const char* wire, const char* vcd_name) {
  if (wire == nullptr || vcd_name == nullptr) return false;
  return trace().add(wire, vcd_name);
}

SIM_API bool simtrace_Start(const char* path) {
  if (path == nullptr) return false;
  return trace().start(path);
}

SIM_API void simtrace_Stop(void) {
  if (auto* t = board().find<VcdTrace>()) t->stop();
}

SIM_API bool simtrace_SetTimescale(uint64_t ns) {
  return trace().set_timescale(ns);
}
