// SPDX-License-Identifier: MIT
// A fake machine for the Linux backend: port instructions that only record, and a fake
// kernel that grants and refuses as the real one does. ioperm needs CAP_SYS_RAWIO and
// grants ports to the calling thread only; the PCI configuration files (a sysfs tree in
// a temporary directory) are root-owned, mode 0644, opened for writing only by root or
// with CAP_DAC_OVERRIDE, and show a file opened without CAP_SYS_ADMIN only its first 64
// bytes.
#pragma once

#include <sys/types.h>

#include <bitset>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "platform/linux/linux_backend.h"
#include "platform/platform.h"

namespace tarnix::test {

struct FakeArch {
  // What the kernel checks of the process. The default is root, as the tests run.
  struct Credentials {
    bool root = true;          // uid 0: the owner of the configuration files
    bool sys_rawio = true;     // CAP_SYS_RAWIO: ioperm
    bool sys_admin = true;     // CAP_SYS_ADMIN when a configuration file is opened
    bool dac_override = true;  // CAP_DAC_OVERRIDE: write access to another user's file
  };
  // A process with exactly these capabilities and no other privilege.
  static Credentials non_root(bool sys_rawio, bool sys_admin, bool dac_override) {
    return Credentials{false, sys_rawio, sys_admin, dac_override};
  }

  struct IopermCall {
    unsigned long from;
    unsigned long num;
    int on;
    std::thread::id thread;
  };
  struct PortInstruction {
    bool out;
    unsigned width;
    uint16_t port;
    uint32_t value;
    // The calling thread held permission for every byte of it. An instruction without is
    // what the real kernel ends the process for (SIGSEGV).
    bool permitted;
  };
  struct State {
    Credentials creds;
    std::vector<IopermCall> ioperm;
    std::vector<PortInstruction> ports;
    std::map<std::thread::id, std::bitset<0x10000>> io_bitmap;  // per thread, as ioperm
    std::map<int, bool> whole_view;  // open configuration files: opened with CAP_SYS_ADMIN
    std::vector<platform::Refusal> refusals;
    // Stands in for hardware access's identification in tests of the backend alone;
    // empty: the library's own, the hook hardware access handed the platform.
    std::function<bool()> identify;
    unsigned identifications = 0;
  };
  static State& state();
  // A fresh kernel with no grants. Descriptors the backend holds keep their view.
  static void reset();
  static size_t faults();  // port instructions made without permission

  // The kernel.
  static int ioperm(unsigned long from, unsigned long num, int on);
  static int open(const char* path, int flags);
  static int close(int fd);
  static ssize_t pread(int fd, void* buf, size_t n, off_t off);
  static ssize_t pwrite(int fd, const void* buf, size_t n, off_t off);
  // The machine: port instructions read all ones, as on a bus where nothing answers.
  static uint32_t in(uint16_t port, unsigned width);
  static void out(uint16_t port, unsigned width, uint32_t value);
  // Hardware access.
  static bool identify();
  static void refused(platform::Refusal why);
};

// bus/pci/devices/0000:BB:DD.F/config files under a fresh temporary directory, removed
// again with the object.
class FakeSysfs {
 public:
  static constexpr std::size_t kConfigSize = 256;

  FakeSysfs();
  ~FakeSysfs();
  FakeSysfs(const FakeSysfs&) = delete;
  FakeSysfs& operator=(const FakeSysfs&) = delete;

  const std::string& root() const { return root_; }
  // A device whose configuration file holds 256 zero bytes.
  void add(unsigned bus, unsigned dev, unsigned fn);
  void put8(unsigned bus, unsigned dev, unsigned fn, unsigned offset, uint8_t value);
  void put32(unsigned bus, unsigned dev, unsigned fn, unsigned offset, uint32_t value);
  std::vector<uint8_t> bytes(unsigned bus, unsigned dev, unsigned fn) const;

  // The three functions the library reads, set up as the board or as another machine.
  // The board: signature "QZR2", revisions and IDE id of the first processor (code 21),
  // north-bridge register 0x60 = `clocks`.
  void make_board(uint32_t clocks = 0x309);
  void make_other_machine();

 private:
  std::string config_path(unsigned bus, unsigned dev, unsigned fn) const;
  std::string root_;
};

using FakeBackend = platform::LinuxBackend<FakeArch>;

// The fake platform's backend (fake_platform.cpp): every port and PCI access of the
// library goes through it, to the sysfs tree it was last pointed at.
void use_sysfs(const std::string& root);
// The hooks hardware access handed the fake platform when the test program was loaded.
const platform::AccessHooks& access_hooks();
// The millisecond clock: a counter that moves one per read (the default), or the real
// monotonic clock, for tests whose time-outs race a peer on a pty.
void use_wall_clock(bool on);
FakeBackend& fake_backend();

}  // namespace tarnix::test
