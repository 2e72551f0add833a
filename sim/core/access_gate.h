// SPDX-License-Identifier: MIT
// One thread at a time on the board.
//
// A program may drive two modules of the board from two threads (the servo bus from
// one, the converter from another); the board model itself is not made for two callers
// at once. Every access of the program passes the gate. The thread that made the board
// owns it and passes with a check of its own identity and two plain stores: no lock, no
// atomic read-modify-write, so the single-thread path costs what it did. The first time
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
#include <mutex>

namespace tarnix::sim {

namespace detail {
// One per thread: its address tells the threads apart. Initial-exec where the toolchain
// has it, so reaching it is one load from the thread pointer at every access.
#if defined(_WIN32)
inline thread_local char gate_tag;
#else
[[gnu::tls_model("initial-exec")]] inline thread_local char gate_tag;
#endif
}  // namespace detail

class AccessGate {
 public:
  AccessGate() : owner_(thread_tag()) {}
  AccessGate(const AccessGate&) = delete;
  AccessGate& operator=(const AccessGate&) = delete;

  // The owner's way in: true when the calling thread passed as the owner; it then calls
  // leave_owned() when its access is done.
  bool enter_owned() {
    const void* me = thread_tag();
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
  bool shared() const { return owner_.load(std::memory_order_relaxed) == nullptr; }

  // An address that differs between any two threads alive at once.
  static const void* thread_tag() { return &detail::gate_tag; }

 private:
  std::atomic<const void*> owner_;
  std::atomic<bool> busy_{false};
  std::mutex lock_;
  const void* last_ = nullptr;  // the thread of the last access through the lock
};

// One access of the calling thread, for as long as it lives. `switched` is told when the
// thread that passes is not the one that passed last (so the clock can end a run of
// polls that belonged to the other thread).
template <class OnSwitch>
class GateAccess {
 public:
  GateAccess(AccessGate& gate, OnSwitch switched) : gate_(gate) {
    owned_ = gate.enter_owned();
    if (!owned_ && gate.enter_shared()) switched();
  }
  ~GateAccess() {
    if (owned_)
      gate_.leave_owned();
    else
      gate_.leave_shared();
  }
  GateAccess(const GateAccess&) = delete;
  GateAccess& operator=(const GateAccess&) = delete;

 private:
  AccessGate& gate_;
  bool owned_;
};

}  // namespace tarnix::sim
