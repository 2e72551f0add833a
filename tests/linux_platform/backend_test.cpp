// SPDX-License-Identifier: MIT
// The Linux backend alone, against the fake kernel: configuration access as a process
// with and without privileges sees it, and port permission asked for block by block,
// per thread, only on a machine hardware access has identified.
#include <gtest/gtest.h>

#include <memory>
#include <thread>

#include "fake_machine.h"

namespace tarnix::test {
namespace {

using platform::Refusal;
using Credentials = FakeArch::Credentials;

constexpr uint32_t address(unsigned bus, unsigned dev, unsigned fn, unsigned reg) {
  return 0x80000000u | bus << 16 | dev << 11 | fn << 8 | reg;
}

class LinuxBackendTest : public ::testing::Test {
 protected:
  void SetUp() override {
    FakeArch::reset();
    FakeArch::state().identify = [this] { return board; };
  }
  // A fresh backend per case: it caches a descriptor per device, with the view its
  // opener's privileges gave it.
  std::unique_ptr<FakeBackend> backend() {
    return std::make_unique<FakeBackend>(sysfs.root().c_str());
  }
  // Every byte of a device's space holds its own offset plus `salt`.
  void fill(unsigned bus, unsigned dev, unsigned fn, uint8_t salt) {
    sysfs.add(bus, dev, fn);
    for (unsigned i = 0; i < FakeSysfs::kConfigSize; ++i)
      sysfs.put8(bus, dev, fn, i, static_cast<uint8_t>(i + salt));
  }
  static const std::vector<FakeArch::IopermCall>& ioperm() { return FakeArch::state().ioperm; }
  static const std::vector<FakeArch::PortInstruction>& ports() { return FakeArch::state().ports; }

  FakeSysfs sysfs;
  bool board = true;  // what identification finds
};

TEST_F(LinuxBackendTest, ReadsTheDoublewordOfTheAddressedDeviceAndRegister) {
  fill(0, 0, 0, 0x00);
  fill(0, 7, 0, 0x40);
  fill(1, 31, 7, 0x80);  // the highest device and function numbers name the right file
  struct Case {
    uint32_t addr;
    uint32_t expect;
  } cases[] = {
      {address(0, 0, 0, 0x00), 0x03020100},  {address(0, 0, 0, 0x90), 0x93929190},
      {address(0, 0, 0, 0xFC), 0xFFFEFDFC},  {address(0, 7, 0, 0x08), 0x4B4A4948},
      {address(1, 31, 7, 0x60), 0xE3E2E1E0},
  };
  auto b = backend();
  for (const auto& c : cases) EXPECT_EQ(b->pci_read(c.addr), c.expect) << std::hex << c.addr;
  EXPECT_FALSE(b->pci_hidden());
}

// The kernel shows a file opened without CAP_SYS_ADMIN only its 64-byte header; the
// backend says so instead of passing the all-ones beyond it off as the device's.
TEST_F(LinuxBackendTest, WithoutSysAdminOnlyTheHeaderIsReadAndTheRestIsReportedHidden) {
  fill(0, 7, 0, 0x00);
  struct Case {
    const char* name;
    Credentials creds;
    bool hidden;
  } cases[] = {
      {"root", Credentials{}, false},
      {"CAP_SYS_ADMIN", FakeArch::non_root(false, true, false), false},
      {"CAP_SYS_RAWIO and CAP_DAC_OVERRIDE", FakeArch::non_root(true, false, true), true},
  };
  for (const auto& c : cases) {
    FakeArch::state().creds = c.creds;
    auto b = backend();
    EXPECT_EQ(b->pci_read(address(0, 0, 0, 0x00)), 0xFFFFFFFFu) << c.name;  // no such device
    EXPECT_FALSE(b->pci_hidden()) << c.name << ": an absent device hides nothing";
    EXPECT_EQ(b->pci_read(address(0, 7, 0, 0x3C)), 0x3F3E3D3Cu) << c.name;
    EXPECT_FALSE(b->pci_hidden()) << c.name;
    EXPECT_EQ(b->pci_read(address(0, 7, 0, 0x90)), c.hidden ? 0xFFFFFFFFu : 0x93929190u) << c.name;
    EXPECT_EQ(b->pci_hidden(), c.hidden) << c.name;
  }
  EXPECT_TRUE(ports().empty());
}

TEST_F(LinuxBackendTest, WritesOnlyTheBytesTheMaskCovers) {
  struct Case {
    uint32_t value;
    uint32_t mask;
    uint32_t expect;  // the doubleword at 0x60 afterwards; it starts as 0x63626160
  } cases[] = {
      {0xAB000000, 0xFF000000, 0xAB626160},  // byte at offset 3
      {0x0000CD00, 0x0000FF00, 0x6362CD60},  // byte at offset 1
      {0xBEEF0000, 0xFFFF0000, 0xBEEF6160},  // upper word
      {0x00BEEF00, 0x00FFFF00, 0x63BEEF60},  // word at byte 1
      {0x12345678, 0xFFFFFFFF, 0x12345678},  // doubleword
      {0xFFFFFFFF, 0x00000000, 0x63626160},  // nothing
  };
  for (const auto& c : cases) {
    fill(0, 0, 0, 0x00);
    auto b = backend();
    b->pci_write(address(0, 0, 0, 0x60), c.value, c.mask);
    auto bytes = sysfs.bytes(0, 0, 0);
    ASSERT_EQ(bytes.size(), FakeSysfs::kConfigSize);
    uint32_t got = uint32_t{bytes[0x60]} | uint32_t{bytes[0x61]} << 8 |
                   uint32_t{bytes[0x62]} << 16 | uint32_t{bytes[0x63]} << 24;
    EXPECT_EQ(got, c.expect) << "mask " << std::hex << c.mask;
    // Nothing outside the doubleword moved.
    for (unsigned i = 0; i < bytes.size(); ++i)
      if (i < 0x60 || i > 0x63) {
        ASSERT_EQ(bytes[i], static_cast<uint8_t>(i)) << i;
      }
  }
  EXPECT_TRUE(FakeArch::state().refusals.empty());
}

// The configuration files are root's, mode 0644: a write needs root or
// CAP_DAC_OVERRIDE, and a refused one is reported, not lost in silence.
TEST_F(LinuxBackendTest, AConfigurationWriteNeedsRootOrDacOverride) {
  struct Case {
    const char* name;
    Credentials creds;
    bool lands;
  } cases[] = {
      {"root", Credentials{}, true},
      {"CAP_DAC_OVERRIDE", FakeArch::non_root(false, false, true), true},
      {"CAP_SYS_RAWIO and CAP_SYS_ADMIN", FakeArch::non_root(true, true, false), false},
  };
  for (const auto& c : cases) {
    fill(0, 7, 0, 0x00);
    FakeArch::reset();
    FakeArch::state().identify = [] { return true; };
    FakeArch::state().creds = c.creds;
    auto b = backend();
    b->pci_write(address(0, 7, 0, 0xC0), 0x12345678, 0xFFFFFFFF);
    auto bytes = sysfs.bytes(0, 7, 0);
    ASSERT_EQ(bytes.size(), FakeSysfs::kConfigSize);
    EXPECT_EQ(bytes[0xC0], c.lands ? 0x78 : 0xC0) << c.name;
    if (c.lands) {
      EXPECT_TRUE(FakeArch::state().refusals.empty()) << c.name;
    } else {
      EXPECT_EQ(FakeArch::state().refusals, std::vector<Refusal>{Refusal::kConfigWrite}) << c.name;
    }
    // Reading the same device still works through the read-only descriptor.
    EXPECT_EQ(b->pci_read(address(0, 7, 0, 0x08)), 0x0B0A0908u) << c.name;
  }
}

TEST_F(LinuxBackendTest, WritesToAMissingDeviceGoNowhere) {
  auto b = backend();
  b->pci_write(address(0, 0, 0, 0x60), 0x12345678, 0xFFFFFFFF);
  EXPECT_EQ(b->pci_read(address(0, 0, 0, 0x60)), 0xFFFFFFFFu);
  EXPECT_TRUE(FakeArch::state().refusals.empty());
}

TEST_F(LinuxBackendTest, OnAMachineNotIdentifiedAsTheBoardNothingIsTouched) {
  board = false;
  fill(0, 0, 0, 0x00);
  auto b = backend();
  EXPECT_EQ(b->in<1>(0x78), 0xFFu);
  EXPECT_EQ(b->in<2>(0x3F8), 0xFFFFu);
  EXPECT_EQ(b->in<4>(0xCFC), 0xFFFFFFFFu);
  b->out<1>(0x98, 0x12);
  b->out<4>(0xCF8, 0x80000000);
  b->pci_write(address(0, 0, 0, 0x60), 0, 0xFFFFFFFF);
  EXPECT_TRUE(ports().empty());
  EXPECT_TRUE(ioperm().empty());
  EXPECT_EQ(sysfs.bytes(0, 0, 0)[0x60], 0x60);
  EXPECT_FALSE(b->board_identified());
  // Identification was asked for, and the refusal is its own (hardware access recorded
  // why), not a port-permission one.
  EXPECT_GT(FakeArch::state().identifications, 0u);
  EXPECT_TRUE(FakeArch::state().refusals.empty());
}

TEST_F(LinuxBackendTest, PortPermissionIsAskedForBlockByBlockAtFirstUse) {
  auto b = backend();
  struct Access {
    uint16_t port;
    unsigned width;
    std::vector<unsigned long> new_blocks;  // the ioperm grants this access asks for
  } accesses[] = {
      {0x7B, 1, {0x78}},
      {0x7C, 1, {}},                  // the same block
      {0x78, 4, {}},                  //
      {0xFB0E, 4, {0xFB08, 0xFB10}},  // a doubleword across two blocks asks for both
      {0xFB10, 2, {}},
      {0x3FD, 1, {0x3F8}},
  };
  size_t seen = 0;
  for (const auto& a : accesses) {
    if (a.width == 1) b->out<1>(a.port, 0);
    if (a.width == 2) b->in<2>(a.port);
    if (a.width == 4) b->in<4>(a.port);
    std::vector<unsigned long> asked;
    for (; seen < ioperm().size(); ++seen) {
      EXPECT_EQ(ioperm()[seen].num, FakeBackend::kBlockPorts);
      EXPECT_EQ(ioperm()[seen].on, 1);
      asked.push_back(ioperm()[seen].from);
    }
    EXPECT_EQ(asked, a.new_blocks) << std::hex << a.port;
  }
  ASSERT_EQ(ports().size(), std::size(accesses));
  EXPECT_EQ(FakeArch::faults(), 0u);
  EXPECT_TRUE(b->ports_held(0x78, 0x7F));
  EXPECT_FALSE(b->ports_held(0x80, 0x80));
  EXPECT_EQ(FakeArch::state().identifications, 1u);
}

TEST_F(LinuxBackendTest, AnAccessPastTheLastPortIsRefusedWithoutAnInstruction) {
  auto b = backend();
  EXPECT_EQ(b->in<4>(0xFFFE), 0xFFFFFFFFu);
  b->out<2>(0xFFFF, 0x1234);
  EXPECT_TRUE(ports().empty());
  EXPECT_TRUE(ioperm().empty());
  EXPECT_EQ(FakeArch::state().refusals, (std::vector<Refusal>{Refusal::kPorts, Refusal::kPorts}));
  b->out<1>(0xFFFF, 0x12);  // the last port itself is an ordinary one
  ASSERT_EQ(ports().size(), 1u);
  EXPECT_TRUE(ports()[0].permitted);
}

TEST_F(LinuxBackendTest, WithoutSysRawioNoInstructionIsMadeAndPermissionIsAskedAgainLater) {
  FakeArch::state().creds = FakeArch::non_root(false, true, true);
  auto b = backend();
  EXPECT_EQ(b->in<1>(0x78), 0xFFu);
  EXPECT_TRUE(ports().empty());
  EXPECT_EQ(FakeArch::state().refusals, std::vector<Refusal>{Refusal::kPorts});
  EXPECT_FALSE(b->ports_held(0x78, 0x78));
  FakeArch::state().creds.sys_rawio = true;
  b->out<1>(0x78, 1);
  ASSERT_EQ(ports().size(), 1u);
  EXPECT_TRUE(ports()[0].permitted);
}

TEST_F(LinuxBackendTest, AnOpeningAsksForTheGpioPortsAndTheLastClosingGivesBackEveryGrant) {
  auto b = backend();
  ASSERT_TRUE(b->io_acquire());
  ASSERT_EQ(ioperm().size(), 2u);
  EXPECT_EQ(ioperm()[0].from, 0x78u);
  EXPECT_EQ(ioperm()[1].from, 0x98u);
  for (const auto& c : ioperm()) EXPECT_EQ(c.num, FakeBackend::kBlockPorts);
  b->in<1>(0x7C);
  b->in<1>(0x9C);
  EXPECT_EQ(ioperm().size(), 2u);  // the opening already holds them
  b->in<1>(0xA0);                  // the block next to the direction registers
  b->in<1>(0xFB00);
  ASSERT_EQ(ioperm().size(), 4u);

  FakeArch::state().ioperm.clear();
  b->io_release();
  // Adjacent blocks go back in one call.
  std::vector<std::pair<unsigned long, unsigned long>> given;
  for (const auto& c : ioperm()) {
    EXPECT_EQ(c.on, 0);
    given.emplace_back(c.from, c.num);
  }
  EXPECT_EQ(given, (std::vector<std::pair<unsigned long, unsigned long>>{
                       {0x78, 8}, {0x98, 16}, {0xFB00, 8}}));
  EXPECT_FALSE(b->ports_held(0x78, 0x78));
  EXPECT_FALSE(b->board_identified());
  EXPECT_TRUE(FakeArch::state().io_bitmap[std::this_thread::get_id()].none());

  // Unopened again: the next access starts over with identification.
  unsigned identified = FakeArch::state().identifications;
  b->in<1>(0x78);
  EXPECT_EQ(FakeArch::state().identifications, identified + 1);
  EXPECT_EQ(FakeArch::faults(), 0u);
}

TEST_F(LinuxBackendTest, ARefusedOpeningHoldsNothing) {
  FakeArch::state().creds = FakeArch::non_root(false, true, true);
  auto b = backend();
  EXPECT_FALSE(b->io_acquire());
  EXPECT_FALSE(b->ports_held(0x78, 0x7C));
  EXPECT_FALSE(b->board_identified());
  FakeArch::state().creds.sys_rawio = true;
  EXPECT_TRUE(b->io_acquire());
  EXPECT_TRUE(b->ports_held(0x78, 0x7C));
  EXPECT_TRUE(b->ports_held(0x98, 0x9C));
}

// ioperm grants the calling thread only: a second thread asks for its own, and the
// books of one thread never let another make an instruction it holds no grant for.
TEST_F(LinuxBackendTest, EveryThreadAsksForItsOwnPermission) {
  auto b = backend();
  ASSERT_TRUE(b->io_acquire());
  b->in<1>(0xFB00);
  size_t before = ioperm().size();
  std::thread::id other;
  bool held_there = true;
  std::thread t([&] {
    other = std::this_thread::get_id();
    held_there = b->ports_held(0x78, 0x78);
    b->out<1>(0x78, 0x5A);
    b->in<1>(0xFB00);
  });
  t.join();
  EXPECT_FALSE(held_there);
  ASSERT_EQ(ioperm().size(), before + 2);
  EXPECT_EQ(ioperm()[before].thread, other);
  EXPECT_EQ(ioperm()[before].from, 0x78u);
  EXPECT_EQ(ioperm()[before + 1].from, 0xFB00u);
  EXPECT_EQ(FakeArch::faults(), 0u);
  EXPECT_TRUE(b->ports_held(0x78, 0x78));  // this thread's grants are its own
}

}  // namespace
}  // namespace tarnix::test
