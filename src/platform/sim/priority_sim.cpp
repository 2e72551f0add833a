// Placeholder until the serial/priority work lands in this file.
#include "../platform.h"
namespace tarnix::platform {
int thread_priority() {
  return kPriorityError;
}
bool set_thread_priority(int) {
  return false;
}
int highest_priority() {
  return 0;
}
}  // namespace tarnix::platform
