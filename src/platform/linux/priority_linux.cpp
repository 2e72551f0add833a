// SPDX-License-Identifier: MIT
// Thread priority on the real board under Linux: the calling thread's real-time
// (SCHED_FIFO) priority.
//
// A priority is the thread's sched_priority: 0 for an ordinary time-shared thread, 1 to
// sched_get_priority_max(SCHED_FIFO) (99 on Linux) for a real-time one. Setting 0 makes
// the thread time-shared again (SCHED_OTHER); any higher value makes it SCHED_FIFO at that
// level. A round-robin thread therefore comes back first-in-first-out at its own level
// after a raise and restore. Raising needs CAP_SYS_NICE or an RLIMIT_RTPRIO that allows
// the level; without either the set reports false and the thread keeps its priority.
#include <pthread.h>
#include <sched.h>

#include "../platform.h"

namespace tarnix::platform {

int thread_priority() {
  int policy = 0;
  sched_param param{};
  if (pthread_getschedparam(pthread_self(), &policy, &param) != 0) return kPriorityError;
  return param.sched_priority;
}

bool set_thread_priority(int priority) {
  int policy = priority > 0 ? SCHED_FIFO : SCHED_OTHER;
  if (priority < sched_get_priority_min(policy) || priority > sched_get_priority_max(policy))
    return false;
  sched_param param{};
  param.sched_priority = priority;
  return pthread_setschedparam(pthread_self(), policy, &param) == 0;
}

int highest_priority() {
  return sched_get_priority_max(SCHED_FIFO);
}

}  // namespace tarnix::platform
