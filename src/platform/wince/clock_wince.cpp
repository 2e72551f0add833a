// Time under Windows CE: the system's millisecond tick count (origin at system start,
// no state of ours). The time-stamp counter is a processor instruction, read with the
// port instructions (ports_wince.cpp).
#include "../platform.h"
#include "coredll.h"

namespace tarnix::platform {

uint32_t clock_ms() {
  return wince::GetTickCount();
}

}  // namespace tarnix::platform
