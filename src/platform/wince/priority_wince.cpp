// Thread priority under Windows CE: the calling thread's priority level, through the
// pseudo-handle of the current thread. THREAD_PRIORITY_TIME_CRITICAL is the highest level
// a thread can take (0 among Windows CE's eight levels; the headers of the build say
// which value the system uses).
#include <windows.h>

#include "../platform.h"

namespace tarnix::platform {

int thread_priority() {
  int p = GetThreadPriority(GetCurrentThread());
  return p == THREAD_PRIORITY_ERROR_RETURN ? kPriorityError : p;
}

bool set_thread_priority(int priority) {
  return SetThreadPriority(GetCurrentThread(), priority) != 0;
}

int highest_priority() {
  return THREAD_PRIORITY_TIME_CRITICAL;
}

}  // namespace tarnix::platform
