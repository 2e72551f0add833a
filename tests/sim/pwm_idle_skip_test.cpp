// SPDX-License-Identifier: MIT
// What the PWM controller says about how long its registers hold must never change what
// the program sees: a capture of a feedback servo's answer (pin and count polled
// together) and a wait for a train's end measure and end alike with the skip on and off.
#include <gtest/gtest.h>

#include <cstdint>
#include <utility>
#include <vector>

#include "pwm.h"
#include "pwm_sim_helpers.h"
#include "simservo.h"

namespace tarnix::test {
namespace {

constexpr uint64_t kUs = 1000;
constexpr uint32_t kTicksPerUs50 = 50;
constexpr uint32_t kCount = 0x0FFFFFFF;

struct Outcome {
  std::vector<uint32_t> values;
  std::vector<std::pair<uint64_t, bool>> edges;
  uint64_t end = 0;
  uint64_t skipped = 0;
};

class PwmSkipTest : public PwmTest {
 protected:
  uint8_t pin_in(unsigned n) {
    return static_cast<uint8_t>((board().ports.read(0x78, 1) >> n) & 1);
  }
  uint32_t count(unsigned n) { return in(pwm_ctrl(n)) & kCount; }

  // A capture as the servo library makes one on channel n with 1 us steps: command 0
  // (50 us high, 50 us tail), pin to GPIO, a time base of T steps until the answer rises,
  // then W steps while it is high. The value is W - R; 0 for a failed capture.
  uint32_t capture(unsigned n) {
    constexpr uint32_t kT = 5050, kW = 4501;
    sb_write(kSbPinEnable, 1u << n);
    start(n, 50 * kTicksPerUs50, 50 * kTicksPerUs50, kPwmEnable | 1);
    while (count(n) != 0) {
    }
    sb_write(kSbPinEnable, 0);
    start(n, 1, kTicksPerUs50 - 1, kPwmEnable | kT);
    while (pin_in(n) == 0)
      if (count(n) == 0) return 0;
    out(pwm_ctrl(n), 0);
    out(pwm_ctrl(n), kW);
    out(pwm_ctrl(n), kPwmEnable | kW);
    uint32_t r = kW;
    while (pin_in(n) == 1) {
      r = count(n);
      if (r == 0) return 0;
    }
    return kW - r;
  }

  Outcome captures(bool skip) {
    simboard_Reset();
    board().clock.set_idle_skip(skip);
    sb_write(kSbSetting, 0x0080FE00 | kSetting50MHz);
    EXPECT_TRUE(simservo_Attach(2, SIMSERVO_FEEDBACK_A));
    Outcome run;
    EdgeLog line(pwm().pin(2));
    for (uint32_t pos : {1500u, 900u, 2400u}) {
      simservo_SetPosition(2, pos);
      run.values.push_back(capture(2));
      board().clock.advance(5000 * kUs);  // the library's waits after an answer
    }
    run.edges = line.edges;
    run.end = board().clock.now();
    run.skipped = board().clock.skipped_rounds();
    return run;
  }

  // Three 20 ms periods, then the flag polled until it rises.
  Outcome flag_wait(bool skip) {
    simboard_Reset();
    board().clock.set_idle_skip(skip);
    Outcome run;
    start(0, 15'000, 185'000, kPwmEnable | 3);
    uint32_t reads = 0;
    while ((in(kPwmFlags)&1) == 0) ++reads;
    run.values.push_back(count(0));
    run.end = board().clock.now();
    run.skipped = board().clock.skipped_rounds();
    return run;
  }
};

TEST_F(PwmSkipTest, CaptureMeasuresTheSameWithAndWithoutTheSkip) {
  Outcome off = captures(false);
  Outcome on = captures(true);
  ASSERT_EQ(off.values.size(), 3u);
  // The loop reads the answer to within one step and the two polls of a pass.
  EXPECT_NEAR(off.values[0], 1500, 3);
  EXPECT_NEAR(off.values[1], 900, 3);
  EXPECT_NEAR(off.values[2], 2400, 3);
  EXPECT_EQ(on.values, off.values);
  EXPECT_EQ(on.edges, off.edges);
  EXPECT_EQ(on.end, off.end);
}

TEST_F(PwmSkipTest, WaitForTheEndOfATrainEndsAtTheSameInstant) {
  Outcome off = flag_wait(false);
  Outcome on = flag_wait(true);
  EXPECT_EQ(off.values, std::vector<uint32_t>{0});
  EXPECT_EQ(on.values, off.values);
  EXPECT_EQ(on.end, off.end);
  EXPECT_EQ(off.skipped, 0u);
}

// A wait on the flag with a time-out reads the clock: however long the period, it is
// skipped from millisecond to millisecond and ends at the instant polling ends it.
TEST_F(PwmSkipTest, ALongFlagWaitWithATimeOutEndsAtTheSameInstant) {
  uint64_t end[2];
  uint64_t skipped[2];
  uint32_t flags[2];
  for (bool skip : {false, true}) {
    simboard_Reset();
    board().clock.set_idle_skip(skip);
    start(0, 500'000, 2'000'000, kPwmEnable | 1);  // one 50 ms period at 50 MHz
    uint32_t t0 = timer_nowtime();
    while ((in(kPwmFlags)&1) == 0 && timer_nowtime() - t0 < 1000) {
    }
    flags[skip] = in(kPwmFlags)&1;
    end[skip] = board().clock.now();
    skipped[skip] = board().clock.skipped_rounds();
  }
  EXPECT_EQ(flags[false], 1u);
  EXPECT_EQ(flags[true], flags[false]);
  EXPECT_EQ(end[true], end[false]);
  EXPECT_GE(end[false], 50 * sim::kMs);
  EXPECT_EQ(skipped[false], 0u);
  EXPECT_GT(skipped[true], 100000u);
}

// A fast counted train read a few times and then given a new count: the reads are no
// loop, so the clock must not jump towards the end of the old count. The new count of 1
// ends the train within a period or two, skip on or off; a loop then waits for the count
// to reach 0 and must end at the same instant both ways.
TEST_F(PwmSkipTest, ANewCountAfterAFewReadsOfAFastTrainTakesEffectAtOnce) {
  for (int reads : {2, 3}) {
    uint64_t done[2];
    std::vector<uint32_t> counts[2];
    for (bool skip : {false, true}) {
      simboard_Reset();
      board().clock.set_idle_skip(skip);
      ASSERT_TRUE(pwm_Init());
      ASSERT_TRUE(pwm_SetPulse(0, 2, 1));
      pwm_SetPulseCount(0, 100000);
      pwm_EnablePWM(0);
      uint64_t t0 = board().clock.now();
      for (int n = 0; n < reads; ++n) counts[skip].push_back(pwm_ReadPulseCount(0));
      pwm_SetPulseCount(0, 1);
      while (pwm_ReadPulseCount(0) != 0) {
      }
      done[skip] = board().clock.now() - t0;
      pwm_Close();
    }
    SCOPED_TRACE(reads);
    EXPECT_EQ(counts[true], counts[false]);
    EXPECT_EQ(done[true], done[false]);
    EXPECT_LT(done[false], 20 * kUs);
  }
}

}  // namespace
}  // namespace tarnix::test
