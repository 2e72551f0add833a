// SPDX-License-Identifier: MIT
// Play mode on simulated servos: interpolated motions as the servos receive them, pause
// and release, mixing, and entering play mode.
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "servo_fixture.h"

namespace tarnix::test {
namespace {

class ServoPlay : public ServoFixture {
 protected:
  // A plain servo on channel 2 playing from 1000 us.
  void play_plain_from_1000() {
    ASSERT_TRUE(simservo_Attach(2, SIMSERVO_PLAIN));
    ASSERT_TRUE(rcservo_SetServo(2, 1));
    ASSERT_TRUE(rcservo_Init(1u << 2));
    uint32_t home[32] = {};
    home[2] = 1000;
    rcservo_EnterPlayMode_HOME(home);
    ASSERT_EQ(RCSERVO_mode, 1);
  }
  static void play_until_ms(uint32_t ms_after_start) {
    while (static_cast<uint32_t>(timer_nowtime() - RCSERVO_startTime) < ms_after_start)
      rcservo_PlayAction();
  }
  // The width of the last pulse the servo received that began before `ns`.
  static uint32_t width_before(int channel, uint64_t ns) {
    uint32_t width = 0;
    for (size_t i = 0; i < simservo_LogCount(channel); ++i) {
      SIM_ServoPulse p{};
      simservo_LogGet(channel, i, &p);
      if (p.time_ns < ns) width = static_cast<uint32_t>((p.width_ns + 500) / 1000);
    }
    return width;
  }
};

TEST_F(ServoPlay, MotionIsInterpolatedInWhatTheServoReceives) {
  play_plain_from_1000();
  uint32_t frame[32] = {};
  frame[2] = 2000;
  const uint64_t start_ns = simtime_Now();
  rcservo_SetAction(frame, 1000);
  play_until_ms(250);
  uint32_t widths[32];
  rcservo_GetAction(widths);
  EXPECT_NEAR(static_cast<double>(widths[2]), 1250, 25);
  EXPECT_EQ(widths[3], 0u) << "not a play channel";
  // A frame goes out after the channels have finished their period: look one frame on.
  play_until_ms(275);
  EXPECT_NEAR(static_cast<double>(width_before(2, start_ns + 275'000'000)), 1250, 25);
  EXPECT_EQ(simservo_LogDropped(2), 0u);
  while (rcservo_PlayAction() != RCSERVO_PLAYEND) {
  }
  EXPECT_GE(timer_nowtime() - RCSERVO_startTime, 1000u);
  rcservo_GetAction(widths);
  EXPECT_EQ(widths[2], 2000u);
  play_until_ms(1100);
  EXPECT_EQ(simservo_GetPosition(2), 2000u);
}

TEST_F(ServoPlay, PausingMovesTheEndLaterByThePause) {
  play_plain_from_1000();
  uint32_t frame[32] = {};
  frame[2] = 2000;
  rcservo_SetAction(frame, 1000);
  const uint32_t end = RCSERVO_endTime;
  play_until_ms(200);
  rcservo_PauseAction();
  EXPECT_EQ(rcservo_PlayAction(), RCSERVO_PAUSE);
  uint32_t held[32];
  rcservo_GetAction(held);
  simtime_Advance(500'000'000);
  EXPECT_EQ(rcservo_PlayActionMix(nullptr), RCSERVO_PAUSE);
  rcservo_ReleaseAction();
  EXPECT_NEAR(static_cast<double>(RCSERVO_endTime - end), 500, 1);
  uint32_t now[32];
  rcservo_GetAction(now);
  EXPECT_EQ(now[2], held[2]) << "the pause held the servo";
  const uint32_t released = timer_nowtime();
  while (rcservo_PlayAction() != RCSERVO_PLAYEND) {
  }
  EXPECT_NEAR(static_cast<double>(timer_nowtime() - released), 800, 30);
}

TEST_F(ServoPlay, StopWhilePausedHoldsTheServoWhereItIs) {
  play_plain_from_1000();
  uint32_t frame[32] = {};
  frame[2] = 2000;
  rcservo_SetAction(frame, 1000);
  play_until_ms(300);
  rcservo_PauseAction();
  rcservo_StopAction();
  EXPECT_EQ(RCSERVO_actionState, RCSERVO_PLAYEND);
  EXPECT_EQ(RCSERVO_targetFrame[2], RCSERVO_currentFrame[2]);
  EXPECT_GT(RCSERVO_targetFrame[2], 1200u);
  EXPECT_LT(RCSERVO_targetFrame[2], 1400u);
  // A new motion starts from there; a 0 entry keeps the target.
  rcservo_SetAction(std::vector<uint32_t>(32, 0).data(), 100);
  EXPECT_EQ(RCSERVO_fromFrame[2], RCSERVO_targetFrame[2]);
}

TEST_F(ServoPlay, MixingKeepsSendingTargetPlusMixAfterTheEnd) {
  play_plain_from_1000();
  uint32_t frame[32] = {};
  frame[2] = 1500;
  int32_t mix[32] = {};
  mix[2] = -100;
  rcservo_MoveToMix(frame, 100, mix);
  uint32_t widths[32];
  rcservo_GetAction(widths);
  EXPECT_EQ(widths[2], 1400u);
  const uint32_t t0 = timer_nowtime();
  const uint64_t t0_ns = simtime_Now();
  mix[2] = 60;
  while (timer_nowtime() - t0 < 200) EXPECT_EQ(rcservo_PlayActionMix(mix), RCSERVO_PLAYEND);
  rcservo_GetAction(widths);
  EXPECT_EQ(widths[2], 1560u);
  EXPECT_NEAR(static_cast<double>(width_before(2, simtime_Now())), 1560, 2);
  // One frame per frame time: eight in 200 ms, each a stop and a new pulse setting.
  size_t frames = 0;
  for (size_t i = 0; i < simservo_LogCount(2); ++i) {
    SIM_ServoPulse p{};
    simservo_LogGet(2, i, &p);
    if (p.time_ns >= t0_ns) ++frames;
  }
  EXPECT_GE(frames, 7u);  // one pulse per 20 ms period, each period ends at a stop
  mix[2] = RCSERVO_MIXWIDTH_CMD(2);
  simtime_Advance(30'000'000);
  rcservo_PlayActionMix(mix);
  rcservo_GetAction(widths);
  EXPECT_EQ(widths[2], 150u) << "command pulse 2 for that frame";
}

// A motion starts only towards widths the servo takes, but it may start from one it
// does not (a home width out of range): the frames on the way that are still out of
// range warn and leave the channel without pulses, and the first one in range is sent.
TEST_F(ServoPlay, OutOfRangeWidthsWarnAndLeaveTheChannelIdle) {
  ASSERT_TRUE(simservo_Attach(2, SIMSERVO_PLAIN));
  ASSERT_TRUE(rcservo_SetServo(2, 1));  // widths 350..4000
  ASSERT_TRUE(rcservo_Init(1u << 2));
  uint32_t home[32] = {};
  home[2] = 8000;
  rcservo_EnterPlayMode_HOME(home);
  EXPECT_NE(log_text().find("WARNING: set_playmode_pulses() receives width 8000 out of range "
                            "for channel 2!\n"),
            std::string::npos);
  EXPECT_EQ(rcservo_CheckPWM(2), 0u) << "no pulses at a width out of range";
  uint32_t frame[32] = {};
  frame[2] = 1000;
  rcservo_SetAction(frame, 100);
  simservo_LogClear(2);
  play_until_ms(30);
  EXPECT_NE(log_text().find("WARNING: set_playmode_pulses2() receives width "), std::string::npos);
  EXPECT_NE(log_text().find(" out of range for channel 2!\n"), std::string::npos);
  EXPECT_EQ(simservo_LogCount(2), 0u)
      << "frames out of range send nothing, nor does the stop before each frame";

  play_until_ms(120);
  EXPECT_EQ(width_before(2, simtime_Now()), 1000u);
  rcservo_SetFPS(0);
  rcservo_SetFPS(1001);
  EXPECT_NE(log_text().find("WARNING: rcservo_SetFPS() receives invalid FPS: 0!\n"),
            std::string::npos);
  EXPECT_NE(log_text().find("WARNING: rcservo_SetFPS() receives invalid FPS: 1001!\n"),
            std::string::npos);
  EXPECT_EQ(RCSERVO_frameTime, 25u);
  rcservo_SetFPS(3);
  EXPECT_EQ(RCSERVO_frameTime, 333u);
}

// The application may switch a play channel off under the library; the next frame must
// not wait for the flag of a channel that no longer counts. A child process runs it, so
// a wait that never ends shows as a kill, not as a test run that never ends.
TEST_F(ServoPlay, AFrameAfterTheApplicationSwitchedAChannelOffReturns) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        play_plain_from_1000();
        pwmdx_DisablePWM(2);
        uint32_t frame[32] = {};
        frame[2] = 1200;
        alarm(5);
        rcservo_SetAction(frame, 100);
        play_until_ms(150);
        std::_Exit(RCSERVO_actionState == RCSERVO_PLAYEND ? 0 : 3);
      },
      ::testing::ExitedWithCode(0), "");
}

TEST_F(ServoPlay, EnteringPlayModeDropsServosItCannotRead) {
  ASSERT_TRUE(simservo_Attach(3, SIMSERVO_FEEDBACK_A));
  ASSERT_TRUE(simservo_Attach(4, SIMSERVO_FEEDBACK_A));
  ASSERT_TRUE(rcservo_SetServo(3, 0));
  ASSERT_TRUE(rcservo_SetServo(4, 0));
  ASSERT_TRUE(rcservo_SetServo(5, 1));
  ASSERT_TRUE(rcservo_Init(0x38));
  simservo_SetPosition(3, 1200);
  simservo_SetFault(4, SIMSERVO_FAULT_SILENT);
  rcservo_EnterPlayMode();
  EXPECT_EQ(RCSERVO_playChannels, 1u << 3);
  EXPECT_NEAR(static_cast<double>(RCSERVO_targetFrame[3]), 1227, 3);
  EXPECT_EQ(log_text(), "WARNING: rcservo_ReadPositions_PlayMode() fails to read channel 4!\n");

  rcservo_EnterCaptureMode();
  uint32_t widths[32] = {};
  widths[5] = 1700;
  rcservo_EnterPlayMode_NOFB(widths);
  EXPECT_EQ(RCSERVO_playChannels, (1u << 3) | (1u << 5));
  EXPECT_EQ(RCSERVO_currentFrame[5], 1700u);
  EXPECT_EQ(rcservo_PlayAction(), RCSERVO_PLAYEND) << "no motion: nothing sent";

  const unsigned long answers = simservo_AnswerCount(3);
  rcservo_EnterPlayMode_HOME(widths);
  EXPECT_EQ(simservo_AnswerCount(3), answers) << "HOME reads nothing";
  EXPECT_EQ(RCSERVO_playChannels, 0x38u);
  rcservo_MoveOne(6, 1500, 100);  // not in use: returns at once
  EXPECT_EQ(RCSERVO_actionState, RCSERVO_PLAYEND);
}

}  // namespace
}  // namespace tarnix::test
