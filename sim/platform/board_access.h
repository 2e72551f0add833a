// SPDX-License-Identifier: MIT
// One access of the program to the simulated board, as the platform layer makes it.
//
// Each access passes the board's gate (sim/core/access_gate.h): the owning thread with
// two plain stores around the access, any other through the lock, out of line. When
// threads take turns, a run of polls ends at each change of thread: a thread's reads are
// no round of another thread's loop.
#pragma once

#include <atomic>

#include "board.h"
#include "view_hook.h"

namespace tarnix::platform {

inline sim::Board* built() {
  return sim::detail::current_board.load(std::memory_order_acquire);
}

template <class Op>
[[gnu::noinline, gnu::cold]] auto shared(Op op) {
  sim::Board& b = sim::board();
  if (b.gate.enter_owned()) {  // the thread that built the board just now
    auto v = op(b);
    b.gate.leave_owned();
    return v;
  }
  if (b.gate.enter_shared()) b.clock.end_polls();
  auto v = op(b);
  b.gate.leave_shared();
  return v;
}

// When the live view has asked for the board (sim/view/view_hook.h): its service first,
// inside the gate like any access, then the access. Out of line, so the hot path gains
// only the flag's load and a branch.
template <class Op>
[[gnu::noinline, gnu::cold]] auto serviced(Op op) {
  return shared([op](sim::Board& b) {
    sim::view_service();
    return op(b);
  });
}

// Runs `op` on the board (built at the first access of all) as one access.
template <class Op>
[[gnu::always_inline]] inline auto on_board(sim::Board* b, Op op) {
  if (sim::view_asked()) [[unlikely]]
    return serviced(op);
  if (b != nullptr && b->gate.enter_owned()) [[likely]] {
    auto v = op(*b);
    b->gate.leave_owned();
    return v;
  }
  return shared(op);
}

// For the accesses that return nothing.
struct Done {};
template <class Op>
[[gnu::always_inline]] inline void on_board_void(sim::Board* b, Op op) {
  on_board(b, [op](sim::Board& board) {
    op(board);
    return Done{};
  });
}

// An access that lasts for as long as the object lives: a serial driver call, which
// runs in virtual time as a whole.
class BoardCall {
 public:
  BoardCall() : board_(sim::board()), owned_(board_.gate.enter_owned()) {
    if (!owned_ && board_.gate.enter_shared()) board_.clock.end_polls();
    sim::view_poll();
  }
  ~BoardCall() {
    if (owned_)
      board_.gate.leave_owned();
    else
      board_.gate.leave_shared();
  }
  BoardCall(const BoardCall&) = delete;
  BoardCall& operator=(const BoardCall&) = delete;
  sim::Board& board() const { return board_; }

 private:
  sim::Board& board_;
  bool owned_;
};

}  // namespace tarnix::platform
