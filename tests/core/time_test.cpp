// SPDX-License-Identifier: MIT
// Millisecond time base and busy-wait delays, in the simulated board's virtual time.
#include <gtest/gtest.h>

#include <cstdint>

#include "board_fixture.h"
#include "common.h"
#include "io.h"
#include "simboard.h"

namespace {

using tarnix::test::BoardTest;
constexpr uint64_t kMs = 1000000;
constexpr uint64_t kUs = 1000;

class TimeBase : public BoardTest {};

TEST_F(TimeBase, FollowsVirtualTime) {
  uint32_t t0 = timer_nowtime();
  simtime_Advance(1500 * kMs);
  EXPECT_EQ(static_cast<uint32_t>(timer_nowtime() - t0), 1500u);
}

TEST_F(TimeBase, ZeroDelaysReturnAtOnce) {
  uint64_t t0 = simtime_Now();
  delay_ms(0);
  delay_us(0);
  EXPECT_LT(simtime_Now() - t0, 1 * kUs);
}

TEST_F(TimeBase, DelayMsWaitsAcrossTheWrapOfTheCount) {
  for (uint32_t offset : {0u, 0xFFFFFFFFu - 5, 0xFFFFFFFFu}) {
    simboard_Reset();
    simtime_SetMsOffset(offset);
    uint32_t before = timer_nowtime();
    uint64_t t0 = simtime_Now();
    delay_ms(20);
    uint64_t waited = simtime_Now() - t0;
    EXPECT_GE(static_cast<uint32_t>(timer_nowtime() - before), 20u) << offset;
    EXPECT_GE(waited, 19 * kMs) << offset;  // the start may fall late in a millisecond
    EXPECT_LT(waited, 21 * kMs) << offset;
  }
}

TEST_F(TimeBase, DelayUsCountsTimeStampTicksAtTheKnownClock) {
  // CPU field 2 is 500 MHz: the library learns it at the first opening, and the
  // simulated counter runs at that rate.
  simboard_SetClockFields(3, 2);
  int section = io_Init();
  ASSERT_EQ(section, 0);
  ASSERT_EQ(io_GetCPUCLK(), 500u);
  uint64_t t0 = simtime_Now();
  delay_us(10);
  uint64_t waited = simtime_Now() - t0;
  EXPECT_GE(waited, 10 * kUs);  // 5000 ticks at 500 per microsecond
  EXPECT_LT(waited, 11 * kUs);
}

TEST_F(TimeBase, DelayUsBeforeOpeningAssumesTheInitialClock) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");  // a fresh process, not a fork
  // The library assumes 1000 MHz until it has read the clocks; on a 500 MHz board a
  // wait of 10 us then lasts 20 us.
  EXPECT_EXIT(
      {
        simboard_SetClockFields(3, 2);
        uint64_t t0 = simtime_Now();
        delay_us(10);
        uint64_t waited = simtime_Now() - t0;
        std::exit(waited >= 20 * kUs && waited < 21 * kUs ? 0 : 1);
      },
      ::testing::ExitedWithCode(0), "");
}

// A wait whose count of time-stamp ticks does not fit 32 bits (more than 4.29 s at
// 1000 MHz) ends on time like any other. Every counter read costs a millisecond of
// virtual time here, so even the longest wait (71 minutes) takes few reads.
TEST_F(TimeBase, DelayUsLongerThanTheCounterWrapEndsOnTime) {
  struct Case {
    unsigned cpu_field;
    uint32_t mhz;
    uint32_t us;
  } cases[] = {
      {9, 1000, 4294968},      // the first wait past 2^32 ticks at 1000 MHz
      {9, 1000, 0xFFFFFFFFu},  // the longest: the counter wraps a thousand times
      {2, 500, 8589935},       // past 2^32 ticks at 500 MHz
      {26, 1500, 2863312},     // and at 1500 MHz
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.us);
    simboard_Reset();
    simboard_SetClockFields(3, c.cpu_field);
    int section = io_Init();
    ASSERT_NE(section, -1);
    ASSERT_EQ(io_GetCPUCLK(), c.mhz);
    ASSERT_EQ(simboard_GetCpuMHz(), c.mhz);
    simtime_SetCosts(250, kMs);
    uint64_t t0 = simtime_Now();
    delay_us(c.us);
    uint64_t waited = simtime_Now() - t0;
    EXPECT_GE(waited, uint64_t{c.us} * kUs);
    EXPECT_LE(waited, uint64_t{c.us} * kUs + 2 * kMs);
    io_Close(section);
  }
}

}  // namespace
