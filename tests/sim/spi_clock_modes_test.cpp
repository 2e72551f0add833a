// SPDX-License-Identifier: MIT
// The converter behind the library's software SPI in each of the eight clock modes. The
// converter latches DIN and moves DOUT on the falling clock edge, so a mode reads it
// right only if it never changes DIN in the port write that takes the clock low and
// samples before the next falling edge: 1, 2 and 4. Modes 0, 3, 5 and 6 move DIN with the
// falling edge (the converter gets each bit one edge late); mode 7 samples after it.
#include <gtest/gtest.h>

#include "ad79x8.h"
#include "board_fixture.h"
#include "simspi.h"
#include "spi.h"

namespace tarnix::test {
namespace {

class SpiClockModesTest : public BoardTest {
 protected:
  void TearDown() override {
    spi_CloseSW();
    BoardTest::TearDown();
  }
};

TEST_F(SpiClockModesTest, OnlyModesThatLatchAndSampleBetweenEdgesReadTheConverter) {
  struct Case {
    int mode;
    bool right;
  } cases[] = {{0, false}, {1, true},  {2, true},  {3, false},
               {4, true},  {5, false}, {6, false}, {7, false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.mode);
    simboard_Reset();
    ASSERT_TRUE(simspi_AttachADC(7918));
    for (int ch = 0; ch < 8; ++ch) ASSERT_TRUE(simspi_SetInput(ch, 0.3 * (ch + 1)));
    ASSERT_TRUE(spi_InitSW(c.mode, 0));
    // Channel 5: 1.8 V of 0..5 V in straight binary is 368.
    int got = ad7918_ReadChannel(5, 1, 0);
    EXPECT_EQ(got == 368, c.right) << got;
    spi_CloseSW();
  }
}

}  // namespace
}  // namespace tarnix::test
