// SPDX-License-Identifier: MIT
// Hostile input to the servo library: null arrays, targets a servo does not take, pulses
// the controller cannot send, and trains asked of a PWM service closed under the library.
// Each is refused with a code and a message and changes nothing on the board.
#include <unistd.h>

#include <cstdint>
#include <functional>
#include <string>

#include "servo_fixture.h"

namespace tarnix::test {
namespace {

using ServoBadInput = ServoFixture;

struct NullCase {
  const char* name;
  std::function<void()> call;
  std::string message;
};

// Every operation that takes an array of 32 refuses a null one with 463, in whatever
// state the library is: closed, open with no channel its mask names, open in capture
// mode with a servo of each kind. Nothing is read or written on the board.
TEST_F(ServoBadInput, NullArraysAreRefusedInEveryState) {
  const NullCase cases[] = {
      {"ReadPositions", [] { rcservo_ReadPositions(0, 0, nullptr); },
       "rcservo_ReadPositions() receives a NULL buffer"},
      {"ReadPositions, every channel", [] { rcservo_ReadPositions(0xFFFFFFFF, 0, nullptr); },
       "rcservo_ReadPositions() receives a NULL buffer"},
      {"ReadPositionsDN", [] { rcservo_ReadPositionsDN(1u << 4, 0, nullptr); },
       "rcservo_ReadPositionsDN() receives a NULL buffer"},
      {"CapAll", [] { EXPECT_FALSE(rcservo_CapAll(nullptr)); },
       "rcservo_CapAll() receives a NULL buffer"},
      {"SetAction", [] { rcservo_SetAction(nullptr, 100); },
       "rcservo_SetAction() receives a NULL buffer"},
      {"MoveTo", [] { rcservo_MoveTo(nullptr, 100); }, "rcservo_MoveTo() receives a NULL buffer"},
      {"MoveToMix", [] { rcservo_MoveToMix(nullptr, 100, nullptr); },
       "rcservo_MoveToMix() receives a NULL buffer"},
      {"GetAction", [] { rcservo_GetAction(nullptr); },
       "rcservo_GetAction() receives a NULL buffer"},
      {"EnterPlayMode_HOME", [] { rcservo_EnterPlayMode_HOME(nullptr); },
       "rcservo_EnterPlayMode_HOME() receives a NULL buffer"},
      {"EnterPlayMode_NOFB", [] { rcservo_EnterPlayMode_NOFB(nullptr); },
       "rcservo_EnterPlayMode_NOFB() receives a NULL buffer"},
  };
  ASSERT_TRUE(simservo_Attach(4, SIMSERVO_FEEDBACK_A));
  ASSERT_TRUE(simservo_Attach(5, SIMSERVO_PLAIN));
  ASSERT_TRUE(rcservo_SetServo(4, 0));
  ASSERT_TRUE(rcservo_SetServo(5, 1));
  const std::function<void()> states[] = {
      [] {},
      [] { ASSERT_TRUE(rcservo_Init(1u << 30)); },  // no such channel on this board
      [] { ASSERT_TRUE(rcservo_Init((1u << 4) | (1u << 5))); },
  };
  for (size_t st = 0; st < std::size(states); ++st) {
    SCOPED_TRACE(st);
    rcservo_Close();
    states[st]();
    for (const NullCase& c : cases) {
      SCOPED_TRACE(c.name);
      err_SetMsg(0, "none");
      const int mode = RCSERVO_mode;
      auto log = accesses_during(c.call);
      EXPECT_EQ(tarnix_GetErrCode(), 463);
      EXPECT_EQ(err_msg(), c.message);
      EXPECT_TRUE(log.empty());
      EXPECT_EQ(RCSERVO_mode, mode);
      EXPECT_EQ(RCSERVO_actionState, RCSERVO_PLAYEND);
    }
  }
  // A null mix is no mix, and stays allowed.
  uint32_t home[32] = {};
  home[5] = 1500;
  rcservo_EnterPlayMode_HOME(home);
  err_SetMsg(0, "none");
  EXPECT_EQ(rcservo_PlayActionMix(nullptr), RCSERVO_PLAYEND);
  uint32_t frame[32] = {};
  frame[5] = 1600;
  rcservo_MoveToMix(frame, 30, nullptr);
  EXPECT_EQ(tarnix_GetErrCode(), 0);
  uint32_t sent[32] = {};
  rcservo_GetAction(sent);
  EXPECT_EQ(sent[5], 1600u);
}

struct TargetCase {
  const char* name;
  std::function<void(const uint32_t* frame)> call;
  uint32_t width;
  std::string message;  // empty: accepted
};

// A motion goes only towards widths the servo takes: its limits (350..4000 for type 1)
// or one of its command widths. A target outside them is refused before anything
// changes, naming the first bad entry; the servo keeps its pulses and no motion starts.
TEST_F(ServoBadInput, MotionsTowardsWidthsTheServoDoesNotTakeAreRefused) {
  ASSERT_TRUE(simservo_Attach(4, SIMSERVO_PLAIN));
  ASSERT_TRUE(rcservo_SetServo(4, 1));
  ASSERT_TRUE(rcservo_Init(1u << 4));
  uint32_t home[32] = {};
  home[4] = 1500;
  rcservo_EnterPlayMode_HOME(home);
  auto set_action = [](const uint32_t* f) { rcservo_SetAction(f, 100); };
  auto move_to = [](const uint32_t* f) { rcservo_MoveTo(f, 100); };
  auto move_one = [](const uint32_t* f) { rcservo_MoveOne(4, f[4], 100); };
  auto move_mix = [](const uint32_t* f) { rcservo_MoveToMix(f, 100, nullptr); };
  const TargetCase cases[] = {
      {"all ones, SetAction", set_action, 0xFFFFFFFF,
       "rcservo_SetAction() receives width 4294967295 out of range for channel 4"},
      {"all ones, MoveOne", move_one, 0xFFFFFFFF,
       "rcservo_MoveOne() receives width 4294967295 out of range for channel 4"},
      {"above the widest, MoveTo", move_to, 4001,
       "rcservo_MoveTo() receives width 4001 out of range for channel 4"},
      {"below the narrowest, MoveToMix", move_mix, 349,
       "rcservo_MoveToMix() receives width 349 out of range for channel 4"},
      {"a wrapped negative, SetAction", set_action, static_cast<uint32_t>(-1500),
       "rcservo_SetAction() receives width 4294965796 out of range for channel 4"},
  };
  for (const TargetCase& c : cases) {
    SCOPED_TRACE(c.name);
    uint32_t frame[32] = {};
    frame[4] = c.width;
    err_SetMsg(0, "none");
    simservo_LogClear(4);
    const uint64_t start = simtime_Now();
    c.call(frame);
    EXPECT_EQ(tarnix_GetErrCode(), 463);
    EXPECT_EQ(err_msg(), c.message);
    EXPECT_EQ(RCSERVO_actionState, RCSERVO_PLAYEND) << "no motion started";
    EXPECT_EQ(RCSERVO_targetFrame[4], 1500u);
    EXPECT_LT(simtime_Now() - start, 1'000'000u) << "returns at once";
    delay_ms(50);
    EXPECT_GE(pulses_near(4, 1500), 2u) << "the servo keeps its width";
    EXPECT_EQ(simservo_LogCount(4), pulses_near(4, 1500));
  }

  // A running motion goes on when a second one is refused.
  uint32_t frame[32] = {};
  frame[4] = 2000;
  rcservo_SetAction(frame, 200);
  frame[4] = 5000;
  rcservo_SetAction(frame, 200);
  EXPECT_EQ(RCSERVO_actionState, RCSERVO_PLAYING);
  EXPECT_EQ(RCSERVO_targetFrame[4], 2000u);
  while (rcservo_PlayAction() != RCSERVO_PLAYEND) {
  }

  // Accepted: a command width below the limits, and any entry of a channel that does not
  // play (never sent).
  err_SetMsg(0, "none");
  frame[4] = 50;
  frame[9] = 99999;
  rcservo_MoveTo(frame, 30);
  EXPECT_EQ(tarnix_GetErrCode(), 0);
  uint32_t sent[32] = {};
  rcservo_GetAction(sent);
  EXPECT_EQ(sent[4], 50u);
  EXPECT_EQ(sent[9], 0u);
}

// A long motion interpolates without wrapping: 1000 to 2000 us over an hour is 1250 us a
// quarter of the way, where 32-bit products (2,700,000 ms x 1000 us) would wrap and
// send a width between neither end.
TEST_F(ServoBadInput, AnHourLongMotionIsInterpolatedWithoutWrapping) {
  ASSERT_TRUE(simservo_Attach(2, SIMSERVO_PLAIN));
  ASSERT_TRUE(rcservo_SetServo(2, 1));
  ASSERT_TRUE(rcservo_Init(1u << 2));
  uint32_t home[32] = {};
  home[2] = 1000;
  rcservo_EnterPlayMode_HOME(home);
  uint32_t frame[32] = {};
  frame[2] = 2000;
  constexpr uint32_t kHourMs = 3'600'000;
  for (uint32_t at : {kHourMs / 4, kHourMs / 2, kHourMs - 1000}) {
    SCOPED_TRACE(at);
    rcservo_SetAction(frame, kHourMs);
    // The motion started `at` ms ago (moved back rather than waited for), a frame due.
    const uint32_t now = timer_nowtime();
    RCSERVO_startTime = now - at;
    RCSERVO_endTime = RCSERVO_startTime + kHourMs;
    RCSERVO_nextFrameTime = now;
    RCSERVO_fromFrame[2] = 1000;
    EXPECT_EQ(rcservo_PlayAction(), RCSERVO_PLAYING);
    const uint32_t t = timer_nowtime() - RCSERVO_startTime;
    const double want = 1000.0 + 1000.0 * t / kHourMs;
    EXPECT_NEAR(RCSERVO_currentFrame[2], want, 1.0);
    rcservo_StopAction();
    RCSERVO_targetFrame[2] = 1000;
  }
}

// A command the channel cannot send (not below its period, or its opening pulse not
// below the doubled period) is not sent as the pulse left on the channel: SendCMD sends
// nothing and records 311, opening is refused before a pin is touched.
TEST_F(ServoBadInput, CommandsWiderThanTheirPeriodAreNotSent) {
  ASSERT_TRUE(simservo_Attach(4, SIMSERVO_FEEDBACK_A));
  ASSERT_TRUE(rcservo_SetServo(4, 0));  // period 20000 us
  ASSERT_TRUE(rcservo_Initialize(1u << 4));
  for (uint32_t width : {20000u, 30000u}) {
    SCOPED_TRACE(width);
    ASSERT_TRUE(rcservo_SetCmdPulse(4, 3, width));
    simservo_LogClear(4);
    err_SetMsg(0, "none");
    rcservo_SendCMD(4, 3);
    EXPECT_EQ(tarnix_GetErrCode(), 311);
    EXPECT_EQ(err_msg(), "invalid pulse setting");
    delay_ms(50);
    EXPECT_EQ(simservo_LogCount(4), 0u) << "the servo hears nothing";
  }
  ASSERT_TRUE(rcservo_SetCmdPulse(4, 3, 19999));
  rcservo_SendCMD(4, 3);
  EXPECT_EQ(pulses_near(4, 19999), 1u);

  // The closing command likewise: not sent, said so, and the library still closes.
  ASSERT_TRUE(rcservo_SetCmdPulse(4, 0, 40000));
  simservo_LogClear(4);
  err_SetMsg(0, "none");
  rcservo_Close();
  EXPECT_FALSE(rcservo_InUse());
  EXPECT_EQ(tarnix_GetErrCode(), 311);
  EXPECT_NE(log_text().find("WARNING: rcservo_Close() can't send command 0 to channel 4!\n"),
            std::string::npos);
  EXPECT_EQ(pulses_near(4, 1500) + pulses_near(4, 40000), 0u);
  EXPECT_EQ(sb_peek(kSbPinEnable), 0u);

  // Opening with that setting is refused before a pin is given to the channel.
  simservo_LogClear(4);
  err_SetMsg(0, "none");
  const uint32_t pins = sb_peek(kSbPinEnable);
  EXPECT_FALSE(rcservo_Initialize(1u << 4));
  EXPECT_EQ(tarnix_GetErrCode(), 311);
  EXPECT_EQ(err_msg(), "invalid pulse setting");
  EXPECT_FALSE(rcservo_InUse());
  EXPECT_FALSE(pwm_InUse());
  EXPECT_EQ(sb_peek(kSbPinEnable), pins);
  delay_ms(50);
  EXPECT_EQ(simservo_LogCount(4), 0u);
  ASSERT_TRUE(rcservo_SetCmdPulse(4, 0, 50));
  EXPECT_TRUE(rcservo_Initialize(1u << 4));
  EXPECT_EQ(pulses_near(4, 50), 1u);
}

struct TrainCase {
  const char* name;
  std::function<bool()> call;
  std::string message;
};

// A train on a PWM service the application closed under the library would never run:
// refused with 430 instead of reported as sent. So it is after the application opened
// the service again, which starts with every channel off.
TEST_F(ServoBadInput, TrainsOnAServiceClosedUnderTheLibraryAreRefused) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  const TrainCase closed[] = {
      {"counted", [] { return rcservo_SendPWM(4, 20000, 1500, 3); },
       "the PWM service was closed under RCSERVO lib"},
      {"continuous", [] { return rcservo_SendCPWM(4, 20000, 1500); },
       "the PWM service was closed under RCSERVO lib"},
  };
  const TrainCase reopened[] = {
      {"counted", [] { return rcservo_SendPWMPulses(4, 20000, 1500, 3); },
       "PWM channel 4 was switched off under RCSERVO lib"},
      {"continuous", [] { return rcservo_SendCPWM(4, 20000, 1500); },
       "PWM channel 4 was switched off under RCSERVO lib"},
  };
  for (bool reopen : {false, true}) {
    for (const TrainCase& c : reopen ? reopened : closed) {
      SCOPED_TRACE(std::string(c.name) + (reopen ? ", reopened" : ", closed"));
      EXPECT_EXIT(
          {
            if (!rcservo_Init(1u << 4)) std::_Exit(2);
            rcservo_EnterPWMMode();
            pwm_Close();
            if (reopen && !pwm_Init()) std::_Exit(3);
            alarm(5);
            if (c.call()) std::_Exit(4);
            if (tarnix_GetErrCode() != 430 || err_msg() != c.message) std::_Exit(5);
            // A channel not in use still accepts the request and emits nothing.
            if (!rcservo_SendPWM(7, 20000, 1500, 3)) std::_Exit(6);
            std::_Exit(0);
          },
          ::testing::ExitedWithCode(0), "");
    }
  }
}

}  // namespace
}  // namespace tarnix::test
