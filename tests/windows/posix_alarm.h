// SPDX-License-Identifier: MIT
// alarm() for the test programs of the Windows build, which some Linux-minded cases call
// to bound a child process that might wait for ever: after `seconds` the process ends
// with status 142 (128 + SIGALRM), as an unhandled alarm would end it. A later call
// replaces the pending one; alarm(0) cancels it. Force-included (tests/CMakeLists.txt).
#pragma once

#ifdef __cplusplus
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <thread>

inline unsigned alarm(unsigned seconds) {
  static std::atomic<unsigned> generation{0};
  unsigned mine = ++generation;
  if (seconds == 0) return 0;
  std::thread([seconds, mine] {
    std::this_thread::sleep_for(std::chrono::seconds(seconds));
    if (generation == mine) std::_Exit(142);
  }).detach();
  return 0;
}
#endif
