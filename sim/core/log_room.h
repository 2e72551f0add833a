// SPDX-License-Identifier: MIT
// First room of the simulator's logs.
//
// A log takes room for kLogFirstRoom entries at its first entry, so a typical test or
// benchmark never reallocates it while it runs (no heap allocation per access) and a
// fresh board costs little; past that room the log grows as a vector does, up to its
// own limit.
#pragma once

#include <cstddef>

namespace tarnix::sim {

inline constexpr std::size_t kLogFirstRoom = std::size_t{1} << 14;

template <class Log>
void make_log_room(Log& log) {
  if (log.capacity() == 0) log.reserve(kLogFirstRoom);
}

}  // namespace tarnix::sim
