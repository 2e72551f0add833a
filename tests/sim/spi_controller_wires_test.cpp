// SPDX-License-Identifier: MIT
// The SPI controller's clock and data wires ("spi.sclk", "spi.mosi", "spi.miso"): while
// watched, every byte the controller shifts plays on them edge by edge, the clock idling
// high and the converter's bits on MISO before each falling edge; unwatched they stay
// still and book nothing; a watcher arriving mid-byte finds them where the byte has them.
// And sigrok-cli's spi decoder, run on a trace of a converter read through the
// controller, sees the frames the converter logged.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "ad79x8.h"
#include "board_fixture.h"
#include "files.h"
#include "sigrok.h"
#include "simspi.h"
#include "simtrace.h"
#include "spi.h"
#include "spi_bus.h"
#include "spi_controller.h"

namespace tarnix::test {
namespace {

constexpr uint16_t kPowerOnBase = 0xFC00;
constexpr uint16_t kInput = 9, kControl = 10, kStatus = 11, kCs = 12;
constexpr uint8_t kReady = 0x20, kEmpty = 0x10;
constexpr unsigned kChannel = 5;
constexpr double kVolts = 1.6;
constexpr sim::Time kDoutDelay = sim::SpiBus::kDoutDelay;

struct Change {
  sim::Time at;
  char wire;  // 'c' clock, 'o' MOSI, 'i' MISO
  bool level;
};

class SpiControllerWiresTest : public BoardTest {
 protected:
  void SetUp() override {
    BoardTest::SetUp();
    ASSERT_TRUE(simspi_AttachADC(7928));
    ASSERT_TRUE(simspi_SetInput(static_cast<int>(kChannel), kVolts));
  }
  void TearDown() override {
    for (auto [wire, token] : tokens_) wire->unsubscribe(token);
    tokens_.clear();
    simtrace_Stop();
    spi_Close();
    BoardTest::TearDown();
  }
  uint8_t in(uint16_t reg) {
    return static_cast<uint8_t>(board().ports.read(kPowerOnBase + reg, 1));
  }
  void out(uint16_t reg, uint8_t v) {
    board().ports.write(static_cast<uint16_t>(kPowerOnBase + reg), 1, v);
  }
  sim::Wire& wire(const char* name) {
    sim::Wire* w = board().wire(name);
    EXPECT_NE(w, nullptr) << name;
    return *w;
  }
  void listen() {
    for (auto [name, tag] : {std::pair{"spi.sclk", 'c'}, {"spi.mosi", 'o'}, {"spi.miso", 'i'}}) {
      sim::Wire& w = wire(name);
      tokens_.emplace_back(&w, w.subscribe([this, tag](const sim::Wire& x, bool level) {
        changes_.push_back({x.clock().now(), tag, level});
      }));
    }
  }
  // One byte received through the input register, `sent` shifted out meanwhile.
  uint8_t receive(uint8_t sent) {
    out(kInput, sent);
    for (int i = 0; i < 10000 && (in(kStatus)&kReady) == 0; ++i) {
    }
    EXPECT_NE(in(kStatus)&kReady, 0);
    return in(kInput);
  }
  sim::Time byte_time() { return board().find<sim::SpiController>()->byte_time(); }

  // The levels of the three wires at each falling edge of the clock, from the changes
  // heard, starting from the levels given.
  struct Sample {
    sim::Time at;
    bool mosi, miso;
  };
  std::vector<Sample> falls(bool mosi, bool miso) const {
    std::vector<Sample> out;
    for (const Change& c : changes_) {
      if (c.wire == 'o') mosi = c.level;
      if (c.wire == 'i') miso = c.level;
      if (c.wire == 'c' && !c.level) out.push_back({c.at, mosi, miso});
    }
    return out;
  }
  static unsigned word(const std::vector<Sample>& s, bool Sample::*line, std::size_t from,
                       std::size_t n) {
    unsigned w = 0;
    for (std::size_t i = from; i < from + n; ++i) w = w << 1 | (s[i].*line ? 1u : 0u);
    return w;
  }

  std::vector<std::pair<sim::Wire*, int>> tokens_;
  std::vector<Change> changes_;
};

TEST_F(SpiControllerWiresTest, AWatchedFrameShowsEveryEdgeAtItsTime) {
  listen();
  out(kControl, 0x1F);  // divisor code 15
  const sim::Time bt = byte_time();
  ASSERT_GE(bt / 16, kDoutDelay) << "this case wants DOUT to move within the half period";
  out(kCs, 0);
  const sim::Time cs_fall = board().clock.now();
  std::vector<sim::Time> starts;
  starts.push_back(board().clock.now() + board().clock.port_cost);
  const uint8_t hi = receive(0x80 | 0x03 | kChannel << 2);  // WRITE, PM normal, ADD
  starts.push_back(board().clock.now() + board().clock.port_cost);
  const uint8_t lo = receive(0x30);  // RANGE 0..REFIN, straight binary
  out(kCs, 1);

  ASSERT_EQ(simspi_LogCount(), 1u);
  SIM_SpiFrame f{};
  ASSERT_TRUE(simspi_LogGet(0, &f));
  EXPECT_EQ(f.din, 0x8000 | 0x0300 | kChannel << 10 | 0x30);
  EXPECT_EQ(f.dout, hi << 8 | lo);

  // Time order, as a trace writer needs it.
  for (std::size_t i = 1; i < changes_.size(); ++i)
    ASSERT_LE(changes_[i - 1].at, changes_[i].at) << "change " << i;
  // The clock starts high (its idle level) and ends high; MOSI starts low.
  auto s = falls(false, true);
  ASSERT_EQ(s.size(), 16u);
  EXPECT_EQ(word(s, &Sample::mosi, 0, 16), f.din);
  EXPECT_EQ(word(s, &Sample::miso, 0, 8), hi);
  EXPECT_EQ(word(s, &Sample::miso, 8, 8), lo);
  EXPECT_TRUE(wire("spi.sclk").level());
  for (std::size_t i = 0; i < 16; ++i) {
    SCOPED_TRACE(i);
    const sim::Time start = starts[i / 8];
    const sim::Time half = 2 * (i % 8) + 1;
    EXPECT_EQ(s[i].at, start + half * bt / 16);
  }
  // The converter puts out its leading 0 kDoutDelay after chip select falls, and moves
  // DOUT on kDoutDelay after each falling edge, never at the edge.
  std::vector<Change> miso_changes;
  for (const Change& c : changes_)
    if (c.wire == 'i') miso_changes.push_back(c);
  ASSERT_FALSE(miso_changes.empty());
  EXPECT_EQ(miso_changes[0].at, cs_fall + kDoutDelay);
  EXPECT_FALSE(miso_changes[0].level);
  for (std::size_t i = 1; i < miso_changes.size(); ++i) {
    bool after_a_fall = false;
    for (const Sample& fall : s) after_a_fall |= miso_changes[i].at == fall.at + kDoutDelay;
    EXPECT_TRUE(after_a_fall) << "MISO change at " << miso_changes[i].at;
  }
}

TEST_F(SpiControllerWiresTest, UnwatchedWiresStayStillAndBookNothing) {
  out(kControl, 0x1F);
  out(kCs, 0);
  board().clock.advance(kDoutDelay + 1);  // the converter's first bit is out
  const std::size_t before = board().clock.pending_events();
  out(kInput, 0x83);
  EXPECT_EQ(board().clock.pending_events(), before) << "no edges, and the byte works out its end";
  for (int i = 0; i < 10000 && (in(kStatus)&kReady) == 0; ++i) {
  }
  in(kInput);
  out(kCs, 1);
  EXPECT_EQ(simspi_AbortedCount(), 1u);
  for (const char* name : {"spi.sclk", "spi.mosi", "spi.miso"}) {
    SCOPED_TRACE(name);
    EXPECT_EQ(wire(name).changed_at(), 0u);
  }

  // The contrast: watched, the same byte books its edges.
  listen();
  out(kCs, 0);
  board().clock.advance(kDoutDelay + 1);
  const std::size_t watched_before = board().clock.pending_events();
  out(kInput, 0x83);
  EXPECT_GT(board().clock.pending_events(), watched_before + 1);
}

TEST_F(SpiControllerWiresTest, AWatcherArrivingMidByteFindsTheWiresWhereTheByteHasThem) {
  out(kControl, 0x1F);
  const sim::Time bt = byte_time();
  out(kCs, 0);
  board().clock.advance(kDoutDelay + 1);
  const uint8_t sent = 0xB4;  // bits 1 0 1 1 0 1 0 0
  out(kInput, sent);
  const sim::Time start = board().clock.now();
  // Just after the third falling edge, before DOUT moves on and before the clock rises.
  board().clock.advance(5 * bt / 16 + 1 - (board().clock.now() - start));
  listen();
  EXPECT_FALSE(wire("spi.sclk").level());
  EXPECT_TRUE(wire("spi.mosi").level()) << "bit 2 of the byte";
  const bool third_bit_out = wire("spi.miso").level();
  for (int i = 0; i < 10000 && (in(kStatus)&kReady) == 0; ++i) {
  }
  const uint8_t got = in(kInput);
  auto s = falls(true, third_bit_out);
  ASSERT_EQ(s.size(), 5u) << "falling edges 3 to 7";
  EXPECT_EQ(word(s, &Sample::mosi, 0, 5), sent & 0x1Fu);
  EXPECT_EQ(word(s, &Sample::miso, 0, 5), got & 0x1Fu);
  EXPECT_EQ(third_bit_out, ((got >> 5) & 1) != 0);
  out(kCs, 1);
}

// sigrok prints words in hex without leading zeros; compare them as numbers.
std::vector<unsigned> words_of(const SigrokRun& run) {
  std::vector<unsigned> out;
  for (const auto& a : annotations_of(run, "spi-1"))
    out.push_back(static_cast<unsigned>(std::stoul(a, nullptr, 16)));
  return out;
}

// Hardware clock modes from slow to faster than DOUT's delay after the edge.
class SigrokControllerSpiTest : public SpiControllerWiresTest,
                                public ::testing::WithParamInterface<int> {};

TEST_P(SigrokControllerSpiTest, ConverterReadsDecodeAsTheConverterLoggedThem) {
  TARNIX_REQUIRE_SIGROK();
  ASSERT_TRUE(simtrace_Add("spi.cs", "cs"));
  ASSERT_TRUE(simtrace_Add("spi.sclk", "sclk"));
  ASSERT_TRUE(simtrace_Add("spi.mosi", "mosi"));
  ASSERT_TRUE(simtrace_Add("spi.miso", "miso"));
  const std::string path =
      temp_path("tarnix_sigrok_spi_controller_" + std::to_string(GetParam()) + ".vcd");
  ASSERT_TRUE(spi_Init(GetParam())) << tarnix_GetErrMsg();
  ASSERT_TRUE(simtrace_Start(path.c_str()));
  simspi_LogClear();
  const int expected = static_cast<int>(kVolts / 2.5 * 4096);  // 0 V to REFIN, binary
  EXPECT_EQ(ad7928_ReadChannel(kChannel, ADC_RANGE_REFIN, ADC_CODING_BINARY), expected);
  EXPECT_EQ(ad7928_ReadChannel(2, ADC_RANGE_2REFIN, ADC_CODING_BINARY), 0);
  simtrace_Stop();

  std::vector<unsigned> mosi, miso;
  for (std::size_t i = 0; i < simspi_LogCount(); ++i) {
    SIM_SpiFrame f{};
    ASSERT_TRUE(simspi_LogGet(i, &f));
    mosi.push_back(f.din);
    miso.push_back(f.dout);
  }
  ASSERT_GE(mosi.size(), 3u);
  EXPECT_EQ(miso.back() >> 12, 2u) << "the last frame answers for channel 2";
  const std::string decoder = "spi:clk=sclk:mosi=mosi:miso=miso:cs=cs:cpol=1:cpha=0:wordsize=16";
  auto run = sigrok_decode(path, decoder, "spi=mosi-data");
  ASSERT_EQ(run.status, 0) << run.text();
  EXPECT_EQ(words_of(run), mosi) << run.text();
  run = sigrok_decode(path, decoder, "spi=miso-data");
  ASSERT_EQ(run.status, 0) << run.text();
  EXPECT_EQ(words_of(run), miso) << run.text();
  std::remove(path.c_str());
}

INSTANTIATE_TEST_SUITE_P(ClockModes, SigrokControllerSpiTest,
                         ::testing::Values(SPI_CLK_10MHZ, SPI_CLK_50MHZ, SPI_CLK_150MHZ),
                         [](const ::testing::TestParamInfo<int>& p) {
                           return "mode" + std::to_string(p.param);
                         });

}  // namespace
}  // namespace tarnix::test
