// SPDX-License-Identifier: MIT
// The converter on the software SPI pins of GPIO port 3, clocked by hand through the
// GPIO registers: DOUT timing after each edge, a frame in the clock mode that idles high
// and samples before the falling edge, and frames in modes that move DIN on the falling
// edge, which the converter reads wrong.
#include <gtest/gtest.h>

#include <cstdint>

#include "board_fixture.h"
#include "simspi.h"

namespace tarnix::test {
namespace {

constexpr uint16_t kData = 0x7B, kDir = 0x9B;
constexpr uint8_t kCs = 0x01, kSck = 0x02, kMosi = 0x04, kMiso = 0x08;

constexpr uint16_t kCtl = 0x8300, kRangeRefIn = 0x20, kStraight = 0x10;
constexpr uint16_t ch(unsigned c) {
  return static_cast<uint16_t>(c << 10);
}

class SpiWireTest : public BoardTest {
 protected:
  void SetUp() override {
    BoardTest::SetUp();
    ASSERT_TRUE(simspi_AttachADC(7908));
    for (int c = 0; c < 8; ++c) ASSERT_TRUE(simspi_SetInput(c, 0.2 * (c + 1)));
  }
  // Pins as the software SPI leaves them: CS high, clock at its idle level, outputs.
  void open(bool idle_high) {
    pins(static_cast<uint8_t>(kCs | (idle_high ? kSck : 0)));
    board().ports.write(kDir, 1, kCs | kSck | kMosi);
  }
  void pins(uint8_t v) { board().ports.write(kData, 1, v); }
  bool sample() { return (board().ports.read(kData, 1) & kMiso) != 0; }
  static uint8_t mosi(uint16_t word, int bit) { return (word >> bit) & 1 ? kMosi : 0; }

  // Clock mode 4: idle high; per bit: DIN with the clock high, sample, clock low.
  uint16_t frame_mode4(uint16_t din) {
    pins(kSck);  // CS falls with the clock high
    unsigned in = 0;
    for (int bit = 15; bit >= 0; --bit) {
      pins(kSck | mosi(din, bit));
      in = in << 1 | (sample() ? 1u : 0u);
      pins(mosi(din, bit));
    }
    pins(kCs | kSck);
    return static_cast<uint16_t>(in);
  }
  // Clock mode 5: idle high; per bit: clock low with the new DIN, sample, clock high.
  uint16_t frame_mode5(uint16_t din) {
    pins(kSck);
    unsigned in = 0;
    for (int bit = 15; bit >= 0; --bit) {
      pins(mosi(din, bit));
      in = in << 1 | (sample() ? 1u : 0u);
      pins(kSck | mosi(din, bit));
    }
    pins(kCs | kSck);
    return static_cast<uint16_t>(in);
  }
  // Clock mode 0: idle low; per bit: DIN with the clock low, sample, clock high.
  uint16_t frame_mode0(uint16_t din) {
    pins(0);
    unsigned in = 0;
    for (int bit = 15; bit >= 0; --bit) {
      pins(mosi(din, bit));
      in = in << 1 | (sample() ? 1u : 0u);
      pins(kSck | mosi(din, bit));
    }
    pins(kCs);
    return static_cast<uint16_t>(in);
  }
  bool miso() { return board().gpio.pin(3, 3).level(); }
};

TEST_F(SpiWireTest, DoutChangesTensOfNanosecondsAfterEachEdgeAndFloatsAfterTheLast) {
  open(true);
  auto& clock = board().clock;
  // DOUT is valid a few tens of nanoseconds after its edge: not yet after 10 ns, surely
  // after 100 ns (a port access takes 250).
  const sim::Time early = 10, late = 100;
  board().ports.poke(kData, 1, kSck);  // CS falls
  EXPECT_TRUE(miso()) << "the leading 0 is not out at the same instant";
  clock.advance(early);
  EXPECT_TRUE(miso());
  clock.advance(late - early);
  EXPECT_FALSE(miso());
  // Power-on state: channel 0, two's complement: 0.2 V of 5 V is 10 - 128 = 0x8A, so
  // after the leading 0 come channel bits 000, then 1000 1010, then 0000.
  const bool expected[] = {0, 0, 0, 1, 0, 0, 0, 1, 0, 1, 0, 0, 0, 0, 0};
  bool before = false;
  for (bool bit : expected) {
    board().ports.poke(kData, 1, kSck);
    board().ports.poke(kData, 1, 0);  // falling edge
    EXPECT_EQ(miso(), before) << "old bit held at the edge";
    clock.advance(early);
    EXPECT_EQ(miso(), before);
    clock.advance(late - early);
    EXPECT_EQ(miso(), bit);
    before = bit;
  }
  board().ports.poke(kData, 1, kSck);
  board().ports.poke(kData, 1, 0);  // 16th falling edge
  clock.advance(late);
  EXPECT_TRUE(miso()) << "DOUT floats, the pull-up wins";
  board().ports.poke(kData, 1, kCs | kSck);
  EXPECT_EQ(simspi_LogCount(), 1u);
}

TEST_F(SpiWireTest, ModeFourFrameTalksToTheConverter) {
  open(true);
  const uint16_t select3 = kCtl | ch(3) | kRangeRefIn | kStraight;
  frame_mode4(select3);
  // Channel 3: 0.8 V of 2.5 V in 8 bits is 81 (0x51), four trailing 0s.
  EXPECT_EQ(frame_mode4(0), 0x3510);
  ASSERT_EQ(simspi_LogCount(), 2u);
  SIM_SpiFrame f;
  ASSERT_TRUE(simspi_LogGet(0, &f));
  EXPECT_EQ(f.din, select3);
  ASSERT_TRUE(simspi_LogGet(1, &f));
  EXPECT_EQ(f.din, 0u);
  EXPECT_EQ(f.dout, 0x3510);
  EXPECT_EQ(simspi_LogSelects(1), unsigned{SIMSPI_SELECT_SOFTWARE});
  EXPECT_EQ(simspi_AbortedCount(), 0u);
}

TEST_F(SpiWireTest, DinMovedAtTheFallingEdgeLatchesTheBitBefore) {
  open(true);
  const uint16_t select3 = kCtl | ch(3) | kRangeRefIn | kStraight;
  uint16_t got = frame_mode5(select3);
  ASSERT_EQ(simspi_LogCount(), 1u);
  SIM_SpiFrame f;
  ASSERT_TRUE(simspi_LogGet(0, &f));
  // Each edge took the DIN of the bit before (the first edge the idle 0): WRITE is lost.
  EXPECT_EQ(f.din, select3 >> 1);
  // Sampling after the edge reads one bit late; the last sample sees DOUT floating.
  EXPECT_EQ(got, static_cast<uint16_t>(f.dout << 1 | 1));
  // The control register never changed: channel 0 again, not 3.
  frame_mode4(0);
  ASSERT_TRUE(simspi_LogGet(1, &f));
  EXPECT_EQ(f.dout >> 12, 0u);
}

TEST_F(SpiWireTest, IdleLowClockMovingDinAtTheFallingEdgeLosesTheLastEdge) {
  open(false);
  frame_mode0(kCtl | ch(3) | kRangeRefIn | kStraight);
  EXPECT_EQ(simspi_LogCount(), 0u);
  EXPECT_EQ(simspi_AbortedCount(), 1u) << "15 falling edges: the converter drops the frame";
  // Back in a good mode, the converter still converts channel 0.
  pins(kCs | kSck);
  frame_mode4(0);
  SIM_SpiFrame f;
  ASSERT_TRUE(simspi_LogGet(0, &f));
  EXPECT_EQ(f.dout >> 12, 0u);
}

}  // namespace
}  // namespace tarnix::test
