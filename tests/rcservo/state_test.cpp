// SPDX-License-Identifier: MIT
// The servo library's reset: every global back at the value the process started with,
// whatever a run of the library left there.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <iterator>

#include "rcservo.h"
#include "rcservo_state.h"

namespace tarnix::test {
namespace {

// Every global of the library, copied byte for byte.
struct State {
  ServoSetting servos[kRcservoChannels];
  bool inUse;
  uint32_t usedChannels;
  int mode;
  uint32_t playChannels;
  uint8_t savedGPIOData[kRcservoGpioPorts];
  uint8_t savedGPIODir[kRcservoGpioPorts];
  bool mpos;
  int savedPriority;
  bool savedMpos;
  int actionState;
  uint32_t frameTime;
  uint32_t fromFrame[kRcservoChannels];
  uint32_t currentFrame[kRcservoChannels];
  uint32_t targetFrame[kRcservoChannels];
  uint32_t startTime, endTime, nextFrameTime, pauseTime, mixTime;
  bool mixClockStarted;
};

template <typename T>
void take(T& to, const T& from) {
  std::memcpy(&to, &from, sizeof(T));
}

State snapshot() {
  State s;
  std::memset(static_cast<void*>(&s), 0, sizeof s);  // padding compares equal
  take(s.servos, RCSERVO_servos);
  take(s.inUse, RCSERVO_inUse);
  take(s.usedChannels, RCSERVO_usedChannels);
  take(s.mode, RCSERVO_mode);
  take(s.playChannels, RCSERVO_playChannels);
  take(s.savedGPIOData, RCSERVO_savedGPIOData);
  take(s.savedGPIODir, RCSERVO_savedGPIODir);
  take(s.mpos, RCSERVO_mpos);
  take(s.savedPriority, RCSERVO_savedPriority);
  take(s.savedMpos, RCSERVO_savedMpos);
  take(s.actionState, RCSERVO_actionState);
  take(s.frameTime, RCSERVO_frameTime);
  take(s.fromFrame, RCSERVO_fromFrame);
  take(s.currentFrame, RCSERVO_currentFrame);
  take(s.targetFrame, RCSERVO_targetFrame);
  take(s.startTime, RCSERVO_startTime);
  take(s.endTime, RCSERVO_endTime);
  take(s.nextFrameTime, RCSERVO_nextFrameTime);
  take(s.pauseTime, RCSERVO_pauseTime);
  take(s.mixTime, RCSERVO_mixTime);
  take(s.mixClockStarted, RCSERVO_mixClockStarted);
  return s;
}

bool same(const State& a, const State& b) {
  return std::memcmp(&a, &b, sizeof(State)) == 0;
}

// The globals are constant-initialized, so at this program's dynamic initialization they
// still hold their load-time values, before any test has run the library.
const State kAtLoad = snapshot();

// Each global in turn set to a value it never starts with.
void dirty_every_global() {
  for (ServoSetting& s : RCSERVO_servos) {
    s.kind = RCSERVO_KIND_FEEDBACK;
    s.period = 20000;
    s.cmdWidth[7] = 77;
    s.offset = -5;
  }
  RCSERVO_inUse = true;
  RCSERVO_usedChannels = 0x0F;
  RCSERVO_mode = kRcservoPwmMode;
  RCSERVO_playChannels = 0x3;
  std::fill(std::begin(RCSERVO_savedGPIOData), std::end(RCSERVO_savedGPIOData), uint8_t{0xA5});
  std::fill(std::begin(RCSERVO_savedGPIODir), std::end(RCSERVO_savedGPIODir), uint8_t{0x5A});
  RCSERVO_mpos = true;
  RCSERVO_savedPriority = 7;
  RCSERVO_savedMpos = true;
  RCSERVO_actionState = RCSERVO_PAUSE;
  RCSERVO_frameTime = 4;
  std::fill(std::begin(RCSERVO_fromFrame), std::end(RCSERVO_fromFrame), 1500u);
  std::fill(std::begin(RCSERVO_currentFrame), std::end(RCSERVO_currentFrame), 1600u);
  std::fill(std::begin(RCSERVO_targetFrame), std::end(RCSERVO_targetFrame), 1700u);
  RCSERVO_startTime = 11;
  RCSERVO_endTime = 12;
  RCSERVO_nextFrameTime = 13;
  RCSERVO_pauseTime = 14;
  RCSERVO_mixTime = 15;
  RCSERVO_mixClockStarted = true;
}

TEST(ServoState, ResetPutsEveryGlobalBackAtItsLoadTimeValue) {
  dirty_every_global();
  ASSERT_FALSE(same(snapshot(), kAtLoad));
  rcservo::reset_state();
  EXPECT_TRUE(same(snapshot(), kAtLoad));
  // The values a fresh process documents: nothing set, closed, capture mode, no motion,
  // 40 frames a second, no saved priority.
  EXPECT_EQ(RCSERVO_servos[31].kind, RCSERVO_KIND_UNSET);
  EXPECT_EQ(RCSERVO_mode, kRcservoCaptureMode);
  EXPECT_EQ(RCSERVO_actionState, RCSERVO_PLAYEND);
  EXPECT_EQ(RCSERVO_frameTime, 25u);
}

// Each global alone: a reset that forgets one of them leaves this table red on its row.
TEST(ServoState, ResetMendsEachGlobalOnItsOwn) {
  struct Case {
    const char* name;
    void (*dirty)();
  };
  const Case cases[] = {
      {"servos", [] { RCSERVO_servos[5].samples = 9; }},
      {"inUse", [] { RCSERVO_inUse = true; }},
      {"usedChannels", [] { RCSERVO_usedChannels = 1; }},
      {"mode", [] { RCSERVO_mode = kRcservoPlayMode; }},
      {"playChannels", [] { RCSERVO_playChannels = 1; }},
      {"savedGPIOData", [] { RCSERVO_savedGPIOData[3] = 1; }},
      {"savedGPIODir", [] { RCSERVO_savedGPIODir[0] = 1; }},
      {"mpos", [] { RCSERVO_mpos = true; }},
      {"savedPriority", [] { RCSERVO_savedPriority = 3; }},
      {"savedMpos", [] { RCSERVO_savedMpos = true; }},
      {"actionState", [] { RCSERVO_actionState = RCSERVO_PLAYING; }},
      {"frameTime", [] { RCSERVO_frameTime = 1; }},
      {"fromFrame", [] { RCSERVO_fromFrame[31] = 1; }},
      {"currentFrame", [] { RCSERVO_currentFrame[0] = 1; }},
      {"targetFrame", [] { RCSERVO_targetFrame[9] = 1; }},
      {"startTime", [] { RCSERVO_startTime = 1; }},
      {"endTime", [] { RCSERVO_endTime = 1; }},
      {"nextFrameTime", [] { RCSERVO_nextFrameTime = 1; }},
      {"pauseTime", [] { RCSERVO_pauseTime = 1; }},
      {"mixTime", [] { RCSERVO_mixTime = 1; }},
      {"mixClockStarted", [] { RCSERVO_mixClockStarted = true; }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    rcservo::reset_state();
    c.dirty();
    ASSERT_FALSE(same(snapshot(), kAtLoad));
    rcservo::reset_state();
    EXPECT_TRUE(same(snapshot(), kAtLoad));
  }
}

}  // namespace
}  // namespace tarnix::test
