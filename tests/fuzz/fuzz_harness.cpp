// SPDX-License-Identifier: MIT
#include "fuzz_harness.h"

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstdlib>
#include <iterator>

#include "common.h"
#include "rcservo.h"
#include "rcservo_state.h"
#include "simboard.h"

namespace tarnix::fuzz {

namespace {

// Drives one fuzz input through a target's callbacks and aborts at the first broken rule. The
// running target is kept here so that broken can name it from inside any callback.
const Target* g_running = nullptr;

}  // namespace

void broken(const char* what, int step, int op) {
  std::fprintf(stderr, "%s: %s (step %d, op %d, error %d: %s)\n",
               g_running ? g_running->name : "fuzz", what, step, op, tarnix_GetErrCode(),
               tarnix_GetErrMsg());
  std::abort();
}

void restore_settings() {
  // Captured once, on the first call, so that call must come before any step changes the settings.
  static const auto first = [] {
    std::array<ServoSetting, kRcservoChannels> s{};
    std::copy(std::begin(RCSERVO_servos), std::end(RCSERVO_servos), s.begin());
    return s;
  }();
  std::copy(first.begin(), first.end(), std::begin(RCSERVO_servos));
  RCSERVO_mpos = false;
}

int run(const Target& target, const uint8_t* data, size_t size) {
  g_running = &target;
  err_SetLogFile(nullptr);
  restore_settings();
  simboard_Reset();
  target.build_scene();
  Script s(data, size);
  int steps = 0;
  const bool trace = std::getenv(target.trace_variable) != nullptr;
  while (!s.done() && steps < target.max_steps) {
    // With 40 ops, byte 83 picks op 3.
    int op = s.byte() % target.ops;
    if (trace) std::fprintf(stderr, "op %d\n", op);
    // Clears the error first, or one left by an earlier step would hide a failure that recorded
    // none.
    err_SetMsg(0, "%s", "");
    if (target.step(s, op) && tarnix_GetErrCode() == 0)
      broken("a failure without an error", steps, op);
    ++steps;
  }
  if (trace) std::fprintf(stderr, "settle\n");
  target.settle();
  target.check_modules_work(steps);
  // The module checks open modules themselves, so everything is closed again before check_closed
  // looks.
  target.settle();
  if (target.check_closed) target.check_closed(steps);
  return 0;
}

}  // namespace tarnix::fuzz
