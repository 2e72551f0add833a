// SPDX-License-Identifier: MIT
// Time under Windows CE: the system's millisecond tick count (origin at system start,
// no state of ours). The time-stamp counter and the spin on it are the processor's, with
// the port instructions (ports_wince.cpp).
#include "../platform.h"
#include "coredll.h"

namespace tarnix::platform {

uint32_t clock_ms() {
  return wince::GetTickCount();
}

}  // namespace tarnix::platform
