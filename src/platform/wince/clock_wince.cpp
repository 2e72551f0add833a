// Time under Windows CE: the system's millisecond tick count (origin at system start,
// no state of ours) and the processor's time-stamp counter, read in place.
#include <windows.h>

#include "../platform.h"

namespace tarnix::platform {

uint32_t clock_ms() {
  return static_cast<uint32_t>(GetTickCount());
}

uint32_t tsc_low() {
  return static_cast<uint32_t>(__builtin_ia32_rdtsc());
}
void spin_ticks(uint64_t ticks) {
  spin_on_counter(ticks, tsc_low);
}

// The real board does not announce its version.
bool take_board_version(int*) {
  return false;
}

}  // namespace tarnix::platform
