// SPDX-License-Identifier: MIT
// A fresh simulated board per test with the servo library's settings and state back at
// their initial values, the library closed again afterwards, the log stream caught in a
// file, and a script that changes a servo's scene at each capture the library makes.
#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "board.h"
#include "files.h"
#include "pwm/pwm_fixture.h"
#include "rcservo.h"
#include "rcservo_state.h"
#include "simservo.h"
#include "simthread.h"
#include "wire.h"

namespace tarnix::test {

inline constexpr uint32_t kFailed = 0xFFFFFFFFu;

// GPIO ports of the PWM pins: channels 0..7, 8..15, 16..23 on ports 0..2, 24..31 on 4.
inline constexpr uint16_t kGpioData[] = {0x78, 0x79, 0x7A, 0x7B, 0x7C};
inline constexpr uint16_t kGpioDir[] = {0x98, 0x99, 0x9A, 0x9B, 0x9C};

class ServoFixture : public PwmFixture {
 protected:
  void SetUp() override {
    PwmFixture::SetUp();
    tarnix::rcservo::reset_state();
    log_path_ = ::testing::TempDir() + "servo_log_" + std::to_string(::getpid()) + ".txt";
    ASSERT_TRUE(err_SetLogFile(log_path_.c_str()));
  }
  void TearDown() override {
    PwmFixture::TearDown();
    err_CloseLogFile();
    std::remove(log_path_.c_str());
  }
  // What the library wrote to the log stream so far.
  std::string log_text() { return read_file(log_path_); }

  // Command pulses of `width_us` (within 5 us) the servo on `channel` has heard since its
  // log was last cleared.
  static size_t pulses_near(int channel, uint32_t width_us) {
    size_t count = 0;
    for (size_t i = 0; i < simservo_LogCount(channel); ++i) {
      SIM_ServoPulse p{};
      simservo_LogGet(channel, i, &p);
      const uint64_t w = p.width_ns / 1000;
      if (w + 5 >= width_us && w <= width_us + 5) ++count;
    }
    return count;
  }

  std::string log_path_;
};

// Changes a servo's scene once per capture. Entry k is capture k: the position the servo
// answers with, or 0 to keep it silent that time. The servo decides whether to answer at
// the end of a command and when it takes the line; the position counts from when it
// drives the answer high. So entry k's position goes in at the end of command k, and
// whether capture k+1 is answered is set once capture k's servo has taken the line.
// Built after the library is open, so the opening's command is not counted.
class CaptureScript {
 public:
  struct Entry {
    uint32_t position;  // 0: the servo stays silent this time
  };
  CaptureScript(int channel, std::vector<Entry> entries, uint32_t command_us = 50)
      : channel_(channel),
        entries_(std::move(entries)),
        command_us_(command_us),
        wire_(*sim::board().wire(simservo_PinWire(channel))) {
    set_silence(0);
    token_ = wire_.subscribe([this](const sim::Wire& w, bool level) { on_level(w, level); });
  }
  ~CaptureScript() {
    wire_.unsubscribe(token_);
    if (event_ != 0) sim::board().clock.cancel(event_);
    simservo_SetFault(channel_, SIMSERVO_FAULT_NONE);
  }
  CaptureScript(const CaptureScript&) = delete;
  CaptureScript& operator=(const CaptureScript&) = delete;

  size_t commands() const { return next_; }

 private:
  static constexpr uint64_t kAfterTake = 40'000;  // ns: past the servo's command tail

  void set_silence(size_t k) {
    const bool silent = k < entries_.size() && entries_[k].position == 0;
    simservo_SetFault(channel_, silent ? SIMSERVO_FAULT_SILENT : SIMSERVO_FAULT_NONE);
  }
  void on_level(const sim::Wire& w, bool level) {
    const uint64_t now = w.clock().now();
    if (level) {
      rose_at_ = now;
      return;
    }
    const uint64_t us = (now - rose_at_) / 1000;
    if (us + 5 < command_us_ || us > command_us_ + 5) return;
    if (next_ < entries_.size() && entries_[next_].position != 0)
      simservo_SetPosition(channel_, entries_[next_].position);
    ++next_;
    const size_t k = next_;
    event_ = sim::board().clock.schedule(now + kAfterTake, [this, k] {
      event_ = 0;
      set_silence(k);
    });
  }

  int channel_;
  std::vector<Entry> entries_;
  uint32_t command_us_;
  sim::Wire& wire_;
  int token_ = 0;
  uint64_t rose_at_ = 0;
  size_t next_ = 0;
  sim::Clock::EventId event_ = 0;
};

}  // namespace tarnix::test
