// A fake machine for the Linux backend: port instructions and ioperm that only record,
// and a sysfs tree of PCI configuration files in a temporary directory.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "platform/linux/linux_backend.h"

namespace tarnix::test {

struct FakeArch {
  struct IopermCall {
    unsigned long from;
    unsigned long num;
    int on;
  };
  struct PortInstruction {
    bool out;
    unsigned width;
    uint16_t port;
    uint32_t value;
  };
  struct State {
    bool refuse = false;  // ioperm fails as for a process without CAP_SYS_RAWIO
    std::vector<IopermCall> ioperm;
    std::vector<PortInstruction> ports;
  };
  static State& state();
  static void reset() { state() = State{}; }

  static int ioperm(unsigned long from, unsigned long num, int on);
  // Port instructions read all ones, as on a bus where nothing answers.
  static uint32_t in(uint16_t port, unsigned width);
  static void out(uint16_t port, unsigned width, uint32_t value);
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
  // A device whose configuration file holds `size` zero bytes (the kernel shows only the
  // first 64 bytes to an unprivileged reader).
  void add(unsigned bus, unsigned dev, unsigned fn, std::size_t size = kConfigSize);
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

// The fake platform's backend (fake_platform.cpp): every PCI access of the library goes
// to the sysfs tree it was last pointed at.
void use_sysfs(const std::string& root);
// The millisecond clock: a counter that moves one per read (the default), or the real
// monotonic clock, for tests whose time-outs race a peer on a pty.
void use_wall_clock(bool on);
FakeBackend& fake_backend();

}  // namespace tarnix::test
