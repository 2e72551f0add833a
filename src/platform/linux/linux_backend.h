// Port access, configuration cycles and clocks on the real board under Linux.
//
// The logic is a template over `Arch`, the few things that touch the machine (port
// instructions, ioperm, the time-stamp counter), so tests can run it against fakes and
// a fake sysfs tree: no test ever executes a real port instruction.
//
// - Configuration cycles go through the kernel's per-device configuration file
//   (<sysfs>/bus/pci/devices/0000:BB:DD.F/config). The kernel serialises them with its
//   own accesses, and reading one needs no port permission, so the processor can be
//   identified before the library executes any in or out instruction.
// - Port permission is asked for only after the processor was recognised (the first
//   opening of an I/O section) and given back at the last closing. The controllers'
//   bases are relocatable through bridge registers, so the whole port space is asked
//   for; ioperm covers all 65536 ports.
// - User space cannot mask interrupts (ioperm and iopl both leave cli/sti privileged),
//   so interrupt masking only counts, as on the other protected-mode builds.
#pragma once

#include <fcntl.h>
#include <time.h>
#include <unistd.h>

#include <array>
#include <cstdint>
#include <cstdio>
#include <string>

namespace tarnix::platform {

template <class Arch>
class LinuxBackend {
 public:
  static constexpr unsigned kPortCount = 0x10000;

  explicit LinuxBackend(std::string sysfs_root = "/sys") : sysfs_(std::move(sysfs_root)) {
    fds_.fill(kUnopened);
  }
  ~LinuxBackend() {
    for (int fd : fds_)
      if (fd >= 0) ::close(fd);
  }
  LinuxBackend(const LinuxBackend&) = delete;
  LinuxBackend& operator=(const LinuxBackend&) = delete;

  uint32_t pci_read(uint32_t addr) {
    int fd = config_file(addr);
    uint8_t buf[4];
    if (fd < 0 || ::pread(fd, buf, 4, addr & kRegisterBits) != 4) return 0xFFFFFFFFu;
    return uint32_t{buf[0]} | uint32_t{buf[1]} << 8 | uint32_t{buf[2]} << 16 |
           uint32_t{buf[3]} << 24;
  }

  // Writes only the bytes the mask covers: the kernel makes byte and word cycles itself,
  // so no read-modify-write of the doubleword is needed (or racing with anyone).
  void pci_write(uint32_t addr, uint32_t value, uint32_t mask) {
    int fd = config_file(addr);
    if (fd < 0 || mask == 0) return;
    unsigned first = 0;
    while (((mask >> (8 * first)) & 0xFF) == 0) ++first;
    unsigned last = 3;
    while (((mask >> (8 * last)) & 0xFF) == 0) --last;
    uint8_t buf[4];
    for (unsigned i = first; i <= last; ++i)
      buf[i - first] = static_cast<uint8_t>(value >> (8 * i));
    auto len = static_cast<size_t>(last - first + 1);
    ssize_t n = ::pwrite(fd, buf, len, (addr & kRegisterBits) + first);
    (void)n;  // configuration writes report nothing to the library
  }

  bool io_acquire() {
    if (ports_held_) return true;
    ports_held_ = Arch::ioperm(0, kPortCount, 1) == 0;
    return ports_held_;
  }

  void io_release() {
    if (!ports_held_) return;
    Arch::ioperm(0, kPortCount, 0);
    ports_held_ = false;
  }
  bool ports_held() const { return ports_held_; }

  static uint32_t clock_ms() {
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    // Only differences count, so the count may wrap.
    return static_cast<uint32_t>(static_cast<uint64_t>(ts.tv_sec) * 1000u +
                                 static_cast<uint64_t>(ts.tv_nsec) / 1000000u);
  }

 private:
  static constexpr uint32_t kRegisterBits = 0xFC;
  static constexpr int kUnopened = -2;
  static constexpr int kMissing = -1;

  // One cached descriptor per (bus, device, function): the address bits 23..8.
  int config_file(uint32_t addr) {
    unsigned bus = (addr >> 16) & 0xFF, dev = (addr >> 11) & 0x1F, fn = (addr >> 8) & 0x7;
    unsigned slot = bus << 8 | dev << 3 | fn;
    if (fds_[slot] == kUnopened) {
      char path[128];
      std::snprintf(path, sizeof path, "/bus/pci/devices/0000:%02x:%02x.%x/config", bus, dev, fn);
      int fd = ::open((sysfs_ + path).c_str(), O_RDWR | O_CLOEXEC);
      if (fd < 0) fd = ::open((sysfs_ + path).c_str(), O_RDONLY | O_CLOEXEC);
      fds_[slot] = fd < 0 ? kMissing : fd;
    }
    return fds_[slot];
  }

  std::string sysfs_;
  std::array<int, 256 * 32 * 8> fds_;
  bool ports_held_ = false;
};

}  // namespace tarnix::platform
