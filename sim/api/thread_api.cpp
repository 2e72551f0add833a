// SPDX-License-Identifier: MIT
// The C API of the thread-priority stand-in, over the built-in board.
#include "sim_export.h"
#include "simthread.h"
#include "thread_standin.h"

namespace {
tarnix::sim::ThreadStandin& thread() {
  return tarnix::sim::thread_standin(tarnix::sim::board());
}
}  // namespace

// Reads the field directly, so the flag set by simthread_FailReads() has no effect here.
SIM_API int simthread_GetPriority(void) {
  return thread().priority;
}
SIM_API bool simthread_SetPriority(int priority) {
  using T = tarnix::sim::ThreadStandin;
  // Both ends are allowed; a value outside them returns false and keeps the old priority.
  if (priority < T::kNormal || priority > T::kHighest) return false;
  // A plain store: this call itself neither raises set_calls nor adds to the log, and it does not
  // look at set_fails.
  thread().priority = priority;
  return true;
}
SIM_API int simthread_HighestPriority(void) {
  return tarnix::sim::ThreadStandin::kHighest;
}
SIM_API void simthread_FailReads(bool fail) {
  thread().read_fails = fail;
}
SIM_API void simthread_FailSets(bool fail) {
  thread().set_fails = fail;
}
SIM_API unsigned long simthread_SetCount(void) {
  return thread().set_calls;
}
SIM_API size_t simthread_LogCount(void) {
  return thread().log.size();
}
SIM_API bool simthread_LogGet(size_t index, int* priority) {
  auto& log = thread().log;
  // On failure *priority is not written; an empty log refuses every index.
  if (priority == nullptr || index >= log.size()) return false;
  *priority = log[index];
  return true;
}
