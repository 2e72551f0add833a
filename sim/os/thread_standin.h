// SPDX-License-Identifier: MIT
// The thread-priority stand-in: the priority of the program's thread on the simulated
// board, with a log of every change the library asks for and faults on demand.
//
// Priorities count up: kNormal (0) is an ordinary thread, kHighest (99) the highest
// real-time level, as on the real board's Linux. The program drives the library from one
// thread, so there is one priority.
#pragma once

#include <vector>

#include "board.h"

namespace tarnix::sim {

class ThreadStandin : public Component {
 public:
  static constexpr int kNormal = 0;
  static constexpr int kHighest = 99;

  // Driver side: the platform layer's priority functions.
  bool read(int* out) {
    if (read_fails || out == nullptr) return false;
    *out = priority;
    return true;
  }
  bool set(int value) {
    ++set_calls;
    if (set_fails || value < kNormal || value > kHighest) return false;
    priority = value;
    log.push_back(value);
    return true;
  }

  int priority = kNormal;
  bool read_fails = false;      // reading the priority reports an error
  bool set_fails = false;       // the system refuses every change
  unsigned long set_calls = 0;  // every set, refused ones too
  std::vector<int> log;         // every value set, in order
};

// The board's stand-in, attached on first use (a fresh board starts without one).
inline ThreadStandin& thread_standin(Board& b) {
  if (auto* t = b.find<ThreadStandin>()) return *t;
  return b.attach<ThreadStandin>();
}

}  // namespace tarnix::sim
