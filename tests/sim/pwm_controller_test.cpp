// SPDX-License-Identifier: MIT
// The PWM controller model through raw port and configuration accesses: decoding and
// clock from the south bridge, the period shape, counted and continuous trains, the stop
// at the end of a period, flags, pin enable against GPIO, and what a long run costs.
#include "pwm_controller.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <utility>
#include <vector>

#include "pwm_sim_helpers.h"
#include "simservo.h"

namespace tarnix::test {
namespace {

using Edges = std::vector<std::pair<uint64_t, bool>>;
constexpr uint64_t kUs = 1000;

TEST_F(PwmTest, PowerOnDecodesTheFirmwareBaseAtTenMegahertz) {
  EXPECT_EQ(sb_read(kSbSetting), 0x0080FE00u);
  EXPECT_EQ(sb_read(kSbPinEnable), 0u);
  EXPECT_EQ(pwm().base(), 0xFE00);
  EXPECT_EQ(pwm().tick(), 100u);
  for (uint16_t reg : {kPwmInt, kPwmFlags, kPwmSync, pwm_ctrl(0), pwm_high(31), pwm_ctrl(31)})
    EXPECT_EQ(in(reg), 0u) << reg;
  // The block ends with channel 31's control register.
  EXPECT_EQ(board().ports.device_at(0xFE00 + 0x18B), &pwm());
  EXPECT_EQ(board().ports.device_at(0xFE00 + 0x18C), nullptr);
}

TEST_F(PwmTest, BlockFollowsTheBaseFieldAndTheDecodeBit) {
  struct Case {
    uint32_t setting;
    long base;  // -1: not decoded
  } cases[] = {
      {0x0080C000, 0xC000},
      {0x0080C1FF, 0xC000},  // bits 0..8 are no part of the base
      {0x0000C000, -1},
      {0x0180A200, 0xA200},  // the clock bit leaves the base alone
      {0x00F0FE00 | kSettingDecode, 0xFE00},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.setting);
    sb_write(kSbSetting, c.setting);
    EXPECT_EQ(pwm().base(), c.base);
    for (uint16_t b : {uint16_t{0xC000}, uint16_t{0xA200}, uint16_t{0xFE00}}) {
      board().ports.poke(static_cast<uint16_t>(b + pwm_high(2)), 4, 0x1234);
      EXPECT_EQ(board().ports.peek(static_cast<uint16_t>(b + pwm_high(2)), 4),
                b == c.base ? 0x1234u : 0xFFFFFFFFu)
          << std::hex << b;
    }
  }
}

TEST_F(PwmTest, PeriodIsHighTicksThenLowTicksAtTheSelectedClock) {
  struct Case {
    uint32_t setting;
    uint64_t tick;
    uint32_t waveform;
  } cases[] = {
      {0x0080FE00, 100, 0},
      {0x0080FE00 | kSetting50MHz, 20, 0},
      {0x0080FE00, 100, kPwmWaveform},  // low time first
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.tick);
    simboard_Reset();
    sb_write(kSbSetting, c.setting);
    EdgeLog log(pwm().output(7));
    uint64_t t0 = start(7, 30, 70, kPwmEnable | kPwmContinuous | c.waveform);
    advance_to(t0 + 250 * c.tick);
    const uint64_t h = 30 * c.tick, p = 100 * c.tick;
    Edges want = c.waveform == 0
                     ? Edges{{t0, true},          {t0 + h, false},    {t0 + p, true},
                             {t0 + p + h, false}, {t0 + 2 * p, true}, {t0 + 2 * p + h, false}}
                     : Edges{{t0 + 70 * c.tick, true},
                             {t0 + p, false},
                             {t0 + p + 70 * c.tick, true},
                             {t0 + 2 * p, false}};
    EXPECT_EQ(log.edges, want);
  }
}

TEST_F(PwmTest, CountedTrainCountsDownStopsAndRaisesItsFlag) {
  EdgeLog log(pwm().output(4));
  uint64_t t0 = start(4, 10, 40, kPwmEnable | 3);  // 5 us periods, three of them
  EXPECT_EQ(in(pwm_ctrl(4)), kPwmEnable | 3);
  advance_to(t0 + 5 * kUs);
  EXPECT_EQ(in(pwm_ctrl(4)) & 0x0FFFFFFF, 2u);
  EXPECT_EQ(in(kPwmFlags), 0u);
  advance_to(t0 + 15 * kUs);
  EXPECT_EQ(in(pwm_ctrl(4)), kPwmEnable);  // the enable bit stays, the count is spent
  EXPECT_EQ(in(kPwmFlags), 1u << 4);
  advance_to(t0 + 40 * kUs);
  EXPECT_EQ(log.edges, (Edges{{t0, true},
                              {t0 + 1 * kUs, false},
                              {t0 + 5 * kUs, true},
                              {t0 + 6 * kUs, false},
                              {t0 + 10 * kUs, true},
                              {t0 + 11 * kUs, false}}));
  // A counted channel with nothing left is idle; a new count starts a train at once.
  EXPECT_FALSE(pwm().running(4));
  uint64_t t1 = board().clock.now() + 250;
  out(pwm_ctrl(4), kPwmEnable | 1);
  EXPECT_EQ(log.edges.back(), std::make_pair(t1, true));
}

TEST_F(PwmTest, ContinuousTrainLeavesTheCountAndStopsCleanlyAtThePeriodEnd) {
  EdgeLog log(pwm().output(9));
  uint64_t t0 = start(9, 100, 100, kPwmEnable | kPwmContinuous | 7);  // 20 us periods
  advance_to(t0 + 1000 * kUs + 3 * kUs);  // 3 us into the 51st period, while high
  EXPECT_EQ(in(pwm_ctrl(9)) & 0x0FFFFFFF, 7u);
  // The library's clean stop: count 1, then counted mode; the period under way is the last.
  out(pwm_ctrl(9), kPwmEnable | kPwmContinuous | 1);
  out(pwm_ctrl(9), kPwmEnable | 1);
  const uint64_t end = t0 + 1020 * kUs;
  advance_to(end - 2 * kUs);  // a read costs its access time first
  EXPECT_EQ(in(pwm_ctrl(9)) & 0x0FFFFFFF, 1u);
  EXPECT_EQ(in(kPwmFlags), 0u);
  advance_to(end + 100 * kUs);
  EXPECT_EQ(in(pwm_ctrl(9)) & 0x0FFFFFFF, 0u);
  EXPECT_EQ(in(kPwmFlags), 1u << 9);
  ASSERT_EQ(log.edges.size(), 2u * 51);
  EXPECT_EQ(log.edges.back(), std::make_pair(t0 + 1010 * kUs, false));
}

TEST_F(PwmTest, WritesThatStopAChannelStopItAtOnceWithoutAFlag) {
  struct Case {
    const char* what;
    uint32_t control;
  } cases[] = {{"disabled", 5}, {"count 0 in counted mode", kPwmEnable}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    simboard_Reset();
    EdgeLog log(pwm().output(0));
    uint64_t t0 = start(0, 50, 50, kPwmEnable | 5);
    advance_to(t0 + 2 * kUs);
    out(pwm_ctrl(0), c.control);
    uint64_t stop = board().clock.now();
    advance_to(t0 + 100 * kUs);
    EXPECT_EQ(log.edges, (Edges{{t0, true}, {stop, false}}));
    EXPECT_EQ(in(kPwmFlags), 0u);
    EXPECT_FALSE(pwm().running(0));
  }
}

TEST_F(PwmTest, CountWrittenWhileRunningReplacesWhatIsLeft) {
  uint64_t t0 = start(3, 50, 50, kPwmEnable | 100);  // 10 us periods
  advance_to(t0 + 25 * kUs);
  EXPECT_EQ(in(pwm_ctrl(3)) & 0x0FFFFFFF, 98u);
  out(pwm_ctrl(3), kPwmEnable | 2);  // the third period, under way, and one more
  advance_to(t0 + 40 * kUs - 1);
  EXPECT_TRUE(pwm().running(3));
  advance_to(t0 + 40 * kUs);
  EXPECT_FALSE(pwm().running(3));
  EXPECT_EQ(in(kPwmFlags), 1u << 3);
}

TEST_F(PwmTest, NewTimesApplyFromTheNextPeriod) {
  EdgeLog log(pwm().output(1));
  uint64_t t0 = start(1, 10, 10, kPwmEnable | 3);  // 2 us periods
  out(pwm_high(1), 30);                            // during the first period
  advance_to(t0 + 20 * kUs);
  ASSERT_EQ(log.edges.size(), 6u);
  EXPECT_EQ(log.edges[1].first, t0 + 1 * kUs);  // the first period keeps 10 ticks high
  EXPECT_EQ(log.edges[2].first, t0 + 2 * kUs);  // ends at 2 us
  EXPECT_EQ(log.edges[3].first, t0 + 5 * kUs);  // then 30 ticks high
  EXPECT_EQ(log.edges[5].first, t0 + 6 * kUs + 3 * kUs);
}

TEST_F(PwmTest, FlagsClearOnlyWhereOnesAreWritten) {
  start(2, 1, 1, kPwmEnable | 1);
  start(5, 1, 1, kPwmEnable | 1);
  start(6, 1, 1, kPwmEnable | 1);
  board().clock.advance(10 * kUs);
  ASSERT_EQ(in(kPwmFlags), 0x64u);
  out(kPwmFlags, 0);  // writing zeros clears nothing
  EXPECT_EQ(in(kPwmFlags), 0x64u);
  out(kPwmFlags, ~0x20u);  // the library's clear of a mask: NOT flags OR mask
  EXPECT_EQ(in(kPwmFlags), 0x20u);
  out(kPwmFlags, 0x20u);
  EXPECT_EQ(in(kPwmFlags), 0u);
}

TEST_F(PwmTest, OtherRegistersHoldWhatIsWritten) {
  out(kPwmInt, 0xA5A5A5A5);
  out(kPwmSync, 0x0000FFFF);
  out(pwm_low(31), 0xFFFFFFFF);
  EXPECT_EQ(in(kPwmInt), 0xA5A5A5A5u);
  EXPECT_EQ(in(kPwmSync), 0x0000FFFFu);
  EXPECT_EQ(in(pwm_low(31)), 0xFFFFFFFFu);
  EXPECT_EQ(in(pwm_high(31)), 0u);
  EXPECT_EQ(simservo_PwmOddAccesses(), 0u);
  // A byte write reaches its byte only, and counts as odd.
  board().ports.write(static_cast<uint16_t>(base_ + kPwmInt + 1), 1, 0x00);
  EXPECT_EQ(in(kPwmInt), 0xA5A500A5u);
  EXPECT_EQ(simservo_PwmOddAccesses(), 1u);
  // On purpose: the board notes the byte access as one the hardware is not meant for.
  EXPECT_EQ(simboard_GuestErrorCount(), 1u);
  simboard_GuestErrorsClear();
}

// Pin-enable bit n hands the pin to the channel; channels 24..31 need GPIO port 4's PWM
// function too. Otherwise GPIO drives the pin, while the channel runs on regardless.
TEST_F(PwmTest, PinCarriesTheChannelOnlyWhileEnabled) {
  struct Case {
    unsigned channel;
    const char* pin;
    uint32_t pin_enable;
    uint32_t function;
    bool carried;
  } cases[] = {
      {5, "gpio0.5", 1u << 5, 0, true},    {5, "gpio0.5", 0, 0, false},
      {13, "gpio1.5", 1u << 13, 0, true},  {20, "gpio2.4", 1u << 20, 0, true},
      {26, "gpio4.2", 1u << 26, 0, false}, {26, "gpio4.2", 1u << 26, 0x2, true},
      {26, "gpio4.2", 0, 0x2, false},      {5, "gpio0.5", ~(1u << 5), 0x2, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.pin);
    simboard_Reset();
    sim::Wire* pin = board().wire(c.pin);
    ASSERT_NE(pin, nullptr);
    ASSERT_EQ(&pwm().pin(c.channel), pin);
    unsigned port = sim::PwmController::gpio_port(c.channel);
    auto data = static_cast<uint16_t>(0x78 + port);
    auto dir = static_cast<uint16_t>(0x98 + port);
    board().ports.write(dir, 1, 1u << (c.channel % 8));  // GPIO drives the pin low
    board().ports.write(data, 1, 0);
    sb_write(kSbFunction, c.function);
    sb_write(kSbPinEnable, c.pin_enable);
    EdgeLog log(*pin);
    uint64_t t0 = start(c.channel, 20, 80, kPwmEnable | 2);
    advance_to(t0 + 3 * kUs);
    // The data register reads the pin, whoever drives it.
    bool high = (board().ports.read(data, 1) >> (c.channel % 8)) & 1;
    advance_to(t0 + 30 * kUs);
    EXPECT_EQ(pwm().drives_pin(c.channel), c.carried);
    EXPECT_EQ(log.edges.size(), c.carried ? 4u : 0u);
    EXPECT_EQ(high, false);  // 3 us in: low from the channel or from GPIO
    EXPECT_EQ(in(kPwmFlags), 1u << c.channel) << "the train ran either way";
  }
}

TEST_F(PwmTest, ReleasedPinGoesBackToGpioAndTheCounterKeepsRunning) {
  board().ports.write(0x98, 1, 0x00);  // GPIO port 0: inputs, the pull-up holds 1
  sb_write(kSbPinEnable, 1u << 3);
  sim::Wire& pin = pwm().pin(3);
  uint64_t t0 = start(3, 10, 90, kPwmEnable | 1000);  // 10 us periods
  advance_to(t0 + 4 * kUs);
  EXPECT_FALSE(pin.level());  // low part of the first period
  sb_write(kSbPinEnable, 0);
  EXPECT_TRUE(pin.level());  // the pull-up
  uint64_t t1 = board().clock.now();
  // The channel counts as a time base while GPIO reads the pin.
  advance_to(t0 + 500 * kUs + 5 * kUs);
  EXPECT_EQ(in(pwm_ctrl(3)) & 0x0FFFFFFF, 950u);
  EXPECT_EQ(board().ports.read(0x78, 1) & 0x08, 0x08u);
  EXPECT_EQ(pin.changed_at(), t1);
}

TEST_F(PwmTest, ClockChangeAppliesFromTheNextPeriod) {
  EdgeLog log(pwm().output(0));
  uint64_t t0 = start(0, 100, 100, kPwmEnable | 3);  // 20 us at 10 MHz
  sb_write(kSbSetting, 0x0080FE00 | kSetting50MHz);
  uint64_t first_end = t0 + 20 * kUs;
  advance_to(t0 + 100 * kUs);
  ASSERT_EQ(log.edges.size(), 6u);
  EXPECT_EQ(log.edges[2].first, first_end);
  EXPECT_EQ(log.edges[3].first, first_end + 2 * kUs);  // 100 ticks of 20 ns
  EXPECT_EQ(log.edges[5].first, first_end + 4 * kUs + 2 * kUs);
}

// Someone who starts to watch the output mid-train gets the true level and every edge.
TEST_F(PwmTest, LateWatcherSeesTheTrueLevelAndEveryEdgeFromThen) {
  uint64_t t0 = start(8, 300, 700, kPwmEnable | kPwmContinuous);  // 100 us, 30 high
  advance_to(t0 + 1000 * kUs + 10 * kUs);                         // high, nobody saw
  sim::Wire& out8 = pwm().output(8);
  EdgeLog log(out8);
  EXPECT_TRUE(out8.level());
  advance_to(t0 + 1200 * kUs);
  EXPECT_EQ(log.edges, (Edges{{t0 + 1030 * kUs, false},
                              {t0 + 1100 * kUs, true},
                              {t0 + 1130 * kUs, false},
                              {t0 + 1200 * kUs, true}}));
}

// Nothing is stepped: a channel nobody watches costs no events however long it runs, and
// a watched one costs two per period, not one per tick.
TEST_F(PwmTest, LongRunCostsNoEventsUnwatchedAndTwoPerPeriodWatched) {
  const uint64_t period = 20'000 * kUs;
  uint64_t t0 = start(0, 15'000, 185'000, kPwmEnable | 500);  // 500 servo periods, 10 s
  uint64_t t1 = start(1, 15'000, 185'000, kPwmEnable | 500);
  EdgeLog log(pwm().output(1));
  board().clock.advance(11'000'000 * kUs);
  EXPECT_EQ(in(kPwmFlags), 0x3u);
  // The first rise came with the write that started the train; the log and the events
  // have every edge after it.
  ASSERT_EQ(log.edges.size(), 999u);
  EXPECT_EQ(log.edges[998].first, t1 + 499 * period + 1500 * kUs);
  EXPECT_EQ(simservo_PwmEdgeEvents(), 999u);
  EXPECT_GT(t1, t0);
}

TEST_F(PwmTest, StuckCountFaultHoldsTheCountUntilItEnds) {
  ASSERT_TRUE(simservo_SetPwmFault(SIMSERVO_PWM_FAULT_COUNT_STUCK, 100 * kUs));
  uint64_t fault_end = board().clock.now() + 100 * kUs;
  EdgeLog log(pwm().output(2));
  uint64_t t0 = start(2, 50, 50, kPwmEnable | 2);  // 10 us periods
  advance_to(t0 + 95 * kUs);
  EXPECT_EQ(in(pwm_ctrl(2)) & 0x0FFFFFFF, 2u);
  EXPECT_EQ(in(kPwmFlags), 0u);
  // Periods ending from the fault's end on count again: two more, then it stops.
  advance_to(fault_end + 100 * kUs);
  EXPECT_EQ(in(kPwmFlags), 1u << 2);
  uint64_t first_counted = t0 + ((fault_end - t0) / (10 * kUs) + 1) * 10 * kUs;
  EXPECT_EQ(log.edges.back(), std::make_pair(first_counted + 5 * kUs, false));
  // Until cleared, with no duration.
  ASSERT_TRUE(simservo_SetPwmFault(SIMSERVO_PWM_FAULT_COUNT_STUCK, 0));
  uint64_t t1 = start(2, 50, 50, kPwmEnable | 1);
  advance_to(t1 + 10'000 * kUs);
  EXPECT_EQ(in(pwm_ctrl(2)) & 0x0FFFFFFF, 1u);
  ASSERT_TRUE(simservo_SetPwmFault(SIMSERVO_PWM_FAULT_NONE, 0));
  board().clock.advance(20 * kUs);
  EXPECT_EQ(in(pwm_ctrl(2)) & 0x0FFFFFFF, 0u);
  EXPECT_FALSE(simservo_SetPwmFault(7, 0));
}

// The flags are kept with their next change between changes of the channels: whatever
// was written, switched or set since the last read (a shorter train, a longer period, the
// faster clock, the fault), a train's flag rises exactly where its last period ends.
TEST_F(PwmTest, AFlagRisesWhereItsTrainEndsWhateverChangedSinceTheLastRead) {
  const auto flags = [this] {
    return board().ports.peek(static_cast<uint16_t>(kPwmPowerOnBase + kPwmFlags), 4);
  };
  struct Case {
    const char* what;
    unsigned channel;
    std::function<uint64_t()> scene;  // returns where the train ends
  } cases[] = {
      {"a train alone", 1,
       [&] {
         uint64_t t0 = start(1, 40, 60, kPwmEnable | 3);  // 10 us periods
         flags();
         return t0 + 30 * kUs;
       }},
      {"a shorter train started after a read", 2,
       [&] {
         start(1, 40, 60, kPwmEnable | 10);
         flags();
         advance_to(board().clock.now() + 20 * kUs);
         uint64_t t1 = start(2, 40, 60, kPwmEnable | 2);
         flags();
         return t1 + 20 * kUs;
       }},
      {"a longer high time from the next period", 1,
       [&] {
         uint64_t t0 = start(1, 40, 60, kPwmEnable | 3);
         flags();
         advance_to(t0 + 5 * kUs);
         out(pwm_high(1), 90);  // 15 us periods from the second on
         flags();
         return t0 + 40 * kUs;
       }},
      {"another channel's flag set already", 1,
       [&] {
         start(3, 10, 10, kPwmEnable | 1);  // 2 us, then its flag stays
         uint64_t t0 = start(1, 40, 60, kPwmEnable | 2);
         advance_to(t0 + 5 * kUs);
         EXPECT_EQ(flags(), 1u << 3);
         return t0 + 20 * kUs;
       }},
      {"the count held for 25 us", 1,
       [&] {
         uint64_t t0 = start(1, 40, 60, kPwmEnable | 3);
         flags();
         pwm().set_fault(sim::PwmController::Fault::CountStuck, 25 * kUs);
         flags();
         return t0 + 50 * kUs;  // the ends at 10 and 20 us do not count
       }},
      {"the count held, then let go early", 1,
       [&] {
         uint64_t t0 = start(1, 40, 60, kPwmEnable | 3);
         pwm().set_fault(sim::PwmController::Fault::CountStuck, 1000 * kUs);
         flags();
         advance_to(t0 + 15 * kUs);
         pwm().set_fault(sim::PwmController::Fault::None, 0);
         flags();
         return t0 + 40 * kUs;  // only the end at 10 us went uncounted
       }},
      {"a flag cleared while the next train runs", 1,
       [&] {
         uint64_t t0 = start(1, 40, 60, kPwmEnable | 1);
         advance_to(t0 + 12 * kUs);
         uint64_t t1 = board().clock.now();
         out(pwm_ctrl(1), kPwmEnable | 2);
         EXPECT_EQ(flags(), 1u << 1);
         out(kPwmFlags, 1u << 1);
         EXPECT_EQ(flags(), 0u);
         return t1 + 250 + 20 * kUs;
       }},
      {"the 50 MHz clock from the next period", 1,
       [&] {
         uint64_t t0 = start(1, 40, 60, kPwmEnable | 3);
         flags();
         advance_to(t0 + 5 * kUs);
         sb_write(kSbSetting, 0x0080FE00 | kSetting50MHz);  // 2 us periods from the second on
         flags();
         return t0 + 14 * kUs;
       }},
      {"cleared and started again", 1,
       [&] {
         uint64_t t0 = start(1, 40, 60, kPwmEnable | 1);
         advance_to(t0 + 12 * kUs);
         EXPECT_EQ(flags(), 1u << 1);
         out(kPwmFlags, 1u << 1);
         EXPECT_EQ(flags(), 0u);
         uint64_t t1 = board().clock.now();
         out(pwm_ctrl(1), kPwmEnable | 2);
         return t1 + 250 + 20 * kUs;  // the write takes effect after its access
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    simboard_Reset();
    uint64_t end = c.scene();
    advance_to(end - 1);
    EXPECT_EQ(flags() >> c.channel & 1u, 0u);
    advance_to(end);
    EXPECT_EQ(flags() >> c.channel & 1u, 1u);
  }
}

}  // namespace
}  // namespace tarnix::test
