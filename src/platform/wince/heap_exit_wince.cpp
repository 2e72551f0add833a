// SPDX-License-Identifier: MIT
// Heap and process end under Windows CE: the system library's malloc and realloc; there
// is no exit, a process ends by terminating itself.
#include <cstdlib>

#include "../platform.h"
#include "coredll.h"

namespace tarnix::platform {

void* heap_alloc(std::size_t size) {
  return std::malloc(size);
}
void* heap_realloc(void* ptr, std::size_t size) {
  return std::realloc(ptr, size);
}
void process_exit(int status) {
  wince::TerminateProcess(wince::GetCurrentProcess(), static_cast<wince::DWORD>(status));
  // The system does not come back from ending the calling process; should it refuse, a
  // fault ends the process instead of a return into code that cannot go on.
  __builtin_trap();
}

}  // namespace tarnix::platform
