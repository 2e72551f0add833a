// SPDX-License-Identifier: MIT
// One thread at a time on the board.
//
// A program may drive two modules of the board from two threads (the servo bus from
// one, the converter from another); the board model itself is not made for two callers
// at once. Every access of the program passes the gate. The thread that made the board
// owns it and passes with a check of its own identity and two plain stores: no lock and
// no atomic read-modify-write, a few instructions on the single-thread path. The first time
// another thread comes, it takes the ownership away (waiting until the owner is between
// two accesses) and from then on every access of every thread takes a lock.
//
// The hand-over is the only moment both threads look at the gate at once: the owner
// announces that it is inside an access and then checks it is still the owner; the
// newcomer withdraws the ownership and then waits for the owner to leave. Between the
// owner's store and its load the processor may reorder, so the newcomer makes every
// other thread of the process pass a full barrier (an asymmetric fence, one system call
// at the hand-over) before it looks.
#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>

namespace tarnix::sim {

namespace detail {
// The calling thread's number, given at its first pass through a gate's lock or at the
// board it builds (0: none yet); numbers are never given twice. Initial-exec where the
// toolchain has it, so reading it is one load from the thread pointer at every access.
#if defined(_WIN32)
inline thread_local uintptr_t gate_thread = 0;
#else
[[gnu::tls_model("initial-exec")]] inline thread_local uintptr_t gate_thread = 0;
#endif
uintptr_t number_thread();
}  // namespace detail

class AccessGate {
 public:
  AccessGate() : owner_(this_thread()) {}
  AccessGate(const AccessGate&) = delete;
  AccessGate& operator=(const AccessGate&) = delete;

  // The owner's way in: true when the calling thread passed as the owner; it then calls
  // leave_owned() when its access is done. A thread without a number yet is no owner.
  bool enter_owned() {
    uintptr_t me = detail::gate_thread;
    if (owner_.load(std::memory_order_relaxed) != me) return false;
    busy_.store(true, std::memory_order_relaxed);
    std::atomic_signal_fence(std::memory_order_seq_cst);
    if (owner_.load(std::memory_order_relaxed) == me) return true;
    busy_.store(false, std::memory_order_release);
    return false;
  }
  void leave_owned() { busy_.store(false, std::memory_order_release); }

  // Every other way in: under the lock, the ownership withdrawn. True when the last
  // access through the lock came from another thread.
  bool enter_shared();
  void leave_shared() { lock_.unlock(); }

  // True once more than one thread has used the board.
  bool shared() const { return owner_.load(std::memory_order_relaxed) == kNobody; }

  // The calling thread's number, given now if it has none.
  static uintptr_t this_thread() {
    uintptr_t me = detail::gate_thread;
    return me != 0 ? me : detail::number_thread();
  }

 private:
  // The owner once the board is shared: no thread has this number, not even one that has
  // none yet.
  static constexpr uintptr_t kNobody = ~uintptr_t{0};

  std::atomic<uintptr_t> owner_;
  std::atomic<bool> busy_{false};
  std::mutex lock_;
  uintptr_t last_ = 0;  // the thread of the last access through the lock
};

}  // namespace tarnix::sim
