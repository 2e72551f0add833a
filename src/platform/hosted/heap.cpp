// SPDX-License-Identifier: MIT
// The heap from the C runtime's malloc and realloc (under Windows CE the system
// library's), for every platform whose heap is the ordinary one (the simulator has its
// own, which can be told to refuse). Process end is the platform's own: the hosted
// runtime's exit (process_exit.cpp), or the process terminating itself under Windows CE.
#include <cstdlib>

#include "../platform.h"

namespace tarnix::platform {

void* heap_alloc(std::size_t size) {
  return std::malloc(size);
}
void* heap_realloc(void* ptr, std::size_t size) {
  return std::realloc(ptr, size);
}

}  // namespace tarnix::platform
