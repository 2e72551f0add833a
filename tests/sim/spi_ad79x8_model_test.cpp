// SPDX-License-Identifier: MIT
// The AD79x8 converter models, framed and clocked through the SPI controller's
// registers: the one-frame pipeline, range and coding, the sequencer and shadow
// register, power-down, aborted frames and the board-110 select wiring.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <functional>
#include <vector>

#include "ad79x8_model.h"
#include "board_fixture.h"
#include "simspi.h"

namespace tarnix::test {
namespace {

constexpr uint16_t kBase = 0xFC00;
constexpr uint16_t kInput = kBase + 9, kControl = kBase + 10, kStatus = kBase + 11,
                   kCs = kBase + 12;
constexpr uint8_t kReady = 0x20;
constexpr uint16_t kGpio2Data = 0x7A, kGpio2Dir = 0x9A;
constexpr uint8_t kGpio2Bit5 = 0x20;

// Control words: WRITE and normal power, plus channel, RANGE (0..REFIN), CODING
// (straight binary), SEQ and SHADOW.
constexpr uint16_t kCtl = 0x8300;
constexpr uint16_t kRangeRefIn = 0x20, kStraight = 0x10, kSeq = 0x4000, kShadow = 0x80;
constexpr uint16_t ch(unsigned c) {
  return static_cast<uint16_t>(c << 10);
}

class Ad79x8ModelTest : public BoardTest {
 protected:
  void SetUp() override {
    BoardTest::SetUp();
    out(kControl, 0x11);  // FIFO on, fastest divisor
    for (int c = 0; c < 8; ++c) ASSERT_TRUE(simspi_SetInput(c, 0.25 + 0.5 * c));
  }
  void out(uint16_t port, uint8_t v) { board().ports.write(port, 1, v); }
  uint8_t in(uint16_t port) { return static_cast<uint8_t>(board().ports.read(port, 1)); }
  uint8_t receive(uint8_t sent) {
    out(kInput, sent);
    for (int i = 0; i < 1000 && !(in(kStatus)&kReady); ++i) {
    }
    return in(kInput);
  }
  // One 16-bit frame, both bytes as receptions: DIN carries `din`, the result is DOUT.
  uint16_t frame(uint16_t din) {
    out(kCs, 0);
    unsigned hi = receive(static_cast<uint8_t>(din >> 8));
    unsigned lo = receive(static_cast<uint8_t>(din));
    out(kCs, 1);
    return static_cast<uint16_t>(hi << 8 | lo);
  }
  std::vector<unsigned> channels_of(unsigned frames) {
    std::vector<unsigned> seen;
    for (unsigned i = 0; i < frames; ++i) seen.push_back(frame(0) >> 12);
    return seen;
  }
};

TEST_F(Ad79x8ModelTest, FrameCarriesTheChannelChosenByThePreviousFrame) {
  ASSERT_TRUE(simspi_AttachADC(7928));
  // Power-on: channel 0, 0..5 V, two's complement. 0.25 V = code 204 - 2048.
  EXPECT_EQ(frame(kCtl | ch(3) | kStraight), 0x0800 | 204);
  // Channel 3 (1.75 V of 5 V: 1433) in straight binary, tagged with its channel.
  EXPECT_EQ(frame(0), 0x3000 | 1433);
  EXPECT_EQ(frame(kCtl | ch(5) | kStraight), 0x3000 | 1433);
  EXPECT_EQ(frame(0), 0x5000 | 2252);  // 2.75 V
  EXPECT_EQ(simspi_LogCount(), 4u);
  SIM_SpiFrame f;
  ASSERT_TRUE(simspi_LogGet(2, &f));
  EXPECT_EQ(f.din, kCtl | ch(5) | kStraight);
  EXPECT_EQ(f.dout, 0x3000 | 1433);
  EXPECT_FALSE(simspi_LogGet(4, &f));
  EXPECT_FALSE(simspi_LogGet(0, nullptr));
}

TEST_F(Ad79x8ModelTest, RangeAndCodingShapeTheResultField) {
  struct Case {
    int model;
    uint16_t bits;  // RANGE and CODING of the control word
    double volts;
    uint16_t expected;  // frame of channel 2
  } cases[] = {
      {7928, kRangeRefIn | kStraight, 1.0, 0x2666},  // 1638 of 4096 in 2.5 V
      {7928, kRangeRefIn, 1.0, 0x2E66},              // 1638 - 2048, 12-bit two's complement
      {7928, kRangeRefIn, 1.25, 0x2000},             // mid-scale is 0
      {7928, kStraight, 5.0, 0x2FFF},                // full scale of 0..5 V clamps
      {7918, kStraight, 3.0, 0x2998},                // 614 of 1024, two low bits 0
      {7918, 0, 3.0, 0x2198},                        // 614 - 512 = 102
      {7908, kRangeRefIn | kStraight, 2.6, 0x2FF0},  // above REFIN clamps to 255
      {7908, kRangeRefIn, -0.5, 0x2800},             // below 0: code 0, i.e. -128
      {7908, kStraight, 2.5, 0x2800},                // 128 of 256 in 5 V
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c.model << " " << c.volts << " V, bits " << c.bits);
    ASSERT_TRUE(simspi_AttachADC(c.model));
    ASSERT_TRUE(simspi_SetInput(2, c.volts));
    frame(kCtl | ch(2) | c.bits);
    EXPECT_EQ(frame(0), c.expected);
  }
}

TEST_F(Ad79x8ModelTest, ResultScalesWithRefIn) {
  ASSERT_TRUE(simspi_AttachADC(7928));
  ASSERT_TRUE(simspi_SetInput(1, 1.0));
  simspi_SetRefIn(2.0);
  frame(kCtl | ch(1) | kRangeRefIn | kStraight);
  EXPECT_EQ(frame(0), 0x1800);  // half of 2.0 V
  simspi_SetRefIn(4.0);
  EXPECT_EQ(frame(0), 0x1400);  // a quarter of 4.0 V, sampled as the frame begins
}

TEST_F(Ad79x8ModelTest, ShadowRegisterRunsSequenceOneThenSequenceTwo) {
  struct Case {
    uint16_t shadow;
    std::vector<unsigned> order;  // channels of the frames after the shadow load
  } cases[] = {
      {0xC300, {0, 1, 6, 7, 0, 1}},  // VIN0, VIN1, VIN6, VIN7 in sequence one
      {0x4081, {1, 0, 7, 1, 0}},     // VIN1 in sequence one; VIN0, VIN7 in sequence two
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.shadow);
    ASSERT_TRUE(simspi_AttachADC(7918));
    frame(kCtl | kShadow | kStraight | ch(4));  // announces the shadow word
    EXPECT_EQ(frame(c.shadow) >> 12, 4u) << "the load frame converts the ADD channel";
    EXPECT_EQ(channels_of(static_cast<unsigned>(c.order.size())), c.order);
  }
}

TEST_F(Ad79x8ModelTest, SequenceContinuesWithNewCodingAndStopsOnAPlainWrite) {
  ASSERT_TRUE(simspi_AttachADC(7928));
  frame(kCtl | kShadow | kStraight);
  frame(0xC300);
  EXPECT_EQ(channels_of(2), (std::vector<unsigned>{0, 1}));
  // SEQ alone: the sequence goes on (this frame converts channel 6), new range and coding.
  EXPECT_EQ(frame(kCtl | kSeq | kRangeRefIn) >> 12, 6u);
  uint16_t f = frame(0);
  EXPECT_EQ(f >> 12, 7u);
  EXPECT_EQ(f & 0xFFF, 0x7FF) << "3.75 V clamps at the top of 0..2.5 V: +2047";
  EXPECT_EQ(frame(kCtl | ch(4) | kStraight) >> 12, 0u);
  EXPECT_EQ(channels_of(3), (std::vector<unsigned>{4, 4, 4}));
}

TEST_F(Ad79x8ModelTest, SeqAndShadowTogetherConvertChannelsZeroToAdd) {
  ASSERT_TRUE(simspi_AttachADC(7908));
  frame(kCtl | kSeq | kShadow | ch(2) | kStraight);
  EXPECT_EQ(channels_of(5), (std::vector<unsigned>{0, 1, 2, 0, 1}));
}

TEST_F(Ad79x8ModelTest, FullShutdownNeedsADummyFrameToPowerUp) {
  ASSERT_TRUE(simspi_AttachADC(7918));
  frame(kCtl | ch(3) | kStraight);
  EXPECT_NE(frame(0x8220), 0u);  // still converting: shutdown starts after this frame
  EXPECT_EQ(frame(0), 0u);
  EXPECT_EQ(frame(0), 0u) << "a frame without WRITE does not wake the part";
  EXPECT_EQ(frame(kCtl | ch(3) | kStraight), 0u) << "the dummy conversion";
  EXPECT_EQ(frame(0), 0x3000 | (358 << 2));  // 1.75 V of 5 V, 10 bits
  // The automatic power modes convert every frame.
  for (uint16_t pm : {uint16_t{0x0100}, uint16_t{0x0000}}) {
    frame(static_cast<uint16_t>(0x8000 | pm | ch(3) | kStraight));
    EXPECT_EQ(frame(static_cast<uint16_t>(0x8000 | pm | ch(3) | kStraight)), 0x3000 | (358 << 2));
  }
}

TEST_F(Ad79x8ModelTest, FrameCutShortChangesNothing) {
  ASSERT_TRUE(simspi_AttachADC(7928));
  out(kCs, 0);
  receive(static_cast<uint8_t>((kCtl | ch(6)) >> 8));
  out(kCs, 1);
  EXPECT_EQ(simspi_AbortedCount(), 1u);
  EXPECT_EQ(simspi_LogCount(), 0u);
  EXPECT_EQ(frame(0) >> 12, 0u) << "channel 6 was never selected";
  simspi_LogClear();
  EXPECT_EQ(simspi_AbortedCount(), 0u);
}

TEST_F(Ad79x8ModelTest, Board110WiringNeedsGpio2Bit5Low) {
  ASSERT_TRUE(simspi_AttachADC(7918));
  EXPECT_FALSE(simspi_SetSelectWiring(2));
  // Default wiring: the chip select alone frames; the log tells whether GPIO2.5 framed too.
  frame(0);
  out(kGpio2Dir, kGpio2Bit5);
  out(kGpio2Data, 0);
  frame(0);
  out(kGpio2Data, kGpio2Bit5);
  ASSERT_EQ(simspi_LogCount(), 2u);
  EXPECT_EQ(simspi_LogSelects(0), unsigned{SIMSPI_SELECT_CONTROLLER});
  EXPECT_EQ(simspi_LogSelects(1), unsigned{SIMSPI_SELECT_CONTROLLER | SIMSPI_SELECT_GPIO2_5});
  EXPECT_EQ(simspi_LogSelects(2), 0u);
  // Board-110 wiring: without GPIO2.5 the converter is deaf and DOUT floats.
  ASSERT_TRUE(simspi_SetSelectWiring(SIMSPI_WIRING_CS_AND_GPIO2_5));
  EXPECT_EQ(frame(0), 0xFFFF);
  EXPECT_EQ(simspi_LogCount(), 2u);
  out(kGpio2Data, 0);
  EXPECT_EQ(frame(0) >> 12, 0u);
  out(kGpio2Data, kGpio2Bit5);
  EXPECT_EQ(simspi_LogCount(), 3u);
  // Raising GPIO2.5 inside a frame ends it for the converter.
  out(kGpio2Data, 0);
  out(kCs, 0);
  receive(0x83);
  out(kGpio2Data, kGpio2Bit5);
  receive(0x10);
  out(kCs, 1);
  EXPECT_EQ(simspi_AbortedCount(), 1u);
}

TEST_F(Ad79x8ModelTest, BoardCarriesAnAd7918AndDetachedBusFloats) {
  EXPECT_FALSE(simspi_AttachADC(7909));
  frame(kCtl | ch(2) | kStraight);
  EXPECT_EQ(frame(0), 0x2000 | (256 << 2));  // 1.25 V of 5 V in 10 bits
  simspi_DetachADC();
  EXPECT_EQ(frame(kCtl), 0xFFFF);
  ASSERT_TRUE(simspi_AttachADC(7928));
  frame(kCtl);
  simspi_DetachADC();
  EXPECT_EQ(frame(0), 0xFFFF);
  EXPECT_EQ(simspi_LogCount(), 3u);
  EXPECT_FALSE(simspi_SetInput(8, 1.0));
  EXPECT_FALSE(simspi_SetInput(-1, 1.0));
}

// The controller's byte goes through the converter in one call. Wherever in the frame
// the byte starts (single edges before it, up to past the 16th), it must read back what
// eight single edges read, and leave the part as they leave it: the same DOUT, and the
// same control word latched when the frame ends.
TEST(Ad79x8ShiftByte, MatchesEightSingleEdgesAtEveryPointOfTheFrame) {
  sim::AnalogScene scene;
  for (unsigned c = 0; c < sim::AnalogScene::kChannels; ++c) scene.volts[c] = 0.3 + 0.6 * c;
  // The frame before chooses channel 5 with straight binary coding, so the frame under
  // test carries a word with both ones and zeros in it.
  constexpr uint16_t kChoose = kCtl | ch(5) | kStraight;
  constexpr uint16_t kWord = kCtl | ch(2) | kRangeRefIn;  // clocked in by the frame under test
  for (int model : {7908, 7918, 7928}) {
    for (unsigned lead = 0; lead <= 17; ++lead) {
      for (uint8_t din : {uint8_t{0x00}, uint8_t{0xFF}, uint8_t{0xA5}, uint8_t{0x3C}}) {
        SCOPED_TRACE(testing::Message() << model << " lead " << lead << " din " << int{din});
        sim::Ad79x8 fast(model, scene);
        sim::Ad79x8 slow(model, scene);
        for (sim::Ad79x8* a : {&fast, &slow}) {
          a->select();
          for (unsigned i = 0; i < 16; ++i) a->clock_fall(((kChoose >> (15 - i)) & 1u) != 0);
          a->deselect(16);
          a->select();
          for (unsigned i = 0; i < lead; ++i) a->clock_fall(((kWord >> (15 - i % 16)) & 1u) != 0);
        }
        const auto shifted = fast.shift_byte(din);
        const auto edge_by_edge = slow.sim::SpiDevice::shift_byte(din);
        EXPECT_EQ(shifted.in, edge_by_edge.in);
        EXPECT_EQ(shifted.after, edge_by_edge.after);
        EXPECT_EQ(fast.dout(), slow.dout());
        EXPECT_EQ(shifted.after, fast.dout());
        for (sim::Ad79x8* a : {&fast, &slow}) {
          for (unsigned i = lead + 8; i < 16; ++i) a->clock_fall(((kWord >> (15 - i)) & 1u) != 0);
          a->deselect(std::max(16u, lead + 8));
        }
        EXPECT_EQ(fast.next_channel(), slow.next_channel());
        EXPECT_EQ(fast.range_refin(), slow.range_refin());
        EXPECT_EQ(fast.straight_binary(), slow.straight_binary());
        // Not selected: DOUT floats and the byte reads all ones.
        EXPECT_EQ(fast.shift_byte(din).in, 0xFF);
      }
    }
  }
}

// A frame takes the code of its channel's last conversion when nothing it depends on has
// moved: every change of the input, the reference, the range or the coding between two
// frames of one channel must still come out, as must a channel left and come back to.
TEST(Ad79x8Conversion, FollowsEveryChangeOfWhatItDependsOn) {
  sim::AnalogScene scene;
  scene.volts[4] = 1.0;
  scene.volts[6] = 2.0;
  sim::Ad79x8 part(7928, scene);
  auto run_frame = [&part](uint16_t word) {
    part.select();
    for (unsigned i = 0; i < 16; ++i) part.clock_fall(((word >> (15 - i)) & 1u) != 0);
    part.deselect(16);
    return part.frame_out();
  };
  constexpr uint16_t kHold = 0;  // a frame that leaves the control register alone
  run_frame(kCtl | ch(4) | kRangeRefIn | kStraight);
  run_frame(kHold);  // channel 4's first conversion
  struct Step {
    const char* what;
    std::function<void()> change;
    uint16_t word;  // clocked in by the frame, after `change`
    bool moves;     // the frame's code differs from the frame's before
  } steps[] = {
      {"the same input again", [] {}, kHold, false},
      {"the input moves", [&] { scene.volts[4] = 1.5; }, kHold, true},
      {"the reference moves", [&] { scene.refin = 2.0; }, kHold, true},
      {"0 V", [&] { scene.volts[4] = 0.0; }, kHold, true},
      {"-0 V reads as 0 V", [&] { scene.volts[4] = -0.0; }, kHold, false},
      {"an input that is no number", [&] { scene.volts[4] = std::nan(""); }, kHold, false},
      {"and a number again", [&] { scene.volts[4] = 1.2; }, kCtl | ch(4) | kStraight, true},
      {"the range, chosen by the frame before", [] {}, kCtl | ch(4), true},
      {"the coding", [] {}, kCtl | ch(6), true},
      {"another channel", [] {}, kCtl | ch(4), true},
      {"back to the first, its input moved meanwhile", [&] { scene.volts[4] = 0.7; }, kHold, true},
  };
  uint16_t before = part.frame_out();
  for (const auto& step : steps) {
    SCOPED_TRACE(step.what);
    step.change();
    const uint16_t expected = part.convert(part.next_channel());
    EXPECT_EQ(run_frame(step.word), expected);
    EXPECT_EQ(expected != before, step.moves);
    before = expected;
  }
}

// The controller's MISO wire shows DOUT before the converter has shifted: the preview
// after k more edges must be what DOUT is after k single edges, wherever the frame
// stands, and must leave the part alone.
TEST(Ad79x8DoutAfter, PreviewsWhatSingleEdgesWouldPutOut) {
  sim::AnalogScene scene;
  for (unsigned c = 0; c < sim::AnalogScene::kChannels; ++c) scene.volts[c] = 0.3 + 0.6 * c;
  constexpr uint16_t kChoose = kCtl | ch(5) | kStraight;
  for (int model : {7908, 7918, 7928}) {
    for (unsigned lead = 0; lead <= 17; ++lead) {
      SCOPED_TRACE(testing::Message() << model << " lead " << lead);
      sim::Ad79x8 part(model, scene);
      part.select();
      for (unsigned i = 0; i < 16; ++i) part.clock_fall(((kChoose >> (15 - i)) & 1u) != 0);
      part.deselect(16);
      part.select();
      for (unsigned i = 0; i < lead; ++i) part.clock_fall(false);
      std::vector<sim::Drive> preview;
      for (unsigned k = 0; k <= 9; ++k) preview.push_back(part.dout_after(k));
      EXPECT_EQ(preview[0], part.dout());
      sim::Ad79x8 clocked = part;  // a copy takes the edges; the part stays as it is
      for (unsigned k = 1; k <= 9; ++k) {
        clocked.clock_fall(true);
        EXPECT_EQ(preview[k], clocked.dout()) << "after " << k << " edges";
      }
      EXPECT_EQ(part.dout_after(0), preview[0]);
      // Unselected, nothing drives DOUT whatever the count.
      part.deselect(lead);
      EXPECT_EQ(part.dout_after(3), sim::Drive::Z);
    }
  }
}

}  // namespace
}  // namespace tarnix::test
