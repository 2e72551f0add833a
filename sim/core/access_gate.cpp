// SPDX-License-Identifier: MIT
#include "access_gate.h"

#include <thread>

#if defined(_WIN32)
#include <windows.h>
#elif defined(__linux__)
#include <linux/membarrier.h>
#include <sys/syscall.h>
#include <unistd.h>
#endif

namespace tarnix::sim {

namespace {

// Makes every thread of the process pass a full memory barrier: after it, whatever the
// owner stored before its last load is seen here, and whatever was stored here before
// is seen by the owner's next load.
void fence_every_thread() {
#if defined(_WIN32)
  FlushProcessWriteBuffers();
#elif defined(__linux__)
  static const bool expedited =
      syscall(SYS_membarrier, MEMBARRIER_CMD_REGISTER_PRIVATE_EXPEDITED, 0, 0) == 0;
  if (expedited && syscall(SYS_membarrier, MEMBARRIER_CMD_PRIVATE_EXPEDITED, 0, 0) == 0) return;
  if (syscall(SYS_membarrier, MEMBARRIER_CMD_GLOBAL, 0, 0) == 0) return;
  // A system without the call: a store waits in a processor's buffer for nanoseconds,
  // not for this long.
  std::this_thread::sleep_for(std::chrono::milliseconds(10));
#else
  std::atomic_thread_fence(std::memory_order_seq_cst);
  std::this_thread::sleep_for(std::chrono::milliseconds(10));
#endif
}

}  // namespace

uintptr_t detail::number_thread() {
  static std::atomic<uintptr_t> next{1};
  gate_thread = next.fetch_add(1, std::memory_order_relaxed);
  return gate_thread;
}

bool AccessGate::enter_shared() {
  lock_.lock();
  if (owner_.load(std::memory_order_relaxed) != kNobody) {
    owner_.store(kNobody, std::memory_order_relaxed);
    fence_every_thread();
    while (busy_.load(std::memory_order_acquire)) std::this_thread::yield();
  }
  uintptr_t me = this_thread();
  bool switched = last_ != me;
  last_ = me;
  return switched;
}

}  // namespace tarnix::sim
