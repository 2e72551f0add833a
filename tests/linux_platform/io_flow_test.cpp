// The library's hardware access on the Linux backend, end to end: the modules' io_Init
// and io_Close over the fake machine.
#include <gtest/gtest.h>

#include <memory>

#include "common.h"
#include "fake_machine.h"
#include "io.h"
#include "io_state.h"

namespace tarnix::test {
namespace {

constexpr unsigned kNorth = 0, kSouth = 7;
constexpr uint32_t kNorthBridge = 0x80000000u;

class LinuxIoFlowTest : public ::testing::Test {
 protected:
  void SetUp() override {
    FakeArch::reset();
    tarnix_SetVTVer(100);
  }
  void TearDown() override {
    io_close();
    for (int n = 0; n < tarnix::io::kSections; ++n) io_Close(n);
    use_sysfs("/nonexistent-sysfs");  // no backend keeps the temporary tree open
  }
  void start(FakeSysfs& s) { use_sysfs(s.root()); }
  static size_t ioperm_calls() { return FakeArch::state().ioperm.size(); }
};

struct ForeignMachine {
  const char* name;
  void (*build)(FakeSysfs&);
};

const ForeignMachine kForeign[] = {{"an ordinary PC", [](FakeSysfs& s) { s.make_other_machine(); }},
                                   {"no PCI devices visible", [](FakeSysfs&) {}},
                                   {"the board's signature with other revisions",
                                    [](FakeSysfs& s) {
                                      s.make_board();
                                      s.put8(0, kSouth, 0, 0x08, 3);
                                    }},
                                   {"another generation", [](FakeSysfs& s) {
                                      s.make_board();
                                      s.put32(0, kNorth, 0, 0x90, 0x33525A51);  // "QZR3"
                                    }}};

TEST_F(LinuxIoFlowTest, OnAnotherMachineNoPortInstructionAndNoPermissionRequest) {
  for (const auto& m : kForeign) {
    FakeSysfs sysfs;
    m.build(sysfs);
    start(sysfs);
    FakeArch::reset();
    EXPECT_EQ(io_Init(), -1) << m.name;
    EXPECT_EQ(tarnix_GetErrCode(), 102) << m.name;
    EXPECT_STREQ(tarnix_GetErrMsg(), "unrecognized CPU") << m.name;
    EXPECT_FALSE(io_InUse()) << m.name;
    EXPECT_TRUE(FakeArch::state().ports.empty()) << m.name;
    EXPECT_EQ(ioperm_calls(), 0u) << m.name;
  }
}

TEST_F(LinuxIoFlowTest, TheBoardOpensWithOnePermissionRequestUntilTheLastClose) {
  FakeSysfs sysfs;
  sysfs.make_board(0x309);
  start(sysfs);
  ASSERT_EQ(io_Init(), 0) << tarnix_GetErrMsg();
  EXPECT_TRUE(io_InUse());
  EXPECT_EQ(io_CpuID(), CPU_QZR2_V1);
  EXPECT_EQ(io_GetDRAMCLK(), 266u);
  EXPECT_EQ(io_GetCPUCLK(), 1000u);
  ASSERT_EQ(ioperm_calls(), 1u);
  EXPECT_EQ(FakeArch::state().ioperm[0].on, 1);
  EXPECT_EQ(FakeArch::state().ioperm[0].num, FakeBackend::kPortCount);

  EXPECT_EQ(io_Init(), 1);
  EXPECT_EQ(ioperm_calls(), 1u);
  io_Close(0);
  EXPECT_EQ(ioperm_calls(), 1u);  // section 1 still holds the ports
  EXPECT_TRUE(fake_backend().ports_held());
  io_Close(1);
  ASSERT_EQ(ioperm_calls(), 2u);
  EXPECT_EQ(FakeArch::state().ioperm[1].on, 0);
  EXPECT_FALSE(fake_backend().ports_held());
  EXPECT_FALSE(io_InUse());
  // Identifying the board took no port instruction: configuration goes through sysfs.
  EXPECT_TRUE(FakeArch::state().ports.empty());

  // The next first opening asks again.
  EXPECT_EQ(io_Init(), 0);
  EXPECT_EQ(ioperm_calls(), 3u);
}

TEST_F(LinuxIoFlowTest, ARefusedPermissionLeavesHardwareAccessUnopened) {
  FakeSysfs sysfs;
  sysfs.make_board(0x505);  // would decode as 333 MHz DRAM, 800 MHz CPU
  start(sysfs);
  uint32_t cpu = io_GetCPUCLK(), dram = io_GetDRAMCLK();
  ASSERT_NE(dram, 333u);
  FakeArch::state().refuse = true;
  EXPECT_EQ(io_Init(), -1);
  EXPECT_EQ(tarnix_GetErrCode(), 103);
  EXPECT_STREQ(tarnix_GetErrMsg(), "no permission to access I/O ports");
  EXPECT_FALSE(io_InUse());
  EXPECT_FALSE(fake_backend().ports_held());
  EXPECT_EQ(io_GetCPUCLK(), cpu);
  EXPECT_EQ(io_GetDRAMCLK(), dram);
  EXPECT_EQ(ioperm_calls(), 1u);  // asked, and nothing to give back
  EXPECT_FALSE(io_init());

  // Once the system grants the ports, the same board opens and decodes its clocks.
  FakeArch::state().refuse = false;
  EXPECT_EQ(io_Init(), 0);
  EXPECT_EQ(io_GetDRAMCLK(), 333u);
  EXPECT_EQ(io_GetCPUCLK(), 800u);
}

TEST_F(LinuxIoFlowTest, ABoardVersionThatDoesNotFitAsksForNoPermission) {
  FakeSysfs sysfs;
  sysfs.make_board();
  start(sysfs);
  ASSERT_TRUE(tarnix_SetVTVer(110));
  EXPECT_EQ(io_Init(), -1);
  EXPECT_EQ(tarnix_GetErrCode(), 800);
  EXPECT_EQ(ioperm_calls(), 0u);
}

TEST_F(LinuxIoFlowTest, ByteAndWordWritesReachOnlyTheirBytesThroughSysfs) {
  FakeSysfs sysfs;
  sysfs.make_board();
  sysfs.put32(0, kNorth, 0, 0x40, 0x44332211);
  sysfs.put32(0, kNorth, 0, 0x44, 0x88776655);
  start(sysfs);
  write_nb_regb(0x41, 0xAB);
  EXPECT_EQ(read_nb_reg(0x40), 0x4433AB11u);
  // A word at byte 3 lands in byte 3; its high byte is dropped, not carried into 0x44.
  io_outpciw(kNorthBridge + 0x43, 0xBEEF);
  EXPECT_EQ(read_nb_reg(0x40), 0xEF33AB11u);
  EXPECT_EQ(read_nb_reg(0x44), 0x88776655u);
  EXPECT_EQ(io_inpciw(kNorthBridge + 0x43), 0x00EFu);
  EXPECT_TRUE(FakeArch::state().ports.empty());
}

}  // namespace
}  // namespace tarnix::test
