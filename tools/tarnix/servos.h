// SPDX-License-Identifier: MIT
// The servo library held open for the life of one command: shared by servo, pwm and gpio,
// which all reach the servo pins through it.
#pragma once

#include <cstdint>
#include <vector>

namespace tarnix::tool {

constexpr uint64_t kServoTraceUnitNs = 1000;  // servo periods of 20 ms read well at 1 us
constexpr int kServoChannels = 32;

// The channel mask of a channel list: bit n for channel n.
uint32_t mask_of(const std::vector<int>& channels);

// The servo library, open for a set of channels for the life of a command.
class Servos {
 public:
  Servos(const std::vector<int>& channels, int type);
  ~Servos();
  Servos(const Servos&) = delete;
  Servos& operator=(const Servos&) = delete;
};

}  // namespace tarnix::tool
