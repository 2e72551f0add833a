// SPDX-License-Identifier: MIT
// Process end from the hosted C runtime: exit, with the program's exit handlers.
#include <cstdlib>

#include "../platform.h"

namespace tarnix::platform {

void process_exit(int status) {
  std::exit(status);
}

}  // namespace tarnix::platform
