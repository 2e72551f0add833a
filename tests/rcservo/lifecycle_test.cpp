// SPDX-License-Identifier: MIT
// Opening and closing the servo library: the used channels, default types, the command
// pulse each feedback servo hears, the GPIO bits of the used pins saved and given back,
// and the exclusion with the PWM service.
#include <unistd.h>

#include <csignal>
#include <cstdint>
#include <string>

#include "servo_fixture.h"

namespace tarnix::test {
namespace {

using ServoLifecycle = ServoFixture;

TEST_F(ServoLifecycle, OpeningUsesTheBoardsChannelsAndTypesTheUnsetOnes) {
  ASSERT_TRUE(rcservo_SetServo(2, 0x10));
  ASSERT_TRUE(rcservo_Init(0xFFFFFFFF));  // 24 channels on board version 100
  EXPECT_TRUE(rcservo_InUse());
  EXPECT_EQ(RCSERVO_usedChannels, 0x00FFFFFFu);
  EXPECT_EQ(RCSERVO_servos[0].kind, RCSERVO_KIND_PLAIN);
  EXPECT_EQ(RCSERVO_servos[2].kind, RCSERVO_KIND_FEEDBACK) << "a set channel keeps its type";
  EXPECT_EQ(RCSERVO_servos[2].period, 10000u);
  EXPECT_EQ(RCSERVO_servos[24].kind, RCSERVO_KIND_UNSET) << "not on this board";
  EXPECT_EQ(sb_peek(kSbPinEnable), 0x00FFFFFFu);
  rcservo_Close();
  EXPECT_FALSE(rcservo_InUse());
  EXPECT_EQ(sb_peek(kSbPinEnable), 0u);
  EXPECT_FALSE(pwm_InUse());

  tarnix::rcservo::reset_state();
  ASSERT_TRUE(rcservo_Initialize(0x0000000F));
  for (int n = 0; n < 4; ++n) EXPECT_EQ(RCSERVO_servos[n].kind, RCSERVO_KIND_FEEDBACK) << n;
  EXPECT_EQ(RCSERVO_servos[4].kind, RCSERVO_KIND_UNSET);
}

TEST_F(ServoLifecycle, PwmServiceAndServoLibraryExcludeEachOther) {
  ASSERT_TRUE(pwm_Init());
  EXPECT_FALSE(rcservo_Init(0x1));
  EXPECT_EQ(tarnix_GetErrCode(), 401);
  EXPECT_EQ(err_msg(), "can't use RCSERVO & PWM lib at the same time");
  pwm_Close();

  ASSERT_TRUE(rcservo_Init(0x1));
  EXPECT_FALSE(pwm_Init());
  EXPECT_EQ(tarnix_GetErrCode(), 300);
  EXPECT_FALSE(pwm_Init2(0xFFFF, 1, 0));
  EXPECT_FALSE(pwm_Initialize(0xFFFF, 1, 0));
  EXPECT_EQ(tarnix_GetErrCode(), 300);
  // A second opening meets the PWM service the first one holds.
  EXPECT_FALSE(rcservo_Initialize(0x1));
  EXPECT_EQ(tarnix_GetErrCode(), 401);
  // Only with the service closed behind its back does the library itself say so.
  pwm_Close();
  EXPECT_FALSE(rcservo_Init(0x1));
  EXPECT_EQ(tarnix_GetErrCode(), 400);
  EXPECT_EQ(err_msg(), "RCSERVO lib was already opened");
  RCSERVO_inUse = false;  // the library cannot close without its service
  ASSERT_TRUE(pwm_Init());
  pwm_Close();
}

TEST_F(ServoLifecycle, FeedbackServosHearCommandZeroAtOpeningAndClosing) {
  ASSERT_TRUE(simservo_Attach(1, SIMSERVO_FEEDBACK_A));
  ASSERT_TRUE(simservo_Attach(2, SIMSERVO_PLAIN));
  ASSERT_TRUE(rcservo_SetServo(1, 0));
  ASSERT_TRUE(rcservo_SetServo(2, 1));
  ASSERT_TRUE(rcservo_Init(0x6));
  EXPECT_EQ(pulses_near(1, 50), 1u);
  EXPECT_EQ(simservo_LogCount(2), 0u) << "a servo without feedback hears nothing";
  EXPECT_EQ(simservo_AnswerCount(1), 1u);
  simservo_LogClear(1);
  rcservo_Close();
  EXPECT_EQ(pulses_near(1, 50), 1u);
  EXPECT_EQ(simservo_LogCount(2), 0u);
}

// Bits on every GPIO port; opening makes the used pins inputs, closing puts back exactly
// what they had, and nothing else changes. A data register reads pin levels, so a latch
// counts only where the pin is an output: there it is the level the pin shows.
TEST_F(ServoLifecycle, ClosingGivesTheUsedPinsTheirGpioBitsBackAndLeavesOthersAlone) {
  ASSERT_TRUE(tarnix_SetVTVer(98));  // 32 channels, port 4 included
  const uint8_t data[5] = {0xA5, 0x3C, 0xF0, 0x81, 0x5A};
  const uint8_t dir[5] = {0x96, 0xFF, 0x0F, 0x42, 0xC3};
  for (int p = 0; p < 5; ++p) {
    port_poke(kGpioData[p], data[p]);
    port_poke(kGpioDir[p], dir[p]);
  }
  const uint32_t used = 0x81C3000F;  // bits on ports 0, 2 and 4; none on port 1
  const uint8_t used_bits[5] = {0x0F, 0x00, 0xC3, 0x00, 0x81};
  ASSERT_TRUE(rcservo_Init(used));
  for (int p = 0; p < 5; ++p) {
    SCOPED_TRACE(p);
    EXPECT_EQ(board().gpio.direction(p), dir[p] & ~used_bits[p]);
    EXPECT_EQ(board().gpio.data_latch(p) & dir[p], data[p] & dir[p]);
  }
  // Meanwhile the application drives a free pin of port 0 and port 3.
  rcservo_OutPin(4, 0);
  port_poke(kGpioData[3], 0x7E);
  rcservo_Close();
  for (int p = 0; p < 5; ++p) {
    SCOPED_TRACE(p);
    uint8_t want_data = data[p], want_dir = dir[p];
    if (p == 0) {
      want_dir |= 0x10;
      want_data &= ~0x10;
    }
    if (p == 3) want_data = 0x7E;
    EXPECT_EQ(board().gpio.direction(p), want_dir);
    EXPECT_EQ(board().gpio.data_latch(p) & want_dir, want_data & want_dir);
    EXPECT_EQ(board().gpio.levels(p) & want_dir, want_data & want_dir);
  }
  EXPECT_EQ(sb_peek(kSbPinEnable), 0u);
  EXPECT_EQ(sb_peek(kSbGpio4Function) & kGpio4PwmBit, 0u);
}

// A count that is slow to move is waited for: on a controller whose counts stand still
// for a while, shorter than the wait's bound (twice the 40 ms period of the opening's
// command, plus 100 ms), opening waits as long as they stand still and then goes on.
TEST_F(ServoLifecycle, OpeningWaitsAsLongAsTheControllerDoesNotCount) {
  ASSERT_TRUE(rcservo_SetServo(0, 0));
  constexpr uint64_t kStuckNs = 150'000'000;  // 150 ms of virtual time
  const uint64_t start = simtime_Now();
  ASSERT_TRUE(simservo_SetPwmFault(SIMSERVO_PWM_FAULT_COUNT_STUCK, kStuckNs));
  err_SetMsg(0, "none");
  EXPECT_TRUE(rcservo_Init(0x1));
  EXPECT_NE(tarnix_GetErrCode(), 420);
  EXPECT_GE(simtime_Now() - start, kStuckNs);
  EXPECT_LT(simtime_Now() - start, kStuckNs + 100'000'000);
}

// The application closed the PWM service the open library holds (the fuzzer found it):
// the channels are stopped, so closing the library must not wait for a pulse that can
// never come. It returns, and still gives every pin back. Run in a child that an alarm
// would end, so a regression fails instead of hanging the suite.
TEST_F(ServoLifecycle, ClosingAfterThePwmServiceWasClosedUnderItReturns) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  ASSERT_TRUE(rcservo_SetServo(2, 0x10));
  EXPECT_EXIT(
      {
        const uint32_t dir_before = simport_Peek(0x98, 1);
        if (!rcservo_Init(0x64)) std::_Exit(2);
        rcservo_SendPWM(2, 20000, 1500, 1000);  // a long train, then the service goes
        pwm_Close();
        alarm(5);
        rcservo_Close();
        std::_Exit(simport_Peek(0x98, 1) == dir_before && !rcservo_InUse() ? 0 : 3);
      },
      ::testing::ExitedWithCode(0), "");
}

// The same, with the service opened again by the application before the library is
// closed: the channels it switched off still count nothing.
TEST_F(ServoLifecycle, ClosingAfterThePwmServiceWasClosedAndReopenedReturns) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  ASSERT_TRUE(rcservo_SetServo(2, 0x10));
  EXPECT_EXIT(
      {
        if (!rcservo_Init(0x64)) std::_Exit(2);
        rcservo_SendPWM(2, 20000, 1500, 1000);
        pwm_Close();
        if (!pwm_Init()) std::_Exit(4);
        alarm(5);
        rcservo_Close();
        std::_Exit(rcservo_InUse() ? 3 : 0);
      },
      ::testing::ExitedWithCode(0), "");
}

// A position read after the application closed the PWM service under the library has
// no time base to measure with: it fails at once instead of waiting for an answer window
// that never ends.
TEST_F(ServoLifecycle, PositionReadAfterThePwmServiceWasClosedUnderItFails) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  ASSERT_TRUE(rcservo_SetServo(2, 0));
  EXPECT_EXIT(
      {
        if (!rcservo_Init(1u << 2)) std::_Exit(2);
        pwm_Close();
        alarm(5);
        uint32_t v = rcservo_ReadPosition(2, 0);
        std::_Exit(v == RCSERVO_READ_FAILED ? 0 : 3);
      },
      ::testing::ExitedWithCode(0), "");
}

// With counts that never move, opening gives up once the count has stood still past
// its bound: it fails with 420, gives the pins back and closes the PWM service, so the
// application can tell and nothing keeps pulsing. A child that an alarm would end runs
// it, so a wait without end fails instead of hanging the suite.
TEST_F(ServoLifecycle, OpeningGivesUpOnAControllerThatNeverCounts) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  ASSERT_TRUE(rcservo_SetServo(0, 0));
  EXPECT_EXIT(
      {
        simservo_SetPwmFault(SIMSERVO_PWM_FAULT_COUNT_STUCK, 0);  // until cleared: never
        alarm(5);
        const uint64_t start = simtime_Now();
        if (rcservo_Init(0x1)) std::_Exit(2);
        const uint64_t waited = simtime_Now() - start;
        if (tarnix_GetErrCode() != 420 ||
            std::string(tarnix_GetErrMsg()) != "PWM channel 0 doesn't count its pulses")
          std::_Exit(3);
        if (rcservo_InUse() || pwm_InUse() || sb_peek(kSbPinEnable) != 0) std::_Exit(4);
        // The wait's bound: twice the 40 ms period plus 100 ms, after the switch delays.
        if (waited < 180'000'000 || waited > 400'000'000) std::_Exit(5);
        std::_Exit(0);
      },
      ::testing::ExitedWithCode(0), "");
}

}  // namespace
}  // namespace tarnix::test
