// SPDX-License-Identifier: MIT
// Virtual time of the simulated board: nanoseconds since the board was reset.
#pragma once

#include <cstdint>
#include <limits>

namespace tarnix::sim {

using Time = uint64_t;

inline constexpr Time kNs = 1;
inline constexpr Time kUs = 1000;
inline constexpr Time kMs = 1000 * kUs;

// A time that never comes (models name it Clock::kForever).
inline constexpr Time kEndOfTime = std::numeric_limits<Time>::max();

}  // namespace tarnix::sim
