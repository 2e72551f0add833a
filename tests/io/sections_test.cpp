// SPDX-License-Identifier: MIT
// I/O sections, processor identification and clock decoding.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "board_fixture.h"
#include "common.h"
#include "io.h"
#include "io_state.h"
#include "simboard.h"

namespace {

using tarnix::test::BoardTest;

// Opening and closing I/O sections is checked by changing the simulated board's processor, version
// and configuration registers and then calling io_Init. An opening made while no section is held
// identifies the processor, matches it against the board version and decodes the clocks from the
// register addressed here. Further openings hand out further numbers, and once the last one is
// closed the next opening goes through the checks again. Several tests rely on that cycle and must
// close before they can see a changed register.
constexpr uint32_t kNorthClocks = 0x80000060u;

class Sections : public BoardTest {};

TEST_F(Sections, EveryProcessorVariantIsIdentified) {
  for (int code : {0, 10, 21, 22, 23, 24, 30, 33}) {
    ASSERT_TRUE(simboard_SetCpuModel(code));
    EXPECT_EQ(io_CpuID(), code);
  }
}

// The code depends on both bridge revisions and the IDE ID together. Revisions 1 and 2 give 22
// with 0x101117F3 but 24 with 0x101017F3, and 24 is the code that io_Init rejects as unrecognized.
TEST_F(Sections, IdeControllerIdentifiesTheSecondGeneration) {
  // Both IDE controller IDs of the later processors are recognised; others are not.
  struct Case {
    uint8_t north, south;
    uint32_t ide;
    int code;
  } cases[] = {
      {1, 1, 0x101017F3, 21}, {1, 2, 0x101117F3, 22}, {1, 2, 0x24DB8086, 22},
      {2, 2, 0x101117F3, 23}, {2, 2, 0x24DB8086, 23}, {1, 1, 0x101117F3, 24},
      {1, 2, 0x101017F3, 24}, {2, 1, 0x101117F3, 24}, {3, 3, 0x24DB8086, 24},
  };
  // Gives a known starting board; the rows then overwrite only the three registers that vary.
  ASSERT_TRUE(simboard_SetCpuModel(21));
  for (const auto& c : cases) {
    simpci_Poke(0x80000008u, 1, c.north);
    simpci_Poke(0x80003808u, 1, c.south);
    simpci_Poke(0x80006000u, 4, c.ide);
    EXPECT_EQ(io_CpuID(), c.code) << int(c.north) << "/" << int(c.south) << " " << std::hex
                                  << c.ide;
  }
}

// Rows that fail leave dram and cpu_mhz at 0, and those zeros are not compared; error is compared
// only when the opening fails.
struct Opening {
  int cpu;
  int version;
  uint32_t clocks;  // north-bridge register 0x60
  int result;
  int error;
  uint32_t dram;
  uint32_t cpu_mhz;
};
// Named by its fields in test output: gtest would print the padding bytes otherwise.
void PrintTo(const Opening& c, std::ostream* os) {
  *os << "cpu " << c.cpu << " version " << c.version;
}

class FirstOpening : public BoardTest, public ::testing::WithParamInterface<Opening> {};

TEST_P(FirstOpening, ChecksTheBoardAndDecodesTheClocks) {
  const Opening& c = GetParam();
  ASSERT_TRUE(simboard_SetCpuModel(c.cpu));
  ASSERT_TRUE(tarnix_SetVTVer(c.version));
  simpci_Poke(kNorthClocks, 4, c.clocks);
  // Clocks decoded by an earlier test in the same process may still be in place, so a failure is
  // compared with the values found here, not with fixed numbers.
  uint32_t dram_before = io_GetDRAMCLK(), cpu_before = io_GetCPUCLK();

  EXPECT_EQ(io_Init(), c.result);
  EXPECT_EQ(io_InUse(), c.result == 0);
  if (c.result == 0) {
    EXPECT_EQ(io_GetDRAMCLK(), c.dram);
    EXPECT_EQ(io_GetCPUCLK(), c.cpu_mhz);
  } else {
    EXPECT_EQ(tarnix_GetErrCode(), c.error);
    EXPECT_EQ(io_GetDRAMCLK(), dram_before);  // a failed opening decodes nothing
    EXPECT_EQ(io_GetCPUCLK(), cpu_before);
  }
}

// Bits 10..8 select the DRAM clock: 0x309 holds 3 there and gives 266, 0x701 holds 7 and gives
// 400, and 0xFFFFF8E9 holds 0 and gives 166, just as 0x006 does. The processor clock also depends
// on the model and version, so 0x309 gives 1000 in one row and 933 in another.
INSTANTIATE_TEST_SUITE_P(
    Boards, FirstOpening,
    ::testing::Values(
        Opening{21, 100, 0x309, 0, 0, 266, 1000}, Opening{23, 110, 0x309, 0, 0, 266, 933},
        Opening{22, 100, 0x309, -1, 800, 0, 0}, Opening{23, 100, 0x309, -1, 800, 0, 0},
        Opening{21, 110, 0x309, -1, 800, 0, 0}, Opening{24, 100, 0x309, -1, 102, 0, 0},
        Opening{0, 100, 0x309, -1, 102, 0, 0}, Opening{10, 100, 0x309, -1, 102, 0, 0},
        Opening{30, 100, 0x309, -1, 102, 0, 0}, Opening{33, 100, 0x309, -1, 102, 0, 0},
        // CPU field 1: the processor runs at the DRAM clock.
        Opening{21, 100, 0x701, 0, 0, 400, 400}, Opening{23, 50, 0x006, 0, 0, 166, 833},
        Opening{21, 99, 0x006, 0, 0, 166, 900}, Opening{21, 97, 0x41A, 0, 0, 300, 1500},
        // Upper bits of the register do not disturb the fields.
        Opening{21, 100, 0xFFFFF8E9u, 0, 0, 166, 1000}),
    [](const ::testing::TestParamInfo<Opening>& p) {
      // gtest needs unique names made of letters, digits and underscores; the index keeps rows
      // apart even if their fields match. The first row becomes cpu21_board100_clocks777_0.
      return "cpu" + std::to_string(p.param.cpu) + "_board" + std::to_string(p.param.version) +
             "_clocks" + std::to_string(p.param.clocks) + "_" + std::to_string(p.index);
    });

TEST_F(Sections, UnrecognizedCpuLeavesInitialClocks) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");  // a fresh process, not a fork
  // The initial clocks can be seen only where no opening has decoded any yet. The checks run in
  // the child process, so they are folded into its exit code; an EXPECT there would not reach the
  // parent.
  EXPECT_EXIT(
      {
        simboard_SetCpuModel(24);
        bool ok = io_Init() == -1 && tarnix_GetErrCode() == 102 &&
                  std::string(tarnix_GetErrMsg()) == "unrecognized CPU" && !io_InUse() &&
                  io_GetCPUCLK() == 1000 && io_GetDRAMCLK() == 300;
        std::exit(ok ? 0 : 1);
      },
      ::testing::ExitedWithCode(0), "");
}

TEST_F(Sections, ClockFieldsWithoutAClockNeverGiveZero) {
  for (uint32_t field : {0u, 27u, 28u, 31u}) {
    simpci_Poke(kNorthClocks, 4, 0x300 | field);
    ASSERT_EQ(io_Init(), 0);
    EXPECT_NE(io_GetCPUCLK(), 0u) << field;
    // Without this close the next io_Init would return 1 and fail the ASSERT, and would not be a
    // first opening that decodes the new field.
    io_Close(0);
  }
}

TEST_F(Sections, HandsOutTheLowestFreeNumberUpTo128) {
  for (int n = 0; n < 128; ++n) ASSERT_EQ(io_Init(), n);
  // Switched on after the 128 successful openings, so that only the refused one is counted.
  simport_LogEnable(true);
  EXPECT_EQ(io_Init(), -1);
  EXPECT_EQ(tarnix_GetErrCode(), 101);
  EXPECT_STREQ(tarnix_GetErrMsg(), "no free I/O section is available");
  EXPECT_EQ(simport_LogCount(), 0u);  // no hardware is read on this path
  EXPECT_TRUE(io_InUse());

  io_Close(5);
  EXPECT_EQ(io_Init(), 5);
}

// -1 and 128 lie just outside the valid numbers 0 to 127.
TEST_F(Sections, OutOfRangeCloseChangesNothing) {
  ASSERT_EQ(io_Init(), 0);
  io_Close(-1);
  io_Close(128);
  EXPECT_TRUE(io_InUse());
  EXPECT_TRUE(IO_sections[0]);
  io_Close(0);
  EXPECT_FALSE(io_InUse());
  io_Close(0);  // while unopened: ignored
  EXPECT_FALSE(io_InUse());
}

// 7 is in range but was never opened. Were its close counted, the library could appear unused
// while a section was still held.
TEST_F(Sections, ClosingAnUnopenedNumberKeepsTheOthers) {
  ASSERT_EQ(io_Init(), 0);
  ASSERT_EQ(io_Init(), 1);
  io_Close(7);
  EXPECT_TRUE(io_InUse());
  io_Close(0);
  io_Close(1);
  EXPECT_FALSE(io_InUse());
}

TEST_F(Sections, ReopeningRepeatsEveryCheck) {
  ASSERT_EQ(io_Init(), 0);
  io_Close(0);
  // The board changes under the closed library: the next first opening sees it.
  ASSERT_TRUE(simboard_SetCpuModel(23));
  EXPECT_EQ(io_Init(), -1);
  EXPECT_EQ(tarnix_GetErrCode(), 800);
  ASSERT_TRUE(tarnix_SetVTVer(110));
  simpci_Poke(kNorthClocks, 4, 0x20B);
  // The refused opening kept no section, so the number is 0 again. In 0x20B bits 10..8 hold 2,
  // which selects 233.
  EXPECT_EQ(io_Init(), 0);
  EXPECT_EQ(io_GetDRAMCLK(), 233u);
  EXPECT_EQ(io_GetCPUCLK(), 1000u);
}

// io_init and io_Init differ only in case: the first keeps a single section in IO_ioSection, -1
// when there is none, while the second takes a new one per call. Two io_init calls are therefore
// undone by one io_close, and a further io_close changes nothing.
TEST_F(Sections, OwnSectionIsHeldOnce) {
  EXPECT_TRUE(io_init());
  EXPECT_TRUE(io_init());
  EXPECT_EQ(IO_ioSection, 0);
  EXPECT_EQ(io_Init(), 1);  // only one section was taken by the two calls
  io_Close(1);
  io_close();
  EXPECT_FALSE(io_InUse());
  io_close();
  EXPECT_EQ(IO_ioSection, -1);
}

// A failure has to leave -1 behind, or the next io_init would take the section as already held and
// skip the opening.
TEST_F(Sections, FailedOwnSectionIsRetried) {
  ASSERT_TRUE(simboard_SetCpuModel(24));
  EXPECT_FALSE(io_init());
  EXPECT_EQ(IO_ioSection, -1);
  ASSERT_TRUE(simboard_SetCpuModel(21));
  EXPECT_TRUE(io_init());
}

}  // namespace
