// SPDX-License-Identifier: MIT
// VCD traces of board wires: the exact text the writer produces for a waveform driven
// through the GPIO registers, zero-width pulses, the final timestamp, the lifecycle of
// the C API, and a hand-driven I2C waveform that sigrok-cli decodes.
#include "vcd_trace.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "board_fixture.h"
#include "files.h"
#include "io.h"
#include "sigrok.h"
#include "simboard.h"
#include "simtrace.h"

namespace {

using tarnix::test::read_file;
using tarnix::test::temp_path;

constexpr uint16_t kGpio3Data = 0x7B;
constexpr uint16_t kGpio3Dir = 0x9B;
constexpr uint64_t kPortNs = 250;
constexpr uint64_t kClockReadNs = 50;

std::string trace_path(const std::string& name) {
  return temp_path("tarnix_" + name);
}

// The header the writer puts before #0 for wires named a, b, c... in this order.
std::string header(uint64_t origin, const std::vector<std::string>& names) {
  std::string h = "$comment Tarnix board simulator; #0 is virtual time " + std::to_string(origin) +
                  " ns $end\n$timescale 1 ns $end\n" + "$scope module board $end\n";
  char id = '!';
  for (const auto& n : names) h += std::string("$var wire 1 ") + id++ + " " + n + " $end\n";
  return h + "$upscope $end\n$enddefinitions $end\n";
}

class VcdTraceTest : public tarnix::test::BoardTest {
 protected:
  void SetUp() override {
    BoardTest::SetUp();
    simtime_SetCosts(kPortNs, kClockReadNs);
  }
};

TEST_F(VcdTraceTest, GpioWaveformGivesTheChangesInVirtualTime) {
  ASSERT_TRUE(simtrace_Add("gpio3.0", "a"));
  ASSERT_TRUE(simtrace_Add("gpio3.1", "b"));
  ASSERT_TRUE(simtrace_Add("gpio3.2", "idle"));
  const std::string path = trace_path("gpio.vcd");
  const uint64_t origin = simtime_Now();
  ASSERT_TRUE(simtrace_Start(path.c_str()));

  io_outpb(kGpio3Data, 0x00);  // +250: latch only, the pins are still inputs
  io_outpb(kGpio3Dir, 0x03);   // +500: a and b driven low together
  io_outpb(kGpio3Data, 0x01);  // +750: a high
  io_outpb(kGpio3Data, 0x02);  // +1000: a low, b high
  io_outpb(kGpio3Dir, 0x00);   // +1250: released, the pull-up takes a high
  simtime_Advance(1000);
  simtrace_Stop();

  EXPECT_EQ(read_file(path), header(origin, {"a", "b", "idle"}) +
                                 "#0\n1!\n1\"\n1#\n"
                                 "#500\n0!\n0\"\n"
                                 "#750\n1!\n"
                                 "#1000\n0!\n1\"\n"
                                 "#1250\n1!\n"
                                 "#2250\n");
}

// Timestamps are worked out from the last one: steps that carry across digits, steps
// longer than the stamp so far, and a file longer than the writer's buffer all come out
// as the plain decimal times, in order.
TEST_F(VcdTraceTest, TimestampsStayExactAcrossCarriesAndLongFiles) {
  ASSERT_TRUE(simtrace_Add("gpio3.0", "a"));
  const std::string path = trace_path("stamps.vcd");
  const uint64_t origin = simtime_Now();
  ASSERT_TRUE(simtrace_Start(path.c_str()));
  std::string want = header(origin, {"a"}) + "#0\n1!\n";
  uint64_t at = 0;
  bool low = false;
  auto toggle_after = [&](uint64_t step) {
    simtime_Advance(step);
    at += step;
    low = !low;
    simport_Poke(kGpio3Dir, 1, low ? 0x01 : 0x00);
    want += "#" + std::to_string(at) + "\n" + (low ? "0!" : "1!") + "\n";
  };
  for (uint64_t step : {9ull, 1ull, 89ull, 1ull, 999900ull, 123456789ull, 99999999999ull, 1ull})
    toggle_after(step);
  for (int i = 0; i < 20000; ++i) toggle_after(static_cast<uint64_t>(1 + i % 997));
  simtrace_Stop();
  want += "#" + std::to_string(at + 1) + "\n";
  EXPECT_EQ(read_file(path), want);
}

// Direct pokes cost no time, so a pin can go low and high again at one instant.
TEST_F(VcdTraceTest, PulseOfNoWidthStaysVisibleAndTimeKeepsItsOrder) {
  ASSERT_TRUE(simtrace_Add("gpio3.0", "a"));
  ASSERT_TRUE(simtrace_Add("gpio3.1", "b"));
  const std::string path = trace_path("pulse.vcd");
  const uint64_t origin = simtime_Now();
  ASSERT_TRUE(simtrace_Start(path.c_str()));

  simport_Poke(kGpio3Dir, 1, 0x01);  // a low at 0: the initial value keeps 1 ns
  simtime_Advance(100);
  simport_Poke(kGpio3Dir, 1, 0x00);  // a high at 100
  simport_Poke(kGpio3Dir, 1, 0x01);  // a low at 100 again: moved to 101
  simport_Poke(kGpio3Dir, 1, 0x00);  // and high: 102
  simport_Poke(kGpio3Dir, 1, 0x02);  // b low at 100, but the file is at 102 already
  simtime_Advance(10);
  simport_Poke(kGpio3Dir, 1, 0x00);  // b high at 110
  simtrace_Stop();                   // at the instant of the last change: one more ns

  EXPECT_EQ(read_file(path), header(origin, {"a", "b"}) +
                                 "#0\n1!\n1\"\n"
                                 "#1\n0!\n"
                                 "#100\n1!\n"
                                 "#101\n0!\n"
                                 "#102\n1!\n0\"\n"
                                 "#110\n1\"\n"
                                 "#111\n");
}

TEST_F(VcdTraceTest, AddRefusesWhatTheFileCannotCarry) {
  struct Case {
    const char* wire;
    const char* name;
    bool ok;
  };
  const Case cases[] = {
      {"gpio3.4", "scl", true},       {"gpio3.5", "sda", true},
      {"gpio3.6", "scl", false},  // name taken
      {"gpio9.0", "x", false},    // no such wire
      {"gpio3.6", "", false},         {"gpio3.6", "two words", false},
      {"gpio3.6", "$end", false},     {"gpio3.6", "tab\there", false},
      {nullptr, "x", false},          {"gpio3.6", nullptr, false},
      {"gpio3.4", "scl_again", true},  // one wire under two names is fine
  };
  for (const auto& c : cases)
    EXPECT_EQ(simtrace_Add(c.wire, c.name), c.ok)
        << (c.wire ? c.wire : "(null)") << " as " << (c.name ? c.name : "(null)");
}

TEST_F(VcdTraceTest, StartNeedsWiresAFileAndNoRunningTrace) {
  const std::string path = trace_path("start.vcd");
  EXPECT_FALSE(simtrace_Start(path.c_str()));  // nothing to record
  simtrace_Stop();                             // harmless without a trace
  ASSERT_TRUE(simtrace_Add("gpio3.0", "a"));
  EXPECT_FALSE(simtrace_Start(nullptr));
  EXPECT_FALSE(simtrace_Start((::testing::TempDir() + "no/such/dir/t.vcd").c_str()));
  ASSERT_TRUE(simtrace_Start(path.c_str()));
  EXPECT_FALSE(simtrace_Start(trace_path("second.vcd").c_str()));
  EXPECT_FALSE(simtrace_Add("gpio3.1", "b"));  // too late for this trace
  simtrace_Stop();
}

TEST_F(VcdTraceTest, RestartWritesTheSameWiresFromANewOrigin) {
  ASSERT_TRUE(simtrace_Add("gpio3.0", "a"));
  const std::string first = trace_path("first.vcd");
  const std::string second = trace_path("second.vcd");
  ASSERT_TRUE(simtrace_Start(first.c_str()));
  simport_Poke(kGpio3Dir, 1, 0x01);
  simtime_Advance(40);
  simtrace_Stop();
  simtime_Advance(1000);
  simport_Poke(kGpio3Dir, 1, 0x00);  // between traces: in neither file

  const uint64_t origin = simtime_Now();
  ASSERT_TRUE(simtrace_Start(second.c_str()));
  simtime_Advance(7);
  simport_Poke(kGpio3Dir, 1, 0x01);
  simtrace_Stop();

  EXPECT_EQ(read_file(second), header(origin, {"a"}) + "#0\n1!\n#7\n0!\n#8\n");
  EXPECT_NE(read_file(first).find("#1\n0!\n#40\n"), std::string::npos) << read_file(first);
}

TEST_F(VcdTraceTest, BoardResetFinishesTheFileAndForgetsTheTrace) {
  ASSERT_TRUE(simtrace_Add("gpio3.0", "a"));
  const std::string path = trace_path("reset.vcd");
  ASSERT_TRUE(simtrace_Start(path.c_str()));
  simtime_Advance(5);
  simport_Poke(kGpio3Dir, 1, 0x01);
  simboard_Reset();

  std::string text = read_file(path);
  EXPECT_NE(text.find("#5\n0!\n#6\n"), std::string::npos) << text;
  EXPECT_EQ(text.substr(text.size() - 3), "#6\n");
  // The new board records nothing until it is told what.
  EXPECT_FALSE(simtrace_Start(trace_path("after.vcd").c_str()));
}

// A wire that a component registered, traced while the component goes away: the trace
// must not touch the dead wire when it stops.
TEST_F(VcdTraceTest, WireOfADetachedComponentIsLeftAlone) {
  struct Line : tarnix::sim::Component {
    tarnix::sim::Board& b;
    tarnix::sim::Wire w;
    int driver;
    explicit Line(tarnix::sim::Board& board)
        : b(board), w(board.clock, "probe"), driver(w.add_driver()) {
      b.register_wire(&w);
    }
    ~Line() override { b.unregister_wire(&w); }
  };
  auto& line = board().attach<Line>(board());
  auto& trace = board().attach<tarnix::sim::VcdTrace>(board());
  ASSERT_TRUE(trace.add("probe", "probe"));
  const std::string path = trace_path("detach.vcd");
  ASSERT_TRUE(trace.start(path));
  simtime_Advance(3);
  line.w.drive(line.driver, tarnix::sim::Drive::Low);
  board().detach(&line);
  simtime_Advance(3);
  trace.stop();
  EXPECT_NE(read_file(path).find("#3\n0!\n#6\n"), std::string::npos) << read_file(path);
}

// A model that reacts to a wire at the instant it changes (the bus decoder answering a
// clock edge): its reaction belongs after the cause in the file, even though the model
// heard of the change before the trace was started.
TEST_F(VcdTraceTest, ReactionAtOneInstantFollowsItsCause) {
  struct Echo : tarnix::sim::Component {
    tarnix::sim::Board& b;
    tarnix::sim::Wire w;
    int driver;
    int token;
    explicit Echo(tarnix::sim::Board& board)
        : b(board), w(board.clock, "echo"), driver(w.add_driver()) {
      b.register_wire(&w);
      // On a falling edge of gpio3.0, a pulse of no width: low, then released.
      token = b.gpio.pin(3, 0).subscribe([this](const tarnix::sim::Wire&, bool level) {
        if (level) return;
        w.drive(driver, tarnix::sim::Drive::Low);
        w.drive(driver, tarnix::sim::Drive::Z);
      });
    }
    ~Echo() override {
      b.gpio.pin(3, 0).unsubscribe(token);
      b.unregister_wire(&w);
    }
  };
  board().attach<Echo>(board());
  ASSERT_TRUE(simtrace_Add("gpio3.0", "cause"));
  ASSERT_TRUE(simtrace_Add("echo", "effect"));
  const std::string path = trace_path("cause.vcd");
  const uint64_t origin = simtime_Now();
  ASSERT_TRUE(simtrace_Start(path.c_str()));
  simtime_Advance(100);
  simport_Poke(kGpio3Dir, 1, 0x01);
  simtrace_Stop();

  EXPECT_EQ(read_file(path), header(origin, {"cause", "effect"}) +
                                 "#0\n1!\n1\"\n"
                                 "#100\n0!\n0\"\n"
                                 "#101\n1\"\n"
                                 "#102\n");
}

// --- A hand-driven I2C waveform, read back by sigrok's decoder ---------------------------

// Open-drain lines on GPIO port 3 as the board wires I2C bus 0: a direction bit of 1
// with a data latch of 0 pulls the line low, 0 lets the pull-up take it high.
class OpenDrainI2c {
 public:
  static constexpr uint8_t kScl = 1u << 4;
  static constexpr uint8_t kSda = 1u << 5;
  static constexpr uint64_t kHalfBitNs = 5000;  // 100 kHz

  static constexpr uint32_t kPinFunction = 0x80003800u | 0xCC;  // south bridge 0xCC
  static constexpr uint32_t kModule0Pins = 1u << 1;

  // Takes the pins from the I2C controller: as plain GPIO pins they are ours to drive.
  OpenDrainI2c() {
    simpci_Poke(kPinFunction, 4, simpci_Peek(kPinFunction, 4) & ~kModule0Pins);
    io_outpb(kGpio3Data, 0x00);
    io_outpb(kGpio3Dir, 0x00);
  }
  // Both lines high.
  void start() {
    sda(false);
    scl(false);
  }
  // SCL low, SDA free.
  void repeated_start() {
    sda(true);
    scl(true);
    start();
  }
  // SCL low.
  void stop() {
    sda(false);
    scl(true);
    sda(true);
  }
  // SCL low. Eight bits MSB first, then the ninth clock with SDA as the receiver holds
  // it (low = ACK); both ends are played here, so the wires look the same either way.
  void byte(uint8_t value, bool ack) {
    for (int bit = 7; bit >= 0; --bit) clock_bit(((value >> bit) & 1) != 0);
    clock_bit(!ack);
  }

 private:
  void clock_bit(bool level) {
    sda(level);
    scl(true);
    scl(false);
  }
  void scl(bool high) { line(kScl, high); }
  void sda(bool high) { line(kSda, high); }
  // Each step waits half a bit, then moves the line.
  void line(uint8_t mask, bool high) {
    simtime_Advance(kHalfBitNs);
    dir_ = static_cast<uint8_t>(high ? dir_ & ~mask : dir_ | mask);
    io_outpb(kGpio3Dir, dir_);
  }
  uint8_t dir_ = 0;
};

TEST_F(VcdTraceTest, HandDrivenI2cDecodesWithSigrok) {
  TARNIX_REQUIRE_SIGROK();
  ASSERT_TRUE(simtrace_Add("gpio3.4", "scl"));
  ASSERT_TRUE(simtrace_Add("gpio3.5", "sda"));
  const std::string path = trace_path("hand_i2c.vcd");
  ASSERT_TRUE(simtrace_Start(path.c_str()));

  OpenDrainI2c bus;
  bus.start();
  bus.byte(0x70 << 1, true);
  bus.byte(0x02, true);
  bus.repeated_start();
  bus.byte(0x70 << 1 | 1, true);
  bus.byte(0x5A, true);
  bus.byte(0xA5, false);
  // The trace ends at the instant SDA rises: only the final timestamp shows the stop.
  bus.stop();
  simtrace_Stop();

  auto run = tarnix::test::sigrok_decode(
      path, "i2c:scl=scl:sda=sda",
      "i2c=start:repeat-start:stop:ack:nack:address-read:address-write:data-read:data-write");
  ASSERT_EQ(run.status, 0) << run.text();
  // The decoder names the R/W bit ("Write", "Read") before the address it belongs to.
  const std::vector<std::string> expected{"Start",         "Write",          "Address write: 70",
                                          "ACK",           "Data write: 02", "ACK",
                                          "Start repeat",  "Read",           "Address read: 70",
                                          "ACK",           "Data read: 5A",  "ACK",
                                          "Data read: A5", "NACK",           "Stop"};
  EXPECT_EQ(tarnix::test::annotations_of(run, "i2c-1"), expected) << run.text();
}

}  // namespace

namespace {

// A coarser unit writes each change at the start of the unit it falls in, and keeps two
// changes of one wire apart by one unit.
TEST_F(VcdTraceTest, TimescaleSetsTheUnitOfTheFile) {
  for (uint64_t bad : {0ull, 2ull, 500ull, 1'000'000'000ull})
    EXPECT_FALSE(simtrace_SetTimescale(bad));
  ASSERT_TRUE(simtrace_SetTimescale(1000));
  ASSERT_TRUE(simtrace_Add("gpio3.0", "a"));
  const std::string path = trace_path("us.vcd");
  const uint64_t origin = simtime_Now();
  ASSERT_TRUE(simtrace_Start(path.c_str()));
  EXPECT_FALSE(simtrace_SetTimescale(1));  // not while running
  simtime_Advance(2400);
  simport_Poke(kGpio3Dir, 1, 0x01);  // low at 2.4 us: #2
  simtime_Advance(300);
  simport_Poke(kGpio3Dir, 1, 0x00);  // high at 2.7 us, the same unit: #3
  simtime_Advance(1'500'000);
  simtrace_Stop();  // at 1502.7 us
  std::string want = header(origin, {"a"});
  want.replace(want.find("1 ns $end\n$scope"), 4, "1 us");
  EXPECT_EQ(read_file(path), want + "#0\n1!\n#2\n0!\n#3\n1!\n#1502\n");
}

}  // namespace
