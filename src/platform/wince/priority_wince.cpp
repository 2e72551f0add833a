// SPDX-License-Identifier: MIT
// Thread priority under Windows CE: the calling thread's priority level, through the
// pseudo-handle of the current thread. Of the system's eight levels 0 is the highest a
// thread can take (time-critical) and 7 the lowest.
#include "../platform.h"
#include "coredll.h"

namespace tarnix::platform {

int thread_priority() {
  int p = wince::GetThreadPriority(wince::GetCurrentThread());
  return p == wince::THREAD_PRIORITY_ERROR_RETURN ? kPriorityError : p;
}

bool set_thread_priority(int priority) {
  return wince::SetThreadPriority(wince::GetCurrentThread(), priority) != 0;
}

int highest_priority() {
  return wince::THREAD_PRIORITY_TIME_CRITICAL;
}

}  // namespace tarnix::platform
