// SPDX-License-Identifier: MIT
// Process end under Windows CE: there is no exit, a process ends by terminating itself.
// The heap is the system library's malloc and realloc (../hosted/heap.cpp).
#include "../platform.h"
#include "coredll.h"

namespace tarnix::platform {

void process_exit(int status) {
  wince::TerminateProcess(wince::GetCurrentProcess(), static_cast<wince::DWORD>(status));
  // The system does not come back from ending the calling process; should it refuse, a
  // fault ends the process instead of a return into code that cannot go on.
  __builtin_trap();
}

}  // namespace tarnix::platform
