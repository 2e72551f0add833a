// The Linux backend's configuration access and port permission, against a fake sysfs
// tree and a fake ioperm.
#include <gtest/gtest.h>

#include <memory>

#include "fake_machine.h"

namespace tarnix::test {
namespace {

constexpr uint32_t address(unsigned bus, unsigned dev, unsigned fn, unsigned reg) {
  return 0x80000000u | bus << 16 | dev << 11 | fn << 8 | reg;
}

class LinuxBackendTest : public ::testing::Test {
 protected:
  void SetUp() override { FakeArch::reset(); }
  // A fresh backend per case: it caches a descriptor per device.
  std::unique_ptr<FakeBackend> backend() { return std::make_unique<FakeBackend>(sysfs.root()); }
  // Every byte of a device's space holds its own offset plus `salt`.
  void fill(unsigned bus, unsigned dev, unsigned fn, uint8_t salt) {
    sysfs.add(bus, dev, fn);
    for (unsigned i = 0; i < FakeSysfs::kConfigSize; ++i)
      sysfs.put8(bus, dev, fn, i, static_cast<uint8_t>(i + salt));
  }
  FakeSysfs sysfs;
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
}

TEST_F(LinuxBackendTest, MissingDevicesAndShortFilesReadAllOnes) {
  sysfs.add(0, 7, 0, 64);  // as an unprivileged reader sees it: the header only
  sysfs.put32(0, 7, 0, 0x3C, 0x11223344);
  auto b = backend();
  EXPECT_EQ(b->pci_read(address(0, 0, 0, 0x00)), 0xFFFFFFFFu);  // no such device
  EXPECT_EQ(b->pci_read(address(0, 7, 0, 0x3C)), 0x11223344u);
  EXPECT_EQ(b->pci_read(address(0, 7, 0, 0x40)), 0xFFFFFFFFu);  // beyond what is shown
  EXPECT_TRUE(FakeArch::state().ports.empty());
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
}

TEST_F(LinuxBackendTest, WritesToAMissingDeviceGoNowhere) {
  auto b = backend();
  b->pci_write(address(0, 0, 0, 0x60), 0x12345678, 0xFFFFFFFF);
  EXPECT_EQ(b->pci_read(address(0, 0, 0, 0x60)), 0xFFFFFFFFu);
}

TEST_F(LinuxBackendTest, PortPermissionIsAskedForOnceAndGivenBack) {
  auto b = backend();
  b->io_release();  // nothing held: nothing to give back
  EXPECT_TRUE(FakeArch::state().ioperm.empty());
  EXPECT_TRUE(b->io_acquire());
  EXPECT_TRUE(b->io_acquire());
  EXPECT_TRUE(b->ports_held());
  b->io_release();
  b->io_release();
  EXPECT_FALSE(b->ports_held());
  const auto& calls = FakeArch::state().ioperm;
  ASSERT_EQ(calls.size(), 2u);
  EXPECT_EQ(calls[0].from, 0u);
  EXPECT_EQ(calls[0].num, FakeBackend::kPortCount);
  EXPECT_EQ(calls[0].on, 1);
  EXPECT_EQ(calls[1].from, 0u);
  EXPECT_EQ(calls[1].num, FakeBackend::kPortCount);
  EXPECT_EQ(calls[1].on, 0);
}

TEST_F(LinuxBackendTest, ARefusedPermissionHoldsNothingAndIsAskedForAgain) {
  auto b = backend();
  FakeArch::state().refuse = true;
  EXPECT_FALSE(b->io_acquire());
  EXPECT_FALSE(b->ports_held());
  b->io_release();  // nothing to give back
  ASSERT_EQ(FakeArch::state().ioperm.size(), 1u);
  FakeArch::state().refuse = false;
  EXPECT_TRUE(b->io_acquire());
  EXPECT_EQ(FakeArch::state().ioperm.size(), 2u);
}

}  // namespace
}  // namespace tarnix::test
