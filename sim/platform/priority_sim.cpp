// SPDX-License-Identifier: MIT
// Thread priority on the simulated board: the board's thread stand-in holds it.
// Priorities count up from 0 (an ordinary thread) to 99, the highest real-time level.
#include "platform/platform.h"
#include "thread_standin.h"

namespace tarnix::platform {

namespace {
sim::ThreadStandin& thread() {
  return sim::thread_standin(sim::board());
}
}  // namespace

int thread_priority() {
  int value = 0;
  return thread().read(&value) ? value : kPriorityError;
}

bool set_thread_priority(int priority) {
  return thread().set(priority);
}

int highest_priority() {
  return sim::ThreadStandin::kHighest;
}

}  // namespace tarnix::platform
