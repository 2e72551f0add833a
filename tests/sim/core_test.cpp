// SPDX-License-Identifier: MIT
// The simulator's core: virtual time and its events, wires, the port bus.
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "board.h"
#include "board_fixture.h"
#include "clock.h"
#include "port_bus.h"
#include "simboard.h"
#include "wire.h"

namespace {

using namespace tarnix::sim;
using tarnix::test::BoardTest;

TEST(SimClock, EventsFireInTimeOrderThenInOrderScheduled) {
  Clock c;
  std::string order;
  c.schedule(300, [&] { order += "c"; });
  c.schedule(100, [&] { order += "a"; });
  c.schedule(100, [&] { order += "b"; });
  auto dropped = c.schedule(200, [&] { order += "x"; });
  c.cancel(dropped);
  c.advance(250);
  EXPECT_EQ(order, "ab");
  EXPECT_EQ(c.now(), 250u);
  c.advance_to(300);
  EXPECT_EQ(order, "abc");
}

TEST(SimClock, AnEventSeesItsOwnTimeAndMayScheduleMore) {
  Clock c;
  std::vector<Time> seen;
  c.schedule(10, [&] {
    seen.push_back(c.now());
    c.schedule(c.now() + 5, [&] { seen.push_back(c.now()); });
  });
  c.advance(100);
  EXPECT_EQ(seen, (std::vector<Time>{10, 15}));
  EXPECT_EQ(c.next_event(), UINT64_MAX);
}

TEST(SimClock, TimeStampCounterRunsAtTheProcessorClock) {
  Clock c;
  c.advance(10 * kUs);
  EXPECT_EQ(c.tsc(500), 5000u);
  EXPECT_EQ(c.tsc(933), 9330u);
  c.ms_offset = 0xFFFFFFFFu;
  c.advance(kMs);
  EXPECT_EQ(c.millis(), 0u);  // wrapped
}

// A spin on the time-stamp counter ends at the reading a processor's spin ends at: one
// reading, then readings one after another until the count has moved on by the ticks
// asked for, each costing the clock-read cost. The reference is that spin, made of
// single reads, from starts anywhere in a tick, at clocks of whole and broken ticks per
// nanosecond and read costs that do and do not divide a tick.
TEST(SimClock, ASpinEndsAtTheReadingThatWouldHaveEndedIt) {
  struct Case {
    uint32_t mhz;
    Time cost;
  };
  for (Case c : {Case{1000, 50}, Case{933, 50}, Case{500, 50}, Case{1500, 50}, Case{266, 7},
                 Case{1000, 3}, Case{2000, 250}}) {
    for (uint64_t ticks : {0ull, 1ull, 2ull, 999ull, 1000ull, 4999ull, 123457ull}) {
      for (Time start : {Time{0}, Time{1}, Time{7}, Time{333}, Time{999}, Time{5} * kMs + 17}) {
        Clock spun;
        Clock polled;
        spun.clock_read_cost = polled.clock_read_cost = c.cost;
        spun.advance(start);
        polled.advance(start);
        uint64_t elapsed = 0;
        uint32_t last = polled.read_tsc(c.mhz);
        while (elapsed < ticks) {
          uint32_t now = polled.read_tsc(c.mhz);
          elapsed += static_cast<uint32_t>(now - last);
          last = now;
        }
        spun.spin_tsc(ticks, c.mhz);
        EXPECT_EQ(spun.now(), polled.now())
            << c.mhz << " MHz, " << c.cost << " ns a read, " << ticks << " ticks from " << start;
      }
    }
  }
}

// Events due during a spin fire on the way, at their own instants, and see the spin's
// end only after it.
TEST(SimClock, ASpinFiresTheEventsOnItsWay) {
  Clock c;
  std::vector<Time> seen;
  c.schedule(3 * kUs, [&] { seen.push_back(c.now()); });
  c.schedule(9 * kUs, [&] { seen.push_back(c.now()); });
  c.spin_tsc(5000, 1000);  // 5 us at 1000 MHz
  EXPECT_EQ(seen, std::vector<Time>{3 * kUs});
  EXPECT_EQ(c.now(), 5050u);  // the first reading at 50 ns, the last 5 us on
  c.spin_tsc(5000, 1000);
  EXPECT_EQ(seen, (std::vector<Time>{3 * kUs, 9 * kUs}));
}

TEST(SimWire, LowWinsAndAnUndrivenWireTakesItsPull) {
  Clock c;
  Wire pulled(c, "sda", true), floating(c, "x", false);
  int a = pulled.add_driver(), b = pulled.add_driver();
  EXPECT_TRUE(pulled.level());
  pulled.drive(a, Drive::High);
  pulled.drive(b, Drive::Low);
  EXPECT_FALSE(pulled.level());
  pulled.drive(b, Drive::Z);
  EXPECT_TRUE(pulled.level());
  EXPECT_FALSE(floating.level());
}

TEST(SimWire, ListenersHearEachChangeOnceWithItsTime) {
  Clock c;
  Wire w(c, "scl");
  int d = w.add_driver();
  std::vector<std::pair<Time, bool>> heard;
  int token = w.subscribe([&](const Wire&, bool level) { heard.emplace_back(c.now(), level); });
  c.advance(5);
  w.drive(d, Drive::Low);
  w.drive(d, Drive::Low);  // no change, no call
  c.advance(5);
  w.drive(d, Drive::High);  // same level as the pull-up, but a change from low
  w.unsubscribe(token);
  w.drive(d, Drive::Low);
  EXPECT_EQ(heard, (std::vector<std::pair<Time, bool>>{{5, false}, {10, true}}));
}

// Models subscribe and unsubscribe from inside a change (a device joining a bus on an
// edge, a trace stopping), and a listener may drive the wire again.
TEST(SimWire, ListenersMaySubscribeUnsubscribeAndDriveDuringAChange) {
  Clock c;
  Wire w(c, "scl");
  int d = w.add_driver(), other = w.add_driver();
  std::string heard;
  int late = 0;
  int victim = 0;
  int self = 0;
  self = w.subscribe([&](const Wire&, bool level) {
    heard += level ? "S1" : "S0";
    w.unsubscribe(self);  // from inside its own call
  });
  w.subscribe([&](const Wire&, bool level) {
    heard += level ? "A1" : "A0";
    if (late == 0) late = w.subscribe([&](const Wire&, bool l) { heard += l ? "L1" : "L0"; });
    w.unsubscribe(victim);
  });
  victim = w.subscribe([&](const Wire&, bool) { heard += "V"; });
  w.observe([&](const Wire&, bool level) { heard += level ? "O1" : "O0"; });
  w.drive(d, Drive::Low);
  EXPECT_EQ(heard, "O0S0A0");  // the newcomer waits, the one dropped is not called
  heard.clear();
  w.drive(d, Drive::Z);
  EXPECT_EQ(heard, "O1A1L1");
  // A listener that drives the wire again: the nested change is heard in full first.
  int echo = w.subscribe([&](const Wire&, bool level) {
    if (!level) w.drive(other, Drive::High);
  });
  w.unsubscribe(late);
  heard.clear();
  w.drive(other, Drive::Low);
  EXPECT_EQ(heard, "O0A0O1A1");
  EXPECT_TRUE(w.level());
  w.unsubscribe(echo);
}

class SimBoard : public BoardTest {};

TEST_F(SimBoard, ResetBuildsAPowerOnBoard) {
  simboard_SetCpuModel(23);
  simtime_Advance(1000);
  simport_Poke(0x9B, 1, 0xFF);
  simboard_Reset();
  EXPECT_EQ(simboard_GetCpuModel(), 21);
  EXPECT_EQ(simtime_Now(), 0u);
  EXPECT_EQ(simport_Peek(0x9B, 1), 0u);
}

TEST_F(SimBoard, ClockFieldsSetTheSimulatedProcessorClock) {
  struct Case {
    int cpu;
    unsigned dram_field, cpu_field;
    uint32_t dram, mhz;
  } cases[] = {
      {21, 3, 9, 266, 1000}, {23, 3, 9, 266, 933}, {21, 7, 1, 400, 400},
      {22, 0, 6, 166, 900},  {23, 0, 6, 166, 833}, {21, 4, 31, 300, 1000},
  };
  for (const auto& c : cases) {
    simboard_SetCpuModel(c.cpu);
    simboard_SetClockFields(c.dram_field, c.cpu_field);
    EXPECT_EQ(simboard_GetDramMHz(), c.dram);
    EXPECT_EQ(simboard_GetCpuMHz(), c.mhz);
    EXPECT_EQ(simpci_Peek(0x80000060u, 4) & 0x71F, c.dram_field << 8 | c.cpu_field);
  }
  EXPECT_FALSE(simboard_SetCpuModel(25));
}

TEST_F(SimBoard, PortLogRecordsTheProgramsAccessesOnly) {
  simport_LogEnable(true);
  simtime_SetCosts(100, 10);
  io_outpb(0x9B, 0x12);
  (void)simport_Peek(0x9B, 1);  // the test's own look costs nothing and is not logged
  (void)io_inpw(0x7B);
  ASSERT_EQ(simport_LogCount(), 2u);
  SIM_PortAccess a;
  ASSERT_TRUE(simport_LogGet(0, &a));
  EXPECT_EQ(a.port, 0x9B);
  EXPECT_TRUE(a.write);
  EXPECT_EQ(a.value, 0x12u);
  EXPECT_EQ(a.time_ns, 100u);
  ASSERT_TRUE(simport_LogGet(1, &a));
  EXPECT_EQ(a.width, 2);
  EXPECT_FALSE(a.write);
  EXPECT_FALSE(simport_LogGet(2, &a));
  EXPECT_FALSE(simport_LogGet(0, nullptr));
}

TEST_F(SimBoard, UnclaimedPortsReadOnesAndAreCounted) {
  unsigned long before = simport_UnclaimedCount();
  EXPECT_EQ(io_inpb(0x300), 0xFF);
  io_outpb(0x301, 0);
  EXPECT_EQ(simport_UnclaimedCount(), before + 2);
}

TEST_F(SimBoard, PacingPullsVirtualTimeUpToWallTime) {
  simtime_SetPacing(true);
  uint32_t t0 = timer_nowtime();
  // Busy-wait in real time without touching the board. Pacing looks at the host clock
  // only now and then, not at every read: within a couple of thousand clock reads (a
  // few microseconds of virtual time) virtual time has caught up.
  auto start = std::chrono::steady_clock::now();
  while (std::chrono::steady_clock::now() - start < std::chrono::milliseconds(30)) {
  }
  uint32_t late = 0;
  for (int n = 0; n < 2048; ++n) late = static_cast<uint32_t>(timer_nowtime() - t0);
  EXPECT_GE(late, 30u);
  EXPECT_LT(simtime_Now(), 2000u * 1000u * 1000u) << "pacing ran far ahead of the wall clock";
  simtime_SetPacing(false);
}

}  // namespace
