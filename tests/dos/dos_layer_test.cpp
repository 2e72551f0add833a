// SPDX-License-Identifier: MIT
// The DOS platform layer under the library's modules, on a stand-in of the DOS extender
// runtime: the time base's origin and scale, nested interrupt masking, and port and
// configuration access through the runtime's port functions.
#include <gtest/gtest.h>

#include <cstdint>

#include "common.h"
#include "io.h"
#include "io_state.h"
#include "platform/dos/dos_runtime.h"
#include "runtime_standin.h"

namespace tarnix::test::dos {
namespace {

constexpr long long kTicksPerSecond = 1193180;

class DosLayerTest : public ::testing::Test {
 protected:
  void SetUp() override { reset_runtime(); }
  void TearDown() override {
    while (IO_edIrqCnt > 0) io_EnableIRQ();
  }
};

// Runs first in its program (ctest starts each case in a process of its own): the origin
// is the first reading of the process.
TEST_F(DosLayerTest, TheTimeBaseStartsAtZeroAndCountsMillisecondsOfUclock) {
  runtime().uclock = 987654321;  // the runtime's clock has run for a while
  EXPECT_EQ(timer_nowtime(), 0u);
  struct Step {
    long long ticks_since_origin;
    uint32_t ms;
  };
  const Step steps[] = {
      {kTicksPerSecond, 1000},
      {kTicksPerSecond / 2 * 3, 1500},
      {kTicksPerSecond * 60, 60000},
      {1193, 0},  // just under a millisecond
      {1194, 1},
      // 4,295,000 seconds: the count wraps past 2^32 ms and goes on from 32,704.
      {kTicksPerSecond * 4295000, 32704},
  };
  for (const Step& s : steps) {
    runtime().uclock = 987654321 + s.ticks_since_origin;
    EXPECT_EQ(timer_nowtime(), s.ms) << s.ticks_since_origin << " ticks";
  }
}

TEST_F(DosLayerTest, ADelayWaitsForMillisecondsOfTheRuntimeClock) {
  runtime().uclock = 5;
  runtime().uclock_step = 597;  // every reading finds half a millisecond more
  delay_ms(0);
  EXPECT_LE(runtime().uclock, 5 + 2 * 597);  // at once
  long long start = runtime().uclock;
  delay_ms(20);
  long long waited = runtime().uclock - start;
  EXPECT_GE(waited * 1000, 20 * kTicksPerSecond);
  EXPECT_LE(waited * 1000, 21 * kTicksPerSecond);
}

TEST_F(DosLayerTest, NestedMaskingMasksFromTheFirstDisableToTheLastEnable) {
  ASSERT_EQ(IO_edIrqCnt, 0);
  io_DisableIRQ();
  EXPECT_FALSE(runtime().interrupts_on);
  io_DisableIRQ();
  io_DisableIRQ();
  EXPECT_EQ(runtime().disables, 1u);  // only the outermost call masks
  io_EnableIRQ();
  io_EnableIRQ();
  EXPECT_FALSE(runtime().interrupts_on);
  EXPECT_EQ(runtime().enables, 0u);
  io_EnableIRQ();
  EXPECT_TRUE(runtime().interrupts_on);
  EXPECT_EQ(runtime().enables, 1u);
  EXPECT_EQ(IO_edIrqCnt, 0);
}

TEST_F(DosLayerTest, AnEnableAtDepthZeroLeavesInterruptsOnWhateverMaskedThem) {
  disable();  // masked by someone else, not through the library
  io_EnableIRQ();
  EXPECT_EQ(IO_edIrqCnt, 0);
  EXPECT_TRUE(runtime().interrupts_on);
}

TEST_F(DosLayerTest, PortAccessIsTheRuntimesPortFunctionOfEachWidth) {
  runtime().reads = {{0x78, 0xA5}, {0x1F0, 0xBEEF}, {0x4000, 0x12345678}};
  EXPECT_EQ(io_inpb(0x78), 0xA5);
  EXPECT_EQ(io_inpw(0x1F0), 0xBEEF);
  EXPECT_EQ(io_inpdw(0x4000), 0x12345678u);
  io_outpb(0x80, 0x5A);
  io_outpw(0x1F2, 0x1234);
  io_outpdw(0x4004, 0xCAFEF00Du);
  const std::vector<PortAccess> want = {
      {false, 1, 0x78, 0xA5, true},         {false, 2, 0x1F0, 0xBEEF, true},
      {false, 4, 0x4000, 0x12345678, true}, {true, 1, 0x80, 0x5A, true},
      {true, 2, 0x1F2, 0x1234, true},       {true, 4, 0x4004, 0xCAFEF00D, true},
  };
  EXPECT_EQ(runtime().ports, want);
}

TEST_F(DosLayerTest, AConfigurationCycleRunsWithInterruptsMaskedAndChangesOnlyItsByte) {
  runtime().reads = {{0xCFC, 0x11223344}};
  EXPECT_EQ(io_inpcidw(0x80003854), 0x11223344u);
  // A byte write: the doubleword is read and written back with only byte 2 changed, all
  // under one address cycle.
  io_outpcib(0x80003856, 0xAB);
  const std::vector<PortAccess> want = {
      {true, 4, 0xCF8, 0x80003854, false}, {false, 4, 0xCFC, 0x11223344, false},
      {true, 4, 0xCF8, 0x80003854, false}, {false, 4, 0xCFC, 0x11223344, false},
      {true, 4, 0xCFC, 0x11AB3344, false},
  };
  EXPECT_EQ(runtime().ports, want);
  EXPECT_TRUE(runtime().interrupts_on);
  EXPECT_EQ(IO_edIrqCnt, 0);
}

}  // namespace
}  // namespace tarnix::test::dos
