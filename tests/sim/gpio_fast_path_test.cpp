// SPDX-License-Identifier: MIT
// GPIO accesses take a short path while nothing else happens: the bus reads the data
// and direction registers itself, a byte write costs its time and goes straight to the
// port, and a write that moves one pin drives it without the loop over the port. With
// the port log on every access takes the whole path, so a scene run with the log on and
// off must look the same from outside: results, bus logs, every edge of every pin at its
// time, where time ends and what the idle skip left out. The rest pins down the cases
// the short paths must hand on: an event that falls due, a model that writes the port
// while it hears a pin, a listener that arrives between two writes.
#include <gtest/gtest.h>

#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "ad79x8.h"
#include "board_fixture.h"
#include "i2c.h"
#include "simi2c.h"
#include "simspi.h"
#include "spi.h"
#include "timed_logs.h"

namespace tarnix::test {
namespace {

using sim::Drive;
using sim::Time;
using sim::Wire;

constexpr uint8_t kRanger = 0x70;
constexpr uint16_t kData = 0x78;
constexpr uint16_t kDirection = 0x98;

// Every edge of every GPIO pin, with its time, in the order the pins heard them.
class EdgeRecorder {
 public:
  void watch(sim::Board& b) {
    for (unsigned p = 0; p < sim::Gpio::kPorts; ++p)
      for (unsigned bit = 0; bit < 8; ++bit) {
        Wire& w = b.gpio.pin(p, bit);
        w.subscribe([this, &b](const Wire& pin, bool level) {
          out_ << b.clock.now() << ' ' << pin.name() << ' ' << level << '\n';
        });
      }
  }
  std::string text() const { return out_.str(); }

 private:
  std::ostringstream out_;
};

struct Outcome {
  std::string results;
  std::string edges;
  std::string i2c_log;
  std::string spi_log;
  Time end = 0;
  uint64_t skipped_rounds = 0;
};

struct Scene {
  const char* name;
  std::function<void(std::ostream&)> run;
};
void PrintTo(const Scene& s, std::ostream* os) {
  *os << s.name;
}

void note(std::ostream& out, const char* what, long long value) {
  out << what << '=' << value << " err=" << tarnix_GetErrCode() << '\n';
}

// `whole_path`: the port log is on, which sends every access the whole way.
Outcome play(const Scene& scene, bool whole_path) {
  simboard_Reset();
  err_SetMsg(0, "%s", "");
  tarnix_SetVTVer(100);
  sim::Board& b = sim::board();
  EdgeRecorder edges;
  edges.watch(b);
  b.ports.logging = whole_path;
  std::ostringstream results;
  scene.run(results);
  Outcome o;
  o.results = results.str();
  o.edges = edges.text();
  o.i2c_log = i2c_log_text();
  o.spi_log = spi_log_text();
  o.end = b.clock.now();
  o.skipped_rounds = b.clock.skipped_rounds();
  if (whole_path) {
    EXPECT_FALSE(b.ports.log.empty()) << "the log was meant to be on";
  }
  if (ad79x8_InUse()) ad79x8_Close();
  spi_CloseSW();
  i2c_CloseSW();
  return o;
}

const Scene kScenes[] = {
    {"software_i2c_reads_writes_and_a_missing_device",
     [](std::ostream& out) {
       simi2c_AttachSRF08(0, kRanger);
       simi2c_SetRangerDistance(0, kRanger, 1230);
       note(out, "init", i2c_InitSW(1, 0));
       for (int n = 0; n < 3; ++n) {
         uint8_t buf[2] = {};
         note(out, "read", i2c_SensorRead(kRanger, 2, buf, 2));
         note(out, "cm", buf[0] << 8 | buf[1]);
       }
       const uint8_t command[] = {0, 0x51};
       note(out, "send", i2c_Send(kRanger, command, 2));
       uint8_t buf[1] = {};
       note(out, "missing", i2c_SensorRead(0x22, 0, buf, 1));
     }},
    {"software_spi_converter_single_and_batch",
     [](std::ostream& out) {
       simspi_AttachADC(7928);
       note(out, "init", spi_InitSW(4, 0));
       note(out, "adc", ad79x8_Initialize(3, ADC_RANGE_2REFIN, ADC_CODING_BINARY));
       for (int n = 0; n < 3; ++n)
         note(out, "ch3", ad7928_ReadChannel(3, ADC_RANGE_2REFIN, ADC_CODING_BINARY));
       ad79x8_Close();
       note(out, "batch", ad79x8_InitializeMCH(0xF0, ADC_RANGE_2REFIN, ADC_CODING_BINARY));
       for (int n = 0; n < 2; ++n) note(out, "read", ad7928_Read());
     }},
    {"polling_a_pin_that_an_event_pulls_low",
     [](std::ostream& out) {
       // Another party pulls gpio2.3 low 3 ms from now and lets go 2 ms later; the loop
       // reads the pin, its direction register and the clock, so the skip leaves rounds
       // out and must end them where the level changes.
       sim::Board& b = sim::board();
       Wire& pin = b.gpio.pin(2, 3);
       int other = pin.add_driver();
       Time at = b.clock.now() + 3 * sim::kMs;
       b.clock.schedule(at, [&pin, other] { pin.drive(other, Drive::Low); });
       b.clock.schedule(at + 2 * sim::kMs, [&pin, other] { pin.drive(other, Drive::Z); });
       io_outpb(kDirection + 2, 0x01);  // pin 0 out, pin 3 an input
       for (int edge = 0; edge < 2; ++edge) {
         uint8_t was = io_inpb(kData + 2) & 0x08;
         uint32_t t0 = timer_nowtime();
         int polls = 0;
         while ((io_inpb(kData + 2) & 0x08) == was && timer_nowtime() - t0 < 10) {
           if (io_inpb(kDirection + 2) != 0x01) break;
           ++polls;
         }
         note(out, "level", io_inpb(kData + 2) & 0x08);
         note(out, "at", static_cast<long long>(simtime_Now()));
         note(out, "polled", polls > 0);
       }
     }},
};

class GpioFastPathScenes : public ::testing::TestWithParam<Scene> {};

TEST_P(GpioFastPathScenes, LookTheSameAsTheWholePath) {
  Outcome quick = play(GetParam(), false);
  Outcome whole = play(GetParam(), true);
  EXPECT_EQ(quick.results, whole.results);
  EXPECT_EQ(quick.edges, whole.edges);
  EXPECT_EQ(quick.i2c_log, whole.i2c_log);
  EXPECT_EQ(quick.spi_log, whole.spi_log);
  EXPECT_EQ(quick.end, whole.end);
  EXPECT_EQ(quick.skipped_rounds, whole.skipped_rounds);
  EXPECT_FALSE(quick.edges.empty());
}

std::string scene_name(const ::testing::TestParamInfo<Scene>& scene) {
  return scene.param.name;
}
INSTANTIATE_TEST_SUITE_P(Scenes, GpioFastPathScenes, ::testing::ValuesIn(kScenes), scene_name);

TEST(GpioFastPathSkip, APolledPinIsSkippedAcrossAndSeenLowAtTheEventsInstant) {
  // The polling scene is only worth comparing if the skip did leave rounds out, and the
  // loop must see the change in the first poll after the event, as it would polling.
  Outcome o = play(kScenes[2], false);
  EXPECT_GT(o.skipped_rounds, 100u);
  EXPECT_NE(o.results.find("level=0 "), std::string::npos) << o.results;
  EXPECT_NE(o.results.find("level=8 "), std::string::npos) << o.results;
}

class GpioFastPath : public BoardTest {};

TEST_F(GpioFastPath, AReadAfterAnEventFallsDueSeesWhatTheEventDid) {
  // The event falls due inside the read's own access time: it fires before the pin is
  // sampled, and the read hands the next event's time on as its hold.
  Wire& pin = board().gpio.pin(1, 6);
  int other = pin.add_driver();
  Time start = board().clock.now();
  board().clock.schedule(start + 100, [&] { pin.drive(other, Drive::Low); });
  EXPECT_EQ(io_inpb(kData + 1) & 0x40, 0);
  EXPECT_EQ(board().clock.now(), start + board().clock.port_cost);
  board().clock.schedule(board().clock.now() + 1, [&] { pin.drive(other, Drive::Z); });
  EXPECT_EQ(io_inpb(kData + 1) & 0x40, 0x40);
}

TEST_F(GpioFastPath, RegistersReadTheSameOnTheShortPathAndThroughThePort) {
  // Outputs, inputs, a pin held low by another driver, a pin a peripheral owns: every
  // data and direction register reads the same as the device's own answer (peek).
  io_outpb(kDirection + 0, 0xF0);
  io_outpb(kData + 0, 0x5A);
  io_outpb(kDirection + 4, 0x0F);
  io_outpb(kData + 4, 0x03);
  Wire& held = board().gpio.pin(4, 0);
  held.drive(held.add_driver(), Drive::Low);
  board().gpio.set_peripheral(0, 6, true);
  const uint16_t kPorts[] = {kData + 0, kData + 1, kData + 4, kDirection + 0, kDirection + 4};
  for (uint16_t port : kPorts) {
    SCOPED_TRACE(port);
    EXPECT_EQ(io_inpb(port), board().ports.peek(port, 1));
  }
  EXPECT_EQ(io_inpb(kData + 0), 0x5F);  // pins 4, 5, 7 driven 1, 0, 0; 6 released
  EXPECT_EQ(io_inpb(kData + 4), 0xF2);  // pin 0 held low under a driven 1
  EXPECT_EQ(io_inpb(kDirection + 4), 0x0F);
  // A double-word read spans four ports and goes the whole way: it agrees too.
  EXPECT_EQ(io_inpdw(kData), board().ports.peek(kData, 4));
}

TEST_F(GpioFastPath, AModelWritingThePortWhileItHearsAPinIsFollowed) {
  // One write moves pins 0 and 1 of port 0 low. Pin 0's listener writes the data
  // register back to all ones before pin 1 is driven: pin 1 must then stay high and
  // never change, and pin 0 goes back up inside the same instant.
  io_outpb(kData + 0, 0xFF);
  io_outpb(kDirection + 0, 0x03);
  std::vector<std::pair<std::string, bool>> heard;
  for (unsigned bit : {0u, 1u}) {
    board().gpio.pin(0, bit).subscribe(
        [&heard](const Wire& w, bool level) { heard.emplace_back(w.name(), level); });
  }
  bool once = false;
  board().gpio.pin(0, 0).subscribe([&once](const Wire&, bool level) {
    if (!level && !once) {
      once = true;
      io_outpb(kData + 0, 0xFF);
    }
  });
  io_outpb(kData + 0, 0xFC);
  using Heard = std::vector<std::pair<std::string, bool>>;
  EXPECT_EQ(heard, (Heard{{"gpio0.0", false}, {"gpio0.0", true}}));
  EXPECT_EQ(io_inpb(kData + 0) & 0x03, 0x03);
  EXPECT_EQ(board().gpio.data_latch(0), 0xFF);
}

TEST_F(GpioFastPath, ANestedWriteOnAOnePinChangeMovesItsOwnPins) {
  // A single pin moves (the quick form); its listener moves two others of the same port
  // from inside: all three move, the nested ones lowest first, and nothing is driven
  // twice.
  io_outpb(kDirection + 2, 0x07);
  io_outpb(kData + 2, 0x07);
  std::vector<std::string> heard;
  for (unsigned bit = 0; bit < 3; ++bit)
    board().gpio.pin(2, bit).subscribe(
        [&heard](const Wire& w, bool level) { heard.push_back(w.name() + (level ? "+" : "-")); });
  board().gpio.pin(2, 2).subscribe([](const Wire&, bool level) {
    if (!level) io_outpb(kData + 2, 0x00);
  });
  io_outpb(kData + 2, 0x03);
  EXPECT_EQ(heard, (std::vector<std::string>{"gpio2.2-", "gpio2.0-", "gpio2.1-"}));
  EXPECT_EQ(io_inpb(kData + 2) & 0x07, 0);
  // What the port drives now is what the last write asked for: the next write moves
  // exactly the pins it changes.
  heard.clear();
  io_outpb(kData + 2, 0x03);
  EXPECT_EQ(heard, (std::vector<std::string>{"gpio2.0+", "gpio2.1+"}));
  EXPECT_EQ(io_inpb(kData + 2) & 0x07, 0x03);
}

TEST_F(GpioFastPath, AListenerThatArrivesBetweenWritesHearsEveryLaterEdgeAtItsTime) {
  // Pins toggled through the short path; a listener and an observer subscribe midway.
  // From then on they hear exactly what one subscribed from the start hears.
  io_outpb(kDirection + 1, 0xFF);
  Wire& pin = board().gpio.pin(1, 2);
  std::vector<std::pair<Time, bool>> all, late, observed;
  pin.subscribe([&](const Wire&, bool level) { all.emplace_back(board().clock.now(), level); });
  Time joined = 0;
  for (int n = 0; n < 40; ++n) {
    if (n == 17) {
      joined = board().clock.now();
      pin.subscribe(
          [&](const Wire&, bool level) { late.emplace_back(board().clock.now(), level); });
      pin.observe(
          [&](const Wire&, bool level) { observed.emplace_back(board().clock.now(), level); });
      EXPECT_EQ(pin.level(), (io_inpb(kData + 1) & 0x04) != 0);
    }
    io_outpb(kData + 1, static_cast<uint8_t>(n % 3 == 0 ? 0x04 : 0x00));
    io_outpb(kData + 1, static_cast<uint8_t>(n * 37));
  }
  std::vector<std::pair<Time, bool>> tail;
  for (auto& e : all)
    if (e.first >= joined) tail.push_back(e);
  EXPECT_GT(tail.size(), 5u);
  EXPECT_EQ(late, tail);
  EXPECT_EQ(observed, tail);
  EXPECT_EQ(pin.changed_at(), all.back().first);
}

TEST(GpioWire, LevelFollowsEveryMixOfDrivers) {
  // The counts of low and high drivers against every state of three drivers.
  sim::Clock c;
  for (bool pullup : {false, true}) {
    Wire w(c, "w", pullup);
    int d[3] = {w.add_driver(), w.add_driver(), w.add_driver()};
    const Drive kAll[] = {Drive::Z, Drive::Low, Drive::High};
    for (Drive a : kAll)
      for (Drive b : kAll)
        for (Drive e : kAll) {
          w.drive(d[0], a);
          w.drive(d[1], b);
          w.drive_own(d[2], e);
          bool any_low = a == Drive::Low || b == Drive::Low || e == Drive::Low;
          bool any_high = a == Drive::High || b == Drive::High || e == Drive::High;
          bool want = any_low ? false : (any_high ? true : pullup);
          SCOPED_TRACE(testing::Message() << pullup << int(a) << int(b) << int(e));
          EXPECT_EQ(w.level(), want);
          bool others_low = a == Drive::Low || b == Drive::Low;
          bool others_high = a == Drive::High || b == Drive::High;
          EXPECT_EQ(w.level_without(d[2]), others_low ? false : (others_high ? true : pullup));
        }
  }
}

TEST_F(GpioFastPath, ATimeStampReadFiresAnEventThatFallsDueInsideIt) {
  bool fired = false;
  Time at = board().clock.now() + board().clock.clock_read_cost - 1;
  board().clock.schedule(at, [&] { fired = true; });
  board().clock.read_tsc(board().cpu_mhz());
  EXPECT_TRUE(fired);
  EXPECT_EQ(board().clock.now(), at + 1);
}

}  // namespace
}  // namespace tarnix::test
