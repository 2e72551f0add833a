// SPDX-License-Identifier: MIT
// The run every fuzz target gives an input: the library's first settings and a fresh
// board, the script's steps (a call that reports failure must have recorded an error),
// then the library settled and its modules checked. A target names its steps, its scene
// and its checks; a broken invariant aborts with the step that caused it.
#pragma once

#include <cstddef>
#include <cstdint>

#include "fuzz_script.h"

namespace tarnix::fuzz {

struct Target {
  const char* name;            // begins every report
  const char* trace_variable;  // set in the environment: each step's op goes to stderr
  int max_steps;               // a longer script is cut here
  int ops;                     // a step's op is its first byte modulo this
  // Puts the target's devices on the board, which has just been reset.
  void (*build_scene)();
  // Runs step op with its arguments from the script; true when the call reported failure.
  bool (*step)(Script& s, int op);
  // Returns the library to closed and the board to healthy, as a program would after an
  // error.
  void (*settle)();
  // After the script and a first settle: the target's modules open again and work.
  void (*check_modules_work)(int steps);
  // After a second settle, or null: what must hold once everything is closed.
  void (*check_closed)(int steps);
};

// Runs one input against the target; the body of a target's LLVMFuzzerTestOneInput.
int run(const Target& target, const uint8_t* data, size_t size);

// Reports a broken invariant of the target that is running and aborts.
[[noreturn]] void broken(const char* what, int step, int op);

// Settings a program makes before opening outlive a board reset: this puts back the
// library's first ones, so that what an input does is all that decides how it runs and a
// finding replays alone.
void restore_settings();

}  // namespace tarnix::fuzz
