// SPDX-License-Identifier: MIT
// The RC servo library's process-wide state: every global its sources share, at the
// value a fresh process gives it, and the reset to those values for tests.
#include "rcservo_state.h"

#include <algorithm>
#include <cstdint>
#include <iterator>

#include "platform/platform.h"
#include "rcservo.h"

namespace {
// Both the initial value and reset_state use this, so a reset process paces motions like a fresh
// one: 1000 / 40 = 25.
constexpr uint32_t kFirstFrameTimeMs = 25;  // 40 frames a second until rcservo_SetFPS
}  // namespace

extern "C" {
ServoSetting RCSERVO_servos[kRcservoChannels] = {};
bool RCSERVO_inUse = false;
uint32_t RCSERVO_usedChannels = 0;
int RCSERVO_mode = kRcservoCaptureMode;
// Entering play mode fills this from RCSERVO_usedChannels, then drops channels that cannot play.
uint32_t RCSERVO_playChannels = 0;
uint8_t RCSERVO_savedGPIOData[kRcservoGpioPorts] = {};
uint8_t RCSERVO_savedGPIODir[kRcservoGpioPorts] = {};

bool RCSERVO_mpos = false;
// While this holds kPriorityError, restore_priority leaves the thread's priority alone.
int RCSERVO_savedPriority = tarnix::platform::kPriorityError;
bool RCSERVO_savedMpos = false;

int RCSERVO_actionState = RCSERVO_PLAYEND;
uint32_t RCSERVO_frameTime = kFirstFrameTimeMs;
// Frames blend from here to the target: from 1000 to 2000 over 500 ms, at 100 ms (2000 * 100 +
// 1000 * 400) / 500 = 1200.
uint32_t RCSERVO_fromFrame[kRcservoChannels] = {};
uint32_t RCSERVO_currentFrame[kRcservoChannels] = {};
uint32_t RCSERVO_targetFrame[kRcservoChannels] = {};
uint32_t RCSERVO_startTime = 0;
uint32_t RCSERVO_endTime = 0;
uint32_t RCSERVO_nextFrameTime = 0;
uint32_t RCSERVO_pauseTime = 0;
uint32_t RCSERVO_mixTime = 0;
// While false, the first mix after a motion sets RCSERVO_mixTime one frame time back, so it is
// sent at once.
bool RCSERVO_mixClockStarted = false;
}

// Only memory is reset: no train is stopped and no thread priority restored. A global added above
// needs its line here too.
void tarnix::rcservo::reset_state() {
  std::fill(std::begin(RCSERVO_servos), std::end(RCSERVO_servos), ServoSetting{});
  RCSERVO_inUse = false;
  RCSERVO_usedChannels = 0;
  // Assigned directly, since switch_mode would first stop the present mode's pulses.
  RCSERVO_mode = kRcservoCaptureMode;
  RCSERVO_playChannels = 0;
  std::fill(std::begin(RCSERVO_savedGPIOData), std::end(RCSERVO_savedGPIOData), uint8_t{0});
  std::fill(std::begin(RCSERVO_savedGPIODir), std::end(RCSERVO_savedGPIODir), uint8_t{0});

  RCSERVO_mpos = false;
  RCSERVO_savedPriority = tarnix::platform::kPriorityError;
  RCSERVO_savedMpos = false;

  RCSERVO_actionState = RCSERVO_PLAYEND;
  RCSERVO_frameTime = kFirstFrameTimeMs;
  std::fill(std::begin(RCSERVO_fromFrame), std::end(RCSERVO_fromFrame), 0u);
  std::fill(std::begin(RCSERVO_currentFrame), std::end(RCSERVO_currentFrame), 0u);
  std::fill(std::begin(RCSERVO_targetFrame), std::end(RCSERVO_targetFrame), 0u);
  RCSERVO_startTime = 0;
  RCSERVO_endTime = 0;
  RCSERVO_nextFrameTime = 0;
  RCSERVO_pauseTime = 0;
  RCSERVO_mixTime = 0;
  RCSERVO_mixClockStarted = false;
}
