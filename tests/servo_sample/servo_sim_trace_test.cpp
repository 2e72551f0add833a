// SPDX-License-Identifier: MIT
// servo-sim as a user runs it: what it prints, and its trace, measured here from the VCD
// text and decoded independently by sigrok-cli's PWM decoder.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cstdio>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "files.h"
#include "sigrok.h"

namespace tarnix::test {
namespace {

struct Pulse {
  uint64_t rise_us;
  uint64_t width_us;
};

struct ProgramRun {
  int status = -1;
  std::string output;
};

ProgramRun run_servo_sim(const std::string& args) {
  ProgramRun run;
  std::string cmd = shell_quote(SERVO_SIM_EXE) + " " + args + " 2>&1";
  FILE* p = ::popen(cmd.c_str(), "r");
  if (p == nullptr) return run;
  for (int c = std::fgetc(p); c != EOF; c = std::fgetc(p)) run.output += static_cast<char>(c);
  int status = ::pclose(p);
  run.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return run;
}

// The high pulses of the wire named `name` in a VCD file of 1-bit wires.
std::vector<Pulse> pulses_of(const std::string& vcd, const std::string& name) {
  std::istringstream in(vcd);
  std::string line, id;
  std::vector<Pulse> out;
  uint64_t t = 0, rise = 0;
  bool high = false, started = false;
  while (std::getline(in, line)) {
    if (line.rfind("$var wire 1 ", 0) == 0) {
      std::istringstream v(line.substr(12));
      std::string code, var;
      v >> code >> var;
      if (var == name) id = code;
    } else if (!line.empty() && line[0] == '#') {
      t = std::stoull(line.substr(1));
    } else if (!id.empty() && line.size() == 1 + id.size() && line.substr(1) == id) {
      bool level = line[0] == '1';
      if (level && !high) rise = t;
      if (!level && high && started) out.push_back({rise, t - rise});
      high = level;
      started = true;
    }
  }
  return out;
}

// The play mode's servo pulses: position widths (not commands or answers) that came one
// 20 ms period after the one before.
std::vector<Pulse> servo_periods(const std::vector<Pulse>& all) {
  constexpr uint64_t kNarrowestPosition = 350;
  std::vector<Pulse> out;
  for (size_t i = 1; i < all.size(); ++i) {
    uint64_t gap = all[i].rise_us - all[i - 1].rise_us;
    if (gap >= 19'990 && gap <= 20'100 && all[i].width_us >= kNarrowestPosition)
      out.push_back(all[i]);
  }
  return out;
}

// The longest run of equal widths: the pause holds the servo where it was.
size_t longest_hold(const std::vector<Pulse>& p) {
  size_t best = 0, run = 0;
  for (size_t i = 0; i < p.size(); ++i) {
    run = (i > 0 && p[i].width_us == p[i - 1].width_us) ? run + 1 : 1;
    best = std::max(best, run);
  }
  return best;
}

class ServoSimTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // One file per test and process: two build trees may run the suite at once.
    trace_ = temp_path(std::string("tarnix_servo_sim_") +
                       ::testing::UnitTest::GetInstance()->current_test_info()->name() + ".vcd");
    std::remove(trace_.c_str());
    run_ = run_servo_sim("--trace " + shell_quote(trace_));
  }
  void TearDown() override { std::remove(trace_.c_str()); }
  std::string trace_;
  ProgramRun run_;
};

TEST_F(ServoSimTest, ReadsPlaysAndReadsBackTheFourServos) {
  ASSERT_EQ(run_.status, 0) << run_.output;
  // Type 0 reads a servo at p us as about p + 27 (the offset) less the polling delay.
  EXPECT_NE(run_.output.find("positions: servo0 1525 servo1 1225 servo2 1825 servo3 1625\n"),
            std::string::npos)
      << run_.output;
  EXPECT_NE(run_.output.find("last frame: servo0 1000 servo1 2000 servo2 1200 servo3 1800\n"),
            std::string::npos)
      << run_.output;
  EXPECT_NE(run_.output.find("positions: servo0 1025 servo1 2025 servo2 1225 servo3 1825\n"),
            std::string::npos)
      << run_.output;
  EXPECT_EQ(run_servo_sim("--bogus").status, 2);
}

TEST_F(ServoSimTest, TraceShowsTheMotionWithItsPause) {
  ASSERT_EQ(run_.status, 0) << run_.output;
  std::string vcd = read_file(trace_);
  ASSERT_NE(vcd.find("$timescale 1 us $end"), std::string::npos);
  const std::map<std::string, std::pair<uint64_t, uint64_t>> motion{{"servo0", {1525, 1000}},
                                                                    {"servo1", {1225, 2000}},
                                                                    {"servo2", {1825, 1200}},
                                                                    {"servo3", {1625, 1800}}};
  for (const auto& [name, from_to] : motion) {
    SCOPED_TRACE(name);
    auto play = servo_periods(pulses_of(vcd, name));
    ASSERT_GT(play.size(), 80u);  // 2 s of 20 ms periods, less the frame restarts
    EXPECT_EQ(play.front().width_us, from_to.first);
    EXPECT_EQ(play.back().width_us, from_to.second);
    // Each frame moves the width one way only, towards the target.
    for (size_t i = 1; i < play.size(); ++i) {
      if (from_to.second > from_to.first)
        EXPECT_GE(play[i].width_us, play[i - 1].width_us) << i;
      else
        EXPECT_LE(play[i].width_us, play[i - 1].width_us) << i;
    }
    EXPECT_GE(longest_hold(play), 24u);  // 500 ms paused: 25 equal periods
  }
}

TEST_F(ServoSimTest, SigrokDecodesTheTraceAsServoPulses) {
  TARNIX_REQUIRE_SIGROK();
  ASSERT_EQ(run_.status, 0) << run_.output;
  SigrokRun decoded = sigrok_decode(trace_, "pwm:data=servo1");
  ASSERT_EQ(decoded.status, 0) << decoded.text();
  auto notes = annotations_of(decoded, "pwm-1");
  // Duty cycle and period alternate, one pair per pulse; a pulse's period runs to the
  // next rise, so the play mode's pulses are those with 20 ms periods.
  std::vector<std::string> duty;
  for (size_t i = 0; i + 1 < notes.size(); i += 2)
    if (notes[i + 1] == "20.0 ms") duty.push_back(notes[i]);
  ASSERT_GT(duty.size(), 80u) << decoded.text();
  EXPECT_EQ(duty.front(), "6.125000%");  // 1225 us of 20 ms
  size_t run = 1, best = 1;
  for (size_t i = 1; i < duty.size(); ++i) {
    // On towards 2000 us; a period a frame restarted runs a few us long, which the duty
    // shows in its last digits.
    EXPECT_GE(std::stod(duty[i]), std::stod(duty[i - 1]) - 0.01) << i;
    run = duty[i] == duty[i - 1] ? run + 1 : 1;
    best = std::max(best, run);
  }
  EXPECT_GT(std::stod(duty.back()), 9.9);  // the last full period, just short of 2000 us
  EXPECT_GE(best, 24u);                    // the pause
}

}  // namespace
}  // namespace tarnix::test
