// SPDX-License-Identifier: MIT
// The servo models on the PWM pins, driven by the PWM controller through raw registers:
// plain servos following widths at their speed and limits, feedback servos answering a
// command with procedure A and B line handling, the faults, the pulse log and the scene
// API's refusals.
#include <gtest/gtest.h>

#include <cstdint>
#include <utility>
#include <vector>

#include "pwm_sim_helpers.h"
#include "servo.h"
#include "simservo.h"

namespace tarnix::test {
namespace {

using Edges = std::vector<std::pair<uint64_t, bool>>;
constexpr uint64_t kUs = 1000;

// The edges from `t` on.
Edges since(const Edges& all, uint64_t t) {
  Edges out;
  for (const auto& e : all)
    if (e.first >= t) out.push_back(e);
  return out;
}
constexpr uint64_t kMs = 1000 * kUs;
constexpr uint32_t kTicksPerUs = 10;  // the power-on 10 MHz clock

class ServoTest : public PwmTest {
 protected:
  // Channel n's pin goes to the PWM channel (or back to GPIO, an input at power-on).
  void pin_to_pwm(unsigned n, bool on) { sb_write(kSbPinEnable, on ? 1u << n : 0u); }
  // `count` pulses (0: continuous) of high_us in periods of period_us on channel n;
  // returns the first rising edge.
  uint64_t pulses(unsigned n, uint32_t high_us, uint32_t period_us, uint32_t count) {
    uint32_t control = kPwmEnable | (count == 0 ? kPwmContinuous : count);
    return start(n, high_us * kTicksPerUs, (period_us - high_us) * kTicksPerUs, control);
  }
  // One command pulse as the library sends it: 50 us high, 50 us low, then the pin is
  // handed to GPIO (an input) once the count has run out. Returns the rising edge.
  uint64_t command(unsigned n) {
    pin_to_pwm(n, true);
    uint64_t t0 = pulses(n, 50, 100, 1);
    advance_to(t0 + 101 * kUs);
    pin_to_pwm(n, false);
    return t0;
  }
  std::vector<SIM_ServoPulse> log_of(int channel) {
    std::vector<SIM_ServoPulse> out(simservo_LogCount(channel));
    for (size_t i = 0; i < out.size(); ++i) simservo_LogGet(channel, i, &out[i]);
    return out;
  }
};

TEST_F(ServoTest, PlainServoFollowsTheWidthsItReceives) {
  ASSERT_TRUE(simservo_Attach(5, SIMSERVO_PLAIN));
  EXPECT_STREQ(simservo_PinWire(5), "gpio0.5");
  EXPECT_EQ(simservo_GetPosition(5), 1500u);
  pin_to_pwm(5, true);
  uint64_t t0 = pulses(5, 1200, 20'000, 0);
  advance_to(t0 + 50 * kMs);
  EXPECT_EQ(simservo_GetPosition(5), 1200u);
  auto log = log_of(5);
  ASSERT_EQ(log.size(), 3u);
  for (size_t i = 0; i < log.size(); ++i) {
    EXPECT_EQ(log[i].time_ns, t0 + i * 20 * kMs);
    EXPECT_EQ(log[i].width_ns, 1200 * kUs);
  }
  // Widths outside its limits it does not take as positions, but logs them.
  ASSERT_TRUE(simservo_SetLimits(5, 1000, 2000));
  out(pwm_ctrl(5), 0);
  uint64_t t1 = pulses(5, 2500, 20'000, 1);
  advance_to(t1 + 20 * kMs);
  EXPECT_EQ(simservo_GetPosition(5), 1200u);
  EXPECT_EQ(log_of(5).back().width_ns, 2500 * kUs);
}

TEST_F(ServoTest, ShaftRunsToTheTargetAtItsSpeed) {
  ASSERT_TRUE(simservo_Attach(0, SIMSERVO_PLAIN));
  ASSERT_TRUE(simservo_SetPosition(0, 1000));
  ASSERT_TRUE(simservo_SetSpeed(0, 1000));  // 1000 us of width per second
  pin_to_pwm(0, true);
  uint64_t t0 = pulses(0, 2000, 20'000, 1);
  uint64_t heard = t0 + 2 * kMs;  // the falling edge gives the width
  advance_to(heard + 250 * kMs);
  EXPECT_EQ(simservo_GetTarget(0), 2000u);
  EXPECT_EQ(simservo_GetPosition(0), 1250u);
  advance_to(heard + 999 * kMs);
  EXPECT_EQ(simservo_GetPosition(0), 1999u);
  advance_to(heard + 5000 * kMs);
  EXPECT_EQ(simservo_GetPosition(0), 2000u);
  // A new speed keeps the position reached; SetPosition jumps.
  ASSERT_TRUE(simservo_SetPosition(0, 2400));
  EXPECT_EQ(simservo_GetPosition(0), 2400u);
  EXPECT_EQ(simservo_GetTarget(0), 2400u);
  ASSERT_TRUE(simservo_SetPosition(0, 9000));
  EXPECT_EQ(simservo_GetPosition(0), 2600u);  // clamped to the default limits
}

// The answer on the line: low from the end of the command tail for the answer delay,
// high for the position, low for the hold, then released. Procedure A's short hold lets
// the pull-up bring the line high; B's longer one leaves time for the controller to take
// the line low, so it stays low.
TEST_F(ServoTest, FeedbackServoAnswersACommandWithItsPosition) {
  struct Case {
    int kind;
    bool gpio_takes_the_line;
    uint64_t release;  // after the command's rising edge
  } cases[] = {
      {SIMSERVO_FEEDBACK_A, false, 1690 * kUs},
      {SIMSERVO_FEEDBACK_B, false, 1770 * kUs},
      {SIMSERVO_FEEDBACK_B, true, 0},  // GPIO drives low from 1720 us: no edge
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.kind);
    simboard_Reset();
    ASSERT_TRUE(simservo_Attach(12, c.kind));
    ASSERT_TRUE(simservo_SetPosition(12, 1500));
    EdgeLog line(pwm().pin(12));
    uint64_t t0 = command(12);
    if (c.gpio_takes_the_line) {
      advance_to(t0 + 1720 * kUs);
      board().ports.write(0x79, 1, 0x00);
      board().ports.write(0x99, 1, 1u << 4);
    }
    advance_to(t0 + 5 * kMs);
    Edges want{{t0, true},
               {t0 + 50 * kUs, false},
               {t0 + 170 * kUs, true},  // 20 us tail, 100 us answer delay
               {t0 + 1670 * kUs, false}};
    if (c.release != 0) want.emplace_back(t0 + c.release, true);
    EXPECT_EQ(since(line.edges, t0), want);
    EXPECT_EQ(simservo_AnswerCount(12), 1u);
    // Its own answer is not in its log; the command is.
    auto log = log_of(12);
    ASSERT_EQ(log.size(), 1u);
    EXPECT_EQ(log[0].width_ns, 50 * kUs);
  }
}

TEST_F(ServoTest, AnswerTimingFollowsTheScene) {
  ASSERT_TRUE(simservo_Attach(3, SIMSERVO_FEEDBACK_A));
  ASSERT_TRUE(simservo_SetPosition(3, 2100));
  ASSERT_TRUE(simservo_SetAnswerDelay(3, 300));
  ASSERT_TRUE(simservo_SetReleaseHold(3, 40));
  EdgeLog line(pwm().pin(3));
  uint64_t t0 = command(3);
  advance_to(t0 + 5 * kMs);
  EXPECT_EQ(since(line.edges, t0), (Edges{{t0, true},
                                          {t0 + 50 * kUs, false},
                                          {t0 + 370 * kUs, true},
                                          {t0 + 2470 * kUs, false},
                                          {t0 + 2510 * kUs, true}}));
}

// A feedback servo also follows position pulses, and answers with where it is then.
TEST_F(ServoTest, FeedbackServoAnswersWhereItHasMoved) {
  ASSERT_TRUE(simservo_Attach(1, SIMSERVO_FEEDBACK_B));
  pin_to_pwm(1, true);
  uint64_t t0 = pulses(1, 1800, 20'000, 1);
  advance_to(t0 + 20 * kMs + kUs);
  EXPECT_EQ(simservo_GetPosition(1), 1800u);
  EdgeLog line(pwm().pin(1));
  uint64_t c0 = command(1);
  advance_to(c0 + 5 * kMs);
  ASSERT_GE(line.edges.size(), 4u);
  EXPECT_EQ(line.edges[3].first - line.edges[2].first, 1800 * kUs);
}

TEST_F(ServoTest, CommandTailMustPassBeforeTheServoTakesTheLine) {
  ASSERT_TRUE(simservo_Attach(2, SIMSERVO_FEEDBACK_A));
  pin_to_pwm(2, true);
  // Three 50 us commands 15 us apart: each rise comes before the last one's tail is over.
  uint64_t t0 = pulses(2, 50, 65, 3);
  advance_to(t0 + 201 * kUs);
  pin_to_pwm(2, false);
  EdgeLog line(pwm().pin(2));
  advance_to(t0 + 5 * kMs);
  EXPECT_EQ(simservo_AnswerCount(2), 1u);
  ASSERT_EQ(line.edges.size(), 3u);
  // The last command fell at 180 us: taken at 200, high from 300.
  EXPECT_EQ(line.edges[0], std::make_pair(t0 + 300 * kUs, true));
}

TEST_F(ServoTest, FaultsSilenceStretchOrHoldTheLine) {
  struct Case {
    int fault;
    Edges after_command;  // edges after the command's falling edge, from t0
  } cases[] = {
      // The released pin goes high by the pull-up when nobody answers.
      {SIMSERVO_FAULT_SILENT, {{101 * kUs + 500, true}}},
      {SIMSERVO_FAULT_LONG_ANSWER,
       {{170 * kUs, true}, {10'170 * kUs, false}, {10'190 * kUs, true}}},
      {SIMSERVO_FAULT_STUCK_LOW, {{170 * kUs, true}, {1670 * kUs, false}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.fault);
    simboard_Reset();
    ASSERT_TRUE(simservo_Attach(6, SIMSERVO_FEEDBACK_A));
    ASSERT_TRUE(simservo_SetFault(6, c.fault));
    EdgeLog line(pwm().pin(6));
    uint64_t t0 = command(6);
    advance_to(t0 + 20 * kMs);
    Edges want{{t0, true}, {t0 + 50 * kUs, false}};
    for (auto [t, level] : c.after_command) want.emplace_back(t0 + t, level);
    EXPECT_EQ(since(line.edges, t0), want);
    EXPECT_EQ(simservo_AnswerCount(6), c.fault == SIMSERVO_FAULT_SILENT ? 0u : 1u);
  }
  // Clearing the stuck line lets it go at once.
  uint64_t now = board().clock.now();
  ASSERT_TRUE(simservo_SetFault(6, SIMSERVO_FAULT_NONE));
  EXPECT_TRUE(pwm().pin(6).level());
  EXPECT_EQ(pwm().pin(6).changed_at(), now);
}

TEST_F(ServoTest, PlainServoNeverAnswers) {
  ASSERT_TRUE(simservo_Attach(4, SIMSERVO_PLAIN));
  EdgeLog line(pwm().pin(4));
  uint64_t t0 = command(4);
  advance_to(t0 + 5 * kMs);
  EXPECT_EQ(since(line.edges, t0).size(), 3u);  // the command, then the pull-up at release
  EXPECT_EQ(simservo_AnswerCount(4), 0u);
  EXPECT_EQ(simservo_GetPosition(4), 1500u);
}

TEST_F(ServoTest, LogKeepsTheNewestPulsesAndClears) {
  ASSERT_TRUE(simservo_Attach(7, SIMSERVO_PLAIN));
  pin_to_pwm(7, true);
  uint64_t t0 = start(7, 10, 10, kPwmEnable | 5000);  // 5000 pulses of 1 us, 2 us apart
  advance_to(t0 + 20 * kMs);
  ASSERT_EQ(simservo_LogCount(7), 4096u);
  EXPECT_EQ(simservo_LogDropped(7), 5000u - 4096u);
  SIM_ServoPulse first{}, last{};
  ASSERT_TRUE(simservo_LogGet(7, 0, &first));
  ASSERT_TRUE(simservo_LogGet(7, 4095, &last));
  EXPECT_EQ(first.time_ns, t0 + 904 * 2 * kUs);
  EXPECT_EQ(last.time_ns, t0 + 4999 * 2 * kUs);
  EXPECT_EQ(last.width_ns, 1 * kUs);
  EXPECT_FALSE(simservo_LogGet(7, 4096, &last));
  simservo_LogClear(7);
  EXPECT_EQ(simservo_LogCount(7), 0u);
  EXPECT_EQ(simservo_LogDropped(7), 0u);
}

TEST_F(ServoTest, SceneCallsRefuseWhatTheyCannotDo) {
  ASSERT_TRUE(simservo_Attach(9, SIMSERVO_PLAIN));
  ASSERT_TRUE(simservo_Attach(31, SIMSERVO_FEEDBACK_B));
  const uint32_t widths[8] = {60, 120, 180, 240, 60, 60, 60, 60};
  struct Case {
    const char* what;
    bool ok;
  } cases[] = {
      {"attach twice", simservo_Attach(9, SIMSERVO_PLAIN)},
      {"attach channel 32", simservo_Attach(32, SIMSERVO_PLAIN)},
      {"attach channel -1", simservo_Attach(-1, SIMSERVO_PLAIN)},
      {"attach an unknown kind", simservo_Attach(10, 3)},
      {"position without a servo", simservo_SetPosition(10, 1500)},
      {"limits the wrong way round", simservo_SetLimits(9, 2000, 1000)},
      {"limits from 0", simservo_SetLimits(9, 0, 1000)},
      {"answer delay of a plain servo", simservo_SetAnswerDelay(9, 100)},
      {"hold of a plain servo", simservo_SetReleaseHold(9, 100)},
      {"commands of a plain servo", simservo_SetCommands(9, widths, 40)},
      {"commands from null", simservo_SetCommands(31, nullptr, 40)},
      {"unknown fault", simservo_SetFault(9, 4)},
      {"log entry of no servo", simservo_LogGet(10, 0, nullptr)},
      {"detach no servo", simservo_Detach(10)},
  };
  for (const auto& c : cases) EXPECT_FALSE(c.ok) << c.what;
  EXPECT_EQ(simservo_PinWire(32), nullptr);
  EXPECT_STREQ(simservo_PinWire(31), "gpio4.7");
  EXPECT_STREQ(simservo_PinWire(16), "gpio2.0");
  EXPECT_EQ(simservo_GetPosition(10), 0u);
  // Commands of its own: from here 60 us is one of them and the default 50 us is not.
  EXPECT_TRUE(simservo_SetCommands(31, widths, 40));
  ASSERT_TRUE(simservo_Detach(9));
  EXPECT_EQ(simservo_GetPosition(9), 0u);
  EXPECT_TRUE(simservo_Attach(9, SIMSERVO_FEEDBACK_A));
}

TEST_F(ServoTest, OwnCommandWidthsAndTail) {
  ASSERT_TRUE(simservo_Attach(24, SIMSERVO_FEEDBACK_A));
  const uint32_t widths[8] = {70, 70, 70, 70, 70, 70, 70, 70};
  ASSERT_TRUE(simservo_SetCommands(24, widths, 30));
  sb_write(kSbFunction, 0x2);  // channels 24..31 reach GPIO port 4's pins
  sb_write(kSbPinEnable, 1u << 24);
  uint64_t t0 = pulses(24, 50, 100, 1);  // 50 us: the default command, not one of this servo's
  advance_to(t0 + 1 * kMs);
  EXPECT_EQ(simservo_AnswerCount(24), 0u);
  uint64_t t1 = pulses(24, 72, 150, 1);  // within 5 us of 70
  advance_to(t1 + 150 * kUs + 1);
  sb_write(kSbPinEnable, 0);
  EdgeLog line(pwm().pin(24));
  advance_to(t1 + 5 * kMs);
  EXPECT_EQ(simservo_AnswerCount(24), 1u);
  ASSERT_FALSE(line.edges.empty());
  EXPECT_EQ(line.edges[0], std::make_pair(t1 + 72 * kUs + 30 * kUs + 100 * kUs, true));
}

}  // namespace
}  // namespace tarnix::test
