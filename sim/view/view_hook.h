// SPDX-License-Identifier: MIT
// The live view's door into the program's thread. The view (a module of its own, loaded
// only when asked for) never touches the board: it raises `view_wanted` when it wants a
// snapshot or has scene changes queued, and the program's thread, at its next port
// access or clock read, calls the view's service function, which does both. With no view
// the whole cost is one relaxed load per access.
#pragma once

#include <atomic>

namespace tarnix::sim {

extern std::atomic<bool> view_wanted;

[[gnu::cold, gnu::noinline]] void view_service();

// Whether the view waits for the program's thread: one relaxed load.
[[gnu::always_inline]] inline bool view_asked() {
  return view_wanted.load(std::memory_order_relaxed);
}

// At every access of the program, before it reaches the board.
[[gnu::always_inline]] inline void view_poll() {
  if (view_asked()) [[unlikely]]
    view_service();
}

}  // namespace tarnix::sim
