// SPDX-License-Identifier: MIT
// Heap and process end from the hosted C runtime, for every platform whose heap is the
// ordinary one (the simulator has its own, which can be told to refuse).
#include <cstdlib>

#include "../platform.h"

namespace tarnix::platform {

void* heap_alloc(std::size_t size) {
  return std::malloc(size);
}
void* heap_realloc(void* ptr, std::size_t size) {
  return std::realloc(ptr, size);
}
void process_exit(int status) {
  std::exit(status);
}

}  // namespace tarnix::platform
