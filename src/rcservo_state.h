// SPDX-License-Identifier: MIT
// Process-wide state of the RC servo library (defined in rcservo_state.cpp) with its
// reset, the small helpers and codes its sources share, and the watch on a count that
// stands still; for the library's own sources and its tests.
#pragma once

#include <cstdint>

#include "common.h"

extern "C" {

// One channel's servo settings; times in microseconds unless noted. A record starts
// unset, every other field 0.
struct ServoSetting {
  uint32_t kind = 0xFFFF;    // RCSERVO_KIND_UNSET, _FEEDBACK, _PLAIN (others stored only)
  uint32_t period;           // PWM period of the servo signal
  uint32_t minWidth;         // narrowest position pulse
  uint32_t maxWidth;         // widest position pulse
  uint32_t preSwitchDelay;   // wait before the library drives the line
  uint32_t postSwitchDelay;  // wait after switching pins; hold-low time of procedure A
  uint32_t feedbackOptions;  // RCSERVO_FB_PROCEDURE_B, RCSERVO_FB_MEDIAN
  uint32_t maxFailures;      // failed captures after which a read gives up
  uint32_t samples;          // captures per median read
  uint32_t cmdWidth[8];      // widths of the eight command pulses
  uint32_t playCmd;          // command that reads the start position of play mode
  uint32_t cmdTail;          // low time after a command before the line is released
  uint32_t replyDelay;       // allowance for the answer to begin; hold-low of procedure B
  uint32_t replyMaxWidth;    // longest answer
  uint32_t resolution;       // measuring step in 0.1 us
  int32_t offset;            // added to every measured value
};

inline constexpr int kRcservoChannels = 32;
inline constexpr int kRcservoCommands = 8;
inline constexpr int kRcservoMaxSamples = 100;
inline constexpr int kRcservoGpioPorts = 4;  // GPIO ports 0, 1, 2 and 4

// Modes.
inline constexpr int kRcservoCaptureMode = 0;
inline constexpr int kRcservoPlayMode = 1;
inline constexpr int kRcservoPwmMode = 2;

extern ServoSetting RCSERVO_servos[kRcservoChannels];
extern bool RCSERVO_inUse;
extern uint32_t RCSERVO_usedChannels;
extern int RCSERVO_mode;
extern uint32_t RCSERVO_playChannels;
extern uint8_t RCSERVO_savedGPIOData[kRcservoGpioPorts];
extern uint8_t RCSERVO_savedGPIODir[kRcservoGpioPorts];

// Capture: the priority option and what a position read or a batch of them saved.
extern bool RCSERVO_mpos;
extern int RCSERVO_savedPriority;
extern bool RCSERVO_savedMpos;

// Play mode.
extern int RCSERVO_actionState;
extern uint32_t RCSERVO_frameTime;
extern uint32_t RCSERVO_fromFrame[kRcservoChannels];
extern uint32_t RCSERVO_currentFrame[kRcservoChannels];
extern uint32_t RCSERVO_targetFrame[kRcservoChannels];
extern uint32_t RCSERVO_startTime;
extern uint32_t RCSERVO_endTime;
extern uint32_t RCSERVO_nextFrameTime;
extern uint32_t RCSERVO_pauseTime;
extern uint32_t RCSERVO_mixTime;
extern bool RCSERVO_mixClockStarted;
}

namespace tarnix::rcservo {

// Every global of the servo library back to its value at load time, as a fresh process
// has it (for tests).
void reset_state();

inline uint32_t channel_bit(int channel) {
  return 1u << channel;
}
// Channel in 0..31 (compared unsigned, so negative numbers are out).
inline bool channel_number(int channel) {
  return static_cast<unsigned>(channel) < static_cast<unsigned>(kRcservoChannels);
}
// In 0..31 and among the channels of the last opening.
inline bool in_use(int channel) {
  return channel_number(channel) && (RCSERVO_usedChannels & channel_bit(channel)) != 0;
}
inline bool feedback_servo(int channel) {
  return RCSERVO_servos[channel].kind == 1u;
}
// The width of command cmd, or false for a command number outside 0..7.
inline bool command_width(const ServoSetting& s, int cmd, uint32_t* width) {
  if (static_cast<unsigned>(cmd) >= static_cast<unsigned>(kRcservoCommands)) return false;
  *width = s.cmdWidth[cmd];
  return true;
}

// Codes and messages the servo sources share.
inline constexpr int kErrBadParameters = 463;
inline constexpr int kErrStalled = 420;
inline constexpr int kErrPwmMode = 430;

// Watches a value that a working controller keeps moving while the library waits on it:
// a pulse count that drops by one each period, the flags of channels ending their
// period. A value that stands still for longer than the bound means the controller has
// stopped counting, and the wait gives up instead of spinning for ever.
//
// A loop that measures with the count (a capture's time base) reads the clock only after
// many polls of an unchanged value, so that it keeps its resolution (Pace::Measuring). A
// loop that only waits reads it at every poll once the value stands still
// (Pace::Waiting): it is then bounded by time alone, however fast the processor polls.
// The reading that starts the timing is taken after a poll, the one that ends it before
// a poll: as counts only drop and flags only rise, a value seen at both has stood still
// for at least their difference, so a thread preempted in between never takes a count
// that did move for a stall.
class StallGuard {
 public:
  // How many polls of an unchanged value go by between two readings of the clock.
  enum class Pace : uint32_t { Waiting = 0, Measuring = 1024 };
  StallGuard(uint32_t bound_ms, Pace pace)
      : bound_ms_(bound_ms), polls_before_clock_(static_cast<uint32_t>(pace)) {}
  // One poll: stores what read() returns in *value. False once the value has stood still
  // for longer than the bound.
  template <typename Read>
  bool poll(Read read, uint32_t* value) {
    const bool check = timing_ && polls_ >= polls_before_clock_;
    const uint32_t before = check ? timer_nowtime() : 0;
    *value = read();
    if (!seen_ || *value != last_) {
      seen_ = true;
      last_ = *value;
      polls_ = 0;
      timing_ = false;
      return true;
    }
    if (++polls_ < polls_before_clock_) return true;
    if (!timing_) {
      timing_ = true;
      since_ = timer_nowtime();
      polls_ = 0;
      return true;
    }
    if (!check) return true;  // the next poll reads the clock first
    polls_ = 0;
    return before - since_ <= bound_ms_;
  }

 private:
  uint32_t bound_ms_;
  uint32_t polls_before_clock_;
  uint32_t last_ = 0;
  uint32_t polls_ = 0;
  uint32_t since_ = 0;
  bool seen_ = false;
  bool timing_ = false;
};

}  // namespace tarnix::rcservo
