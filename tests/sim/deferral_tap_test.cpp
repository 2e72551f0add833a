// SPDX-License-Identifier: MIT
// The tap a model that defers work puts on GPIO port 3: every access settles the model
// first, a read holds until the model's next deferred step, and taps of several models
// stack and leave in any order without losing the port.
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "board.h"
#include "board_fixture.h"
#include "common.h"
#include "deferred.h"
#include "foreign_tap.h"

namespace tarnix::test {
namespace {

constexpr uint16_t kPort3Data = sim::Gpio::kDataBase + 3;
constexpr uint16_t kPort3Direction = sim::Gpio::kDirectionBase + 3;
constexpr unsigned kPin = 2;

// A model whose one deferred step drives GPIO port 3 bit 2 low at `due`: settled at or
// after it, the pin shows the step; a tap that settles too late or not at all shows up
// in what the program reads and in the settles recorded.
class FakeModel final : public sim::Deferring {
 public:
  explicit FakeModel(sim::Board& b)
      : board_(b),
        tap(b.clock, b.ports, kPort3Data, b.gpio, *this),
        pin_(b.gpio.pin(3, kPin)),
        driver_(pin_.add_driver()) {}
  virtual ~FakeModel() { pin_.drive(driver_, sim::Drive::Z); }

  sim::Time settle(sim::Reach reach) override {
    sim::Time now = board_.clock.now();
    settles.push_back({now, reach});
    if (due <= now) {
      pin_.drive(driver_, sim::Drive::Low);
      due = sim::Clock::kForever;
    }
    return due;
  }
  void tap_passed() override { ++passed; }

  struct Settle {
    sim::Time at;
    sim::Reach reach;
  };
  sim::Board& board_;
  sim::DeferralTap tap;
  sim::Time due = sim::Clock::kForever;
  std::vector<Settle> settles;
  int passed = 0;

 private:
  sim::Wire& pin_;
  int driver_;
};

class DeferralTapTest : public BoardTest {
 protected:
  uint8_t read_port() { return static_cast<uint8_t>(board().ports.read(kPort3Data, 1)); }
};

TEST_F(DeferralTapTest, AnAccessSettlesTheModelFirstAndPassesOn) {
  FakeModel m(board());
  m.tap.put_on();
  EXPECT_TRUE(m.tap.in_chain());
  m.due = board().clock.now() + 100;
  board().clock.advance(200);
  // The step fell due unseen; the read meets the pin as the step left it.
  EXPECT_EQ(read_port() & (1u << kPin), 0u);
  ASSERT_EQ(m.settles.size(), 1u);
  EXPECT_EQ(m.settles[0].reach, sim::Reach::Lines);
  EXPECT_EQ(m.passed, 1);
  // A write is settled too, and reaches the port under the tap.
  board().ports.write(kPort3Direction, 1, 0x01);
  board().ports.write(kPort3Data, 1, 0x01);
  EXPECT_EQ(m.settles.size(), 2u);
  EXPECT_EQ(m.passed, 2);
  EXPECT_EQ(board().gpio.pin(3, 0).level(), true);
  board().ports.write(kPort3Data, 1, 0x00);
  EXPECT_EQ(board().gpio.pin(3, 0).level(), false);
  m.tap.take_off();
  EXPECT_FALSE(m.tap.in_chain());
  EXPECT_EQ(board().ports.device_at(kPort3Data), &board().gpio);
}

// A polling loop that reads the clock and the port is skipped up to the model's next
// step, not past it: the read that first sees the step comes within one round of it,
// with the idle skip on as with it off.
TEST_F(DeferralTapTest, AReadHoldsOnlyUntilTheNextDeferredStep) {
  for (bool skip : {true, false}) {
    SCOPED_TRACE(skip ? "skip on" : "skip off");
    simboard_Reset();
    simtime_SetIdleSkip(skip);
    FakeModel m(board());
    m.tap.put_on();
    const sim::Time due = board().clock.now() + 2 * sim::kMs + 300 * sim::kUs;
    m.due = due;
    sim::Time round = 0;
    sim::Time seen = 0;
    for (int i = 0; i < 1'000'000; ++i) {
      sim::Time before = board().clock.now();
      timer_nowtime();
      if ((read_port() & (1u << kPin)) == 0) {
        seen = board().clock.now();
        break;
      }
      round = board().clock.now() - before;
    }
    ASSERT_NE(seen, 0u) << "the step never showed";
    EXPECT_GE(seen, due);
    EXPECT_LE(seen, due + round) << "the read was held past the step";
    if (skip) {
      EXPECT_LT(m.settles.size(), 1000u) << "the loop was not skipped";
    }
  }
  simtime_SetIdleSkip(true);
}

// Two models' taps: both settle at every access, whichever order they leave in, and the
// port answers once they are gone.
TEST_F(DeferralTapTest, TapsStackAndLeaveInEitherOrder) {
  for (bool lower_leaves_first : {true, false}) {
    SCOPED_TRACE(lower_leaves_first ? "the lower tap leaves first" : "the upper tap leaves first");
    simboard_Reset();
    FakeModel lower(board());
    FakeModel upper(board());
    lower.tap.put_on();
    upper.tap.put_on();
    lower.tap.put_on();  // in the chain already: not stacked a second time
    EXPECT_EQ(board().ports.device_at(kPort3Data), &upper.tap);
    read_port();
    EXPECT_EQ(lower.settles.size(), 1u);
    EXPECT_EQ(upper.settles.size(), 1u);
    FakeModel& first = lower_leaves_first ? lower : upper;
    FakeModel& second = lower_leaves_first ? upper : lower;
    first.tap.take_off();
    read_port();
    if (lower_leaves_first) {
      // Under another tap it stays, passing accesses on, until it is on top again.
      EXPECT_TRUE(lower.tap.in_chain());
      EXPECT_EQ(lower.settles.size(), 2u);
    } else {
      EXPECT_FALSE(upper.tap.in_chain());
      EXPECT_EQ(upper.settles.size(), 1u);
      EXPECT_EQ(board().ports.device_at(kPort3Data), &lower.tap);
    }
    second.tap.take_off();
    if (lower_leaves_first) lower.tap.take_off();  // on top again now
    EXPECT_EQ(board().ports.device_at(kPort3Data), &board().gpio);
    EXPECT_FALSE(lower.tap.in_chain());
    EXPECT_FALSE(upper.tap.in_chain());
    const auto lower_before = lower.settles.size();
    read_port();
    EXPECT_EQ(lower.settles.size(), lower_before);
  }
}

// Another model's tap that puts itself back on top while this one sits on it makes the
// two point at each other: a read still ends, at the port.
using CarelessTap = ForeignPort3Tap;

TEST_F(DeferralTapTest, TapsThatPointAtEachOtherStillReachThePort) {
  FakeModel m(board());
  CarelessTap other;
  other.put_on(board().ports);
  m.tap.put_on();
  other.put_on(board().ports);  // on top of the tap that sits on it
  const uint32_t level = board().gpio.port_read(kPort3Data, 1);
  EXPECT_EQ(read_port(), level);
  EXPECT_GE(other.reads, 1);
  EXPECT_GE(m.settles.size(), 1u);
  board().ports.map(kPort3Data, 1, &board().gpio);  // the careless tap cannot leave alone
}

}  // namespace
}  // namespace tarnix::test
