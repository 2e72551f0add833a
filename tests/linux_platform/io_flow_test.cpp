// SPDX-License-Identifier: MIT
// The library's hardware access on the Linux backend, end to end: openings, register
// calls before any opening and the privileges a program needs, over the fake machine
// and the fake kernel.
#include <gtest/gtest.h>

#include <array>
#include <memory>

#include "common.h"
#include "common_state.h"
#include "fake_machine.h"
#include "i2cdx.h"
#include "io.h"
#include "io_state.h"
#include "pwmdx.h"
#include "spi.h"
#include "spidx.h"

namespace tarnix::test {
namespace {

constexpr unsigned kNorth = 0, kSouth = 7, kIde = 12;
constexpr uint32_t kNorthBridge = 0x80000000u;

struct ForeignMachine {
  const char* name;
  void (*build)(FakeSysfs&);
  FakeArch::Credentials creds;
  int code;
  const char* message;
};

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
  // Machine m on the fake kernel s, the fake processor fresh with m's credentials.
  void start_on(FakeSysfs& s, const ForeignMachine& m) {
    m.build(s);
    FakeArch::reset();
    FakeArch::state().creds = m.creds;
    start(s);
  }
  static size_t ioperm_calls() { return FakeArch::state().ioperm.size(); }
  static const FakeArch::IopermCall& ioperm(size_t i) { return FakeArch::state().ioperm.at(i); }
  static size_t instructions() { return FakeArch::state().ports.size(); }
  using Snapshot = std::array<std::vector<uint8_t>, 3>;
  static Snapshot config(const FakeSysfs& s) {
    return {s.bytes(0, kNorth, 0), s.bytes(0, kSouth, 0), s.bytes(0, kIde, 0)};
  }
};

const ForeignMachine kForeign[] = {
    {"an ordinary PC", [](FakeSysfs& s) { s.make_other_machine(); }, {}, 102, "unrecognized CPU"},
    {"no PCI devices visible", [](FakeSysfs&) {}, {}, 102, "unrecognized CPU"},
    {"the board's signature with other revisions",
     [](FakeSysfs& s) {
       s.make_board();
       s.put8(0, kSouth, 0, 0x08, 3);
     },
     {},
     102,
     "unrecognized CPU"},
    {"another generation",
     [](FakeSysfs& s) {
       s.make_board();
       s.put32(0, kNorth, 0, 0x90, 0x33525A51);  // "QZR3"
     },
     {},
     102,
     "unrecognized CPU"},
    // The board itself, seen by a process the kernel shows only the configuration
    // header: it cannot be told from another machine, and the error says why.
    {"the board without CAP_SYS_ADMIN", [](FakeSysfs& s) { s.make_board(); },
     FakeArch::non_root(true, false, true), 103, "no permission to read PCI configuration space"},
};

TEST_F(LinuxIoFlowTest, OnAnotherMachineNoPortInstructionAndNoPermissionRequest) {
  for (const auto& m : kForeign) {
    FakeSysfs sysfs;
    start_on(sysfs, m);
    EXPECT_EQ(io_Init(), -1) << m.name;
    EXPECT_EQ(tarnix_GetErrCode(), m.code) << m.name;
    EXPECT_STREQ(tarnix_GetErrMsg(), m.message) << m.name;
    EXPECT_FALSE(io_InUse()) << m.name;
    EXPECT_EQ(instructions(), 0u) << m.name;
    EXPECT_EQ(ioperm_calls(), 0u) << m.name;
  }
}

// Every way a program reaches the hardware without opening a section first.
struct Access {
  const char* name;
  uint32_t (*call)();
  uint32_t ones;  // a register read's result, all ones; 0: the call reads no register
  bool io_level;  // hardware access itself: its error is the identification's
};

const Access kAccesses[] = {
    {"io_inpb", [] { return uint32_t{io_inpb(0x7B)}; }, 0xFF, true},
    {"io_inpw", [] { return uint32_t{io_inpw(0x3F8)}; }, 0xFFFF, true},
    {"io_inpdw", [] { return io_inpdw(0xCFC); }, 0xFFFFFFFF, true},
    {"io_outpb", [] { return io_outpb(0x9B, 0x10), 0u; }, 0, true},
    {"io_outpw", [] { return io_outpw(0xFB00, 0x1234), 0u; }, 0, true},
    {"io_outpdw", [] { return io_outpdw(0xCF8, 0x80000000), 0u; }, 0, true},
    {"io_outpcib", [] { return io_outpcib(kNorthBridge + 0x61, 0xAB), 0u; }, 0, true},
    {"io_outpciw", [] { return io_outpciw(kNorthBridge + 0x42, 0xBEEF), 0u; }, 0, true},
    {"io_outpcidw", [] { return io_outpcidw(kNorthBridge + 0x40, 0x12345678), 0u; }, 0, true},
    {"write_nb_regb", [] { return write_nb_regb(0x60, 0x55), 0u; }, 0, true},
    {"write_nb_regw", [] { return write_nb_regw(0x62, 0x5555), 0u; }, 0, true},
    {"write_nb_reg", [] { return write_nb_reg(0x64, 0x55555555), 0u; }, 0, true},
    {"write_sb_regb", [] { return write_sb_regb(0xC1, 0xAA), 0u; }, 0, true},
    {"write_sb_regw", [] { return write_sb_regw(0xC2, 0xAAAA), 0u; }, 0, true},
    {"write_sb_reg", [] { return write_sb_reg(0xC4, 0xAAAAAAAA), 0u; }, 0, true},
    {"io_SetISASpeed", [] { return io_SetISASpeed(1), 0u; }, 0, true},
    {"spi_Write", [] { return uint32_t{spi_Write(0xAA)}; }, 0, false},
    {"spi_SetBaseAddress", [] { return spi_SetBaseAddress(0xFD00), 0u; }, 0, false},
    {"i2c_Reset", [] { return uint32_t{i2c_Reset(0)}; }, 0, false},
    {"i2c_SetBaseAddress", [] { return i2c_SetBaseAddress(0xFB00), 0u; }, 0, false},
    {"pwm_SetBaseAddress", [] { return pwm_SetBaseAddress(0xFE00), 0u; }, 0, false},
};

TEST_F(LinuxIoFlowTest, OnAnotherMachineNoCallBeforeOpeningTouchesPortsOrConfiguration) {
  for (const auto& m : kForeign) {
    FakeSysfs sysfs;
    start_on(sysfs, m);
    for (const auto& a : kAccesses) {
      Snapshot before = config(sysfs);
      ERR_Type = 0;
      FakeArch::state().ports.clear();
      FakeArch::state().ioperm.clear();
      uint32_t got = a.call();
      if (a.ones != 0) {
        EXPECT_EQ(got, a.ones) << m.name << ", " << a.name;
      }
      if (a.io_level) {
        EXPECT_EQ(tarnix_GetErrCode(), m.code) << m.name << ", " << a.name;
        EXPECT_STREQ(tarnix_GetErrMsg(), m.message) << m.name << ", " << a.name;
      } else {
        EXPECT_NE(tarnix_GetErrCode(), 0) << m.name << ", " << a.name;
      }
      EXPECT_EQ(instructions(), 0u) << m.name << ", " << a.name;
      EXPECT_EQ(ioperm_calls(), 0u) << m.name << ", " << a.name;
      EXPECT_TRUE(config(sysfs) == before) << m.name << ", " << a.name << " wrote configuration";
    }
    EXPECT_FALSE(io_InUse()) << m.name;
  }
}

TEST_F(LinuxIoFlowTest, OnTheBoardACallBeforeOpeningIdentifiesItAndWorks) {
  FakeSysfs sysfs;
  sysfs.make_board();
  sysfs.put32(0, kSouth, 0, 0xC0, 0x00000001);
  start(sysfs);
  ERR_Type = 0;
  io_outpb(0x9B, 0x10);
  io_SetISASpeed(1);
  write_nb_regb(0x41, 0xAB);
  EXPECT_EQ(tarnix_GetErrCode(), 0) << tarnix_GetErrMsg();
  ASSERT_EQ(instructions(), 1u);
  EXPECT_TRUE(FakeArch::state().ports[0].out);
  EXPECT_EQ(FakeArch::state().ports[0].port, 0x9B);
  EXPECT_EQ(FakeArch::faults(), 0u);
  // Permission for the block the call used, not for the port space.
  ASSERT_EQ(ioperm_calls(), 1u);
  EXPECT_EQ(ioperm(0).from, 0x98u);
  EXPECT_EQ(ioperm(0).num, FakeBackend::kBlockPorts);
  EXPECT_EQ(read_sb_reg(0xC0), 0x00020001u);
  EXPECT_EQ(read_nb_regb(0x41), 0xABu);
  EXPECT_FALSE(io_InUse());  // nothing was opened
}

TEST_F(LinuxIoFlowTest, TheBoardOpensWithTheGpioPortsAndGivesThemBackAtTheLastClose) {
  FakeSysfs sysfs;
  sysfs.make_board(0x309);
  start(sysfs);
  ASSERT_EQ(io_Init(), 0) << tarnix_GetErrMsg();
  EXPECT_TRUE(io_InUse());
  EXPECT_EQ(io_CpuID(), CPU_QZR2_V1);
  EXPECT_EQ(io_GetDRAMCLK(), 266u);
  EXPECT_EQ(io_GetCPUCLK(), 1000u);
  ASSERT_EQ(ioperm_calls(), 2u);
  EXPECT_EQ(ioperm(0).from, 0x78u);
  EXPECT_EQ(ioperm(1).from, 0x98u);
  for (size_t i = 0; i < 2; ++i) {
    EXPECT_EQ(ioperm(i).num, FakeBackend::kBlockPorts);
    EXPECT_EQ(ioperm(i).on, 1);
  }
  // Identifying the board took no port instruction: configuration goes through sysfs.
  EXPECT_EQ(instructions(), 0u);

  EXPECT_EQ(io_Init(), 1);
  io_inpb(0xFB04);  // a controller's block, at its first use
  ASSERT_EQ(ioperm_calls(), 3u);
  EXPECT_EQ(ioperm(2).from, 0xFB00u);
  io_Close(0);
  EXPECT_EQ(ioperm_calls(), 3u);  // section 1 still holds the ports
  EXPECT_TRUE(fake_backend().ports_held(0x78, 0x7C));
  io_Close(1);
  EXPECT_FALSE(io_InUse());
  EXPECT_FALSE(fake_backend().ports_held(0x78, 0x78));
  EXPECT_FALSE(fake_backend().ports_held(0xFB00, 0xFB00));
  EXPECT_TRUE(FakeArch::state().io_bitmap[std::this_thread::get_id()].none());
  EXPECT_EQ(FakeArch::faults(), 0u);

  // The next first opening asks again.
  size_t calls = ioperm_calls();
  EXPECT_EQ(io_Init(), 0);
  EXPECT_EQ(ioperm_calls(), calls + 2);
}

// io_Close takes any number, so one caller can close the last section while a module
// still works. The module's next access then finds the board again and is granted its
// ports: it never makes an instruction without permission.
TEST_F(LinuxIoFlowTest, AModuleOutlivesAnotherCallersLastClose) {
  FakeSysfs sysfs;
  sysfs.make_board();
  start(sysfs);
  ASSERT_EQ(io_Init(), 0);  // the module's section
  io_outpb(0xFB00, 1);
  io_Close(0);  // someone else's mistake
  EXPECT_FALSE(io_InUse());
  EXPECT_FALSE(fake_backend().ports_held(0xFB00, 0xFB00));
  ERR_Type = 0;
  io_outpb(0xFB00, 2);
  io_outpb(0x78, 3);
  EXPECT_EQ(tarnix_GetErrCode(), 0) << tarnix_GetErrMsg();
  ASSERT_EQ(instructions(), 3u);
  EXPECT_EQ(FakeArch::faults(), 0u);
}

// The privileges the README names, and each one taken away: the fake kernel refuses as
// the real one does, and the library says which privilege was missing.
TEST_F(LinuxIoFlowTest, TheReadmePrivilegesAreWhatTheBoardNeeds) {
  struct Case {
    const char* name;
    FakeArch::Credentials creds;
    int open_code;  // 0: io_Init opens
    const char* open_message;
    bool writes;  // configuration writes land
  } cases[] = {
      {"root", {}, 0, "", true},
      {"CAP_SYS_RAWIO, CAP_SYS_ADMIN, CAP_DAC_OVERRIDE", FakeArch::non_root(true, true, true), 0,
       "", true},
      {"CAP_SYS_RAWIO alone", FakeArch::non_root(true, false, false), 103,
       "no permission to read PCI configuration space", false},
      {"without CAP_SYS_RAWIO", FakeArch::non_root(false, true, true), 103,
       "no permission to access I/O ports", true},
      {"without CAP_SYS_ADMIN", FakeArch::non_root(true, false, true), 103,
       "no permission to read PCI configuration space", true},
      {"without CAP_DAC_OVERRIDE", FakeArch::non_root(true, true, false), 0, "", false},
  };
  for (const auto& c : cases) {
    FakeSysfs sysfs;
    sysfs.make_board(0x309);
    FakeArch::reset();
    FakeArch::state().creds = c.creds;
    start(sysfs);
    ERR_Type = 0;
    int section = io_Init();
    if (c.open_code == 0) {
      EXPECT_EQ(section, 0) << c.name << ": " << tarnix_GetErrMsg();
      EXPECT_EQ(tarnix_GetErrCode(), 0) << c.name;
      EXPECT_EQ(io_GetDRAMCLK(), 266u) << c.name;
      io_outpb(0x7B, 0x01);
      io_inpb(0xFB00);
      EXPECT_EQ(instructions(), 2u) << c.name;
      EXPECT_EQ(FakeArch::faults(), 0u) << c.name;
    } else {
      EXPECT_EQ(section, -1) << c.name;
      EXPECT_EQ(tarnix_GetErrCode(), c.open_code) << c.name;
      EXPECT_STREQ(tarnix_GetErrMsg(), c.open_message) << c.name;
      EXPECT_FALSE(io_InUse()) << c.name;
    }
    EXPECT_EQ(FakeArch::faults(), 0u) << c.name;

    ERR_Type = 0;
    write_sb_regb(0xC1, 0xAB);
    std::vector<uint8_t> south = sysfs.bytes(0, kSouth, 0);
    ASSERT_EQ(south.size(), FakeSysfs::kConfigSize);
    if (c.open_code == 0) {
      EXPECT_EQ(south[0xC1], c.writes ? 0xAB : 0x00) << c.name;
      if (!c.writes) {
        EXPECT_EQ(tarnix_GetErrCode(), 103) << c.name;
        EXPECT_STREQ(tarnix_GetErrMsg(), "no permission to write PCI configuration space")
            << c.name;
      }
    }
    io_Close(section);
  }
}

TEST_F(LinuxIoFlowTest, ARefusedPermissionLeavesHardwareAccessUnopened) {
  FakeSysfs sysfs;
  sysfs.make_board(0x505);  // would decode as 333 MHz DRAM, 800 MHz CPU
  start(sysfs);
  uint32_t cpu = io_GetCPUCLK(), dram = io_GetDRAMCLK();
  ASSERT_NE(dram, 333u);
  FakeArch::state().creds.sys_rawio = false;
  EXPECT_EQ(io_Init(), -1);
  EXPECT_EQ(tarnix_GetErrCode(), 103);
  EXPECT_STREQ(tarnix_GetErrMsg(), "no permission to access I/O ports");
  EXPECT_FALSE(io_InUse());
  EXPECT_FALSE(fake_backend().ports_held(0x78, 0x78));
  EXPECT_EQ(io_GetCPUCLK(), cpu);
  EXPECT_EQ(io_GetDRAMCLK(), dram);
  EXPECT_FALSE(io_init());
  EXPECT_EQ(instructions(), 0u);

  // Once the system grants the ports, the same board opens and decodes its clocks.
  FakeArch::state().creds.sys_rawio = true;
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
  EXPECT_EQ(instructions(), 0u);
}

}  // namespace
}  // namespace tarnix::test
