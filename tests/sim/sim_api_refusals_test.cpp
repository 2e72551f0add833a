// SPDX-License-Identifier: MIT
// The simulator's own API refuses what its header does not allow, so a scene cannot
// shift a value out of range, freeze virtual time or leave a line held.
#include <cstdint>

#include "board_fixture.h"
#include "simi2c.h"

namespace tarnix::test {
namespace {

using SimApiRefusals = BoardTest;

TEST_F(SimApiRefusals, AccessWidthsOtherThanOneTwoAndFourAreRefused) {
  constexpr uint32_t kGpioDir0 = 0x98;
  for (unsigned width : {0u, 3u, 5u, 8u, 64u}) {
    EXPECT_EQ(simport_Peek(0x78, width), 0xFFFFFFFFu) << width;
    simport_Poke(kGpioDir0, width, 0x12345678);
    EXPECT_EQ(simport_Peek(kGpioDir0, 1), 0u) << "width " << width << " wrote something";
    EXPECT_EQ(simpci_Peek(0x80003800u, width), 0xFFFFFFFFu) << width;
    uint32_t before = simpci_Peek(0x80003860u, 4);
    simpci_Poke(0x80003860u, width, 0);
    EXPECT_EQ(simpci_Peek(0x80003860u, 4), before) << width;
  }
  simport_Poke(kGpioDir0, 1, 0x5A);
  EXPECT_EQ(simport_Peek(kGpioDir0, 1), 0x5Au) << "a good width still works";
}

TEST_F(SimApiRefusals, VirtualTimeCannotBeStoppedOrRunOutOfItsCount) {
  simtime_Advance(1000);
  uint64_t t = simtime_Now();
  EXPECT_FALSE(simtime_Advance(UINT64_MAX));
  EXPECT_FALSE(simtime_Advance(uint64_t{1} << 63));
  EXPECT_EQ(simtime_Now(), t);
  EXPECT_FALSE(simtime_SetCosts(0, 0));
  EXPECT_FALSE(simtime_SetCosts(UINT64_MAX, 50));
  // Ports free and clock reads at the least: a timed wait still ends.
  ASSERT_TRUE(simtime_SetCosts(0, 1));
  uint32_t t0 = timer_nowtime();
  delay_ms(3);
  EXPECT_GE(timer_nowtime() - t0, 3u);
  EXPECT_TRUE(simtime_Advance(5'000'000));
}

TEST_F(SimApiRefusals, ARemoteReadOfNothingIsRefusedAndHoldsNoLine) {
  EXPECT_FALSE(simi2c_RemoteRead(0, 0x30, 0));
  EXPECT_TRUE(simi2c_RemoteDone(0));
  simtime_Advance(1'000'000);
  EXPECT_EQ(simport_Peek(0x7B, 1) & 0xF0, 0xF0) << "an I2C line is held";
}

}  // namespace
}  // namespace tarnix::test
