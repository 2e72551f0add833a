// SPDX-License-Identifier: MIT
// The software SPI talking to the board's converter, read by an independent decoder:
// sigrok-cli's spi decoder runs on a VCD trace of the four SPI wires and must see the
// frames the converter model logged. And the clock modes whose timing the converter
// cannot follow give wrong frames.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "ad79x8.h"
#include "board_fixture.h"
#include "common.h"
#include "files.h"
#include "sigrok.h"
#include "simboard.h"
#include "simspi.h"
#include "simtrace.h"
#include "spi.h"

namespace {

constexpr int kConverter = 7918;
constexpr int kChannel = 3;
constexpr double kVolts = 1.875;  // three quarters of REFIN
constexpr int kRangeRefIn = 0;    // 0 V to REFIN
constexpr int kStraightBinary = 0;
// 10 bits, three quarters of full scale: not the 512 the converter gives for channel 0
// at power-on, so a read of the wrong channel shows.
constexpr int kExpected = 768;
constexpr uint16_t kControlWord = 0x8300 | kChannel << 10 | 0x20 | 0x10;
constexpr uint16_t kReadOnlyFrame = 0x0000;
constexpr unsigned kHalfPeriodUs = 1;
// Idles high and samples while the clock is high, just before taking it low.
constexpr int kConverterMode = 4;

std::vector<SIM_SpiFrame> converter_log() {
  std::vector<SIM_SpiFrame> log(simspi_LogCount());
  for (size_t i = 0; i < log.size(); ++i) EXPECT_TRUE(simspi_LogGet(i, &log[i]));
  return log;
}

// sigrok prints words in hex without leading zeros ("800"); compare them as numbers.
std::vector<unsigned> words_of(const tarnix::test::SigrokRun& run) {
  std::vector<unsigned> out;
  for (const auto& a : tarnix::test::annotations_of(run, "spi-1"))
    out.push_back(static_cast<unsigned>(std::stoul(a, nullptr, 16)));
  return out;
}

std::string hex4(uint16_t v) {
  char s[8];
  std::snprintf(s, sizeof s, "%04X", v);
  return s;
}

class SpiScene : public tarnix::test::BoardTest {
 protected:
  void SetUp() override {
    BoardTest::SetUp();
    ASSERT_TRUE(simspi_AttachADC(kConverter));
    ASSERT_TRUE(simspi_SetInput(kChannel, kVolts));
  }
  void TearDown() override {
    simtrace_Stop();
    spi_CloseSW();
    BoardTest::TearDown();
  }
  // Opens the software SPI in `mode` and reads the channel once, frames logged afresh.
  int read_channel(int mode) {
    EXPECT_TRUE(spi_InitSW(mode, kHalfPeriodUs)) << tarnix_GetErrMsg();
    simspi_LogClear();
    return ad7918_ReadChannel(kChannel, kRangeRefIn, kStraightBinary);
  }
};

using SigrokSpiTest = SpiScene;

TEST_F(SigrokSpiTest, ConverterReadInMode4DecodesAsTheConverterLoggedIt) {
  TARNIX_REQUIRE_SIGROK();
  ASSERT_TRUE(simtrace_Add("gpio3.0", "cs"));
  ASSERT_TRUE(simtrace_Add("gpio3.1", "sclk"));
  ASSERT_TRUE(simtrace_Add("gpio3.2", "mosi"));
  ASSERT_TRUE(simtrace_Add("gpio3.3", "miso"));
  const std::string path = tarnix::test::temp_path("tarnix_sigrok_spi.vcd");
  ASSERT_TRUE(spi_InitSW(kConverterMode, kHalfPeriodUs)) << tarnix_GetErrMsg();
  ASSERT_TRUE(simtrace_Start(path.c_str()));
  simspi_LogClear();
  EXPECT_EQ(ad7918_ReadChannel(kChannel, kRangeRefIn, kStraightBinary), kExpected);
  simtrace_Stop();

  // The converter got the control word, then the two read-only frames, and its last
  // answer carries the channel and the result.
  auto log = converter_log();
  ASSERT_EQ(log.size(), 3u);
  EXPECT_EQ(log[0].din, kControlWord);
  EXPECT_EQ(log[1].din, kReadOnlyFrame);
  EXPECT_EQ(log[2].din, kReadOnlyFrame);
  EXPECT_EQ(log[2].dout, kChannel << 12 | kExpected << 2);

  // Mode 4 on the wires: the clock idles high and the converter takes DIN on the
  // falling edge, the leading edge of each bit, which is sigrok's cpol=1, cpha=0.
  const std::string decoder = "spi:clk=sclk:mosi=mosi:miso=miso:cs=cs:cpol=1:cpha=0:wordsize=16";
  std::vector<unsigned> mosi, miso;
  for (const auto& f : log) {
    mosi.push_back(f.din);
    miso.push_back(f.dout);
  }
  auto run = tarnix::test::sigrok_decode(path, decoder, "spi=mosi-data");
  ASSERT_EQ(run.status, 0) << run.text();
  EXPECT_EQ(words_of(run), mosi) << run.text();
  run = tarnix::test::sigrok_decode(path, decoder, "spi=miso-data");
  ASSERT_EQ(run.status, 0) << run.text();
  EXPECT_EQ(words_of(run), miso) << run.text();
}

struct Misfit {
  int mode;
  bool din_ok;  // the converter still gets the control word
  const char* why;
};
// Named by its fields in test output: gtest would print the padding bytes otherwise.
void PrintTo(const Misfit& c, std::ostream* os) {
  *os << "mode " << c.mode;
}

class MisfitClockModeTest : public SpiScene, public ::testing::WithParamInterface<Misfit> {};

TEST_P(MisfitClockModeTest, ConverterGetsOrGivesWrongFrames) {
  const Misfit& m = GetParam();
  SCOPED_TRACE(m.why);
  const int value = read_channel(m.mode);
  auto log = converter_log();
  ASSERT_FALSE(log.empty()) << "the converter saw no frame at all";
  if (m.din_ok) {
    EXPECT_EQ(log[0].din, kControlWord);
  } else {
    EXPECT_NE(log[0].din, kControlWord);
  }
  EXPECT_NE(value, kExpected) << "din " << hex4(log[0].din);
}

INSTANTIATE_TEST_SUITE_P(
    Modes, MisfitClockModeTest,
    ::testing::Values(Misfit{0, false, "idles low; DIN moves at the falling edge"},
                      Misfit{5, false, "DIN moves at the falling edge"},
                      Misfit{6, false, "DIN moves at the falling edge"},
                      Misfit{7, true, "samples DOUT after the edge that moved it on"}),
    [](const ::testing::TestParamInfo<Misfit>& p) {
      return "mode" + std::to_string(p.param.mode);
    });

// The contrast that makes the test above mean something: the same read in mode 4.
TEST_F(SpiScene, Mode4ReadsTheInput) {
  EXPECT_EQ(read_channel(kConverterMode), kExpected);
  auto log = converter_log();
  ASSERT_FALSE(log.empty());
  EXPECT_EQ(log[0].din, kControlWord);
}

}  // namespace
