// SPDX-License-Identifier: MIT
// Port access, configuration cycles and clocks on the real board under Linux.
//
// The logic is a template over `Arch`: the things that touch the machine or the kernel
// (port instructions, ioperm, the configuration files) and the two questions the
// backend puts to hardware access (is this the board? record a refusal). Tests run it
// against a fake machine and a fake kernel: no test ever executes a real port instruction.
//
// - Nothing touches a machine that was not identified as the board. A port instruction
//   or a configuration write asked for while the processor is not known to be the
//   board's (before the first opening, after the last closing) first has it identified,
//   as an opening does. On another machine the instruction or write is not made: a port
//   read gives all ones and hardware access has recorded why.
// - Port permission is asked for by range: an aligned block of 8 ports at the first
//   access that touches it. ioperm grants ports to the calling thread only, so the
//   grants are kept per thread, and a thread asks for each block it uses itself. An
//   opening asks at once for the GPIO ports, so that a refusal fails the opening; the
//   controllers' blocks (their bases move with bridge registers) follow at their first
//   access. Grants are kept until the last section closes. After that every access
//   starts over (identification, then permission), so a module still at work after
//   another caller closed the last section never meets a port it may not use.
// - Configuration cycles go through the kernel's per-device configuration file
//   (<sysfs>/bus/pci/devices/0000:BB:DD.F/config). The kernel serialises them with its
//   own accesses, and reading one needs no port permission, so the processor is
//   identified before any in or out instruction. The kernel shows a reader that opened
//   the file without CAP_SYS_ADMIN only the first 64 bytes, and opens the root-owned
//   (0644) file for writing only for root or CAP_DAC_OVERRIDE; the backend tells both
//   apart from what the hardware says (pci_hidden, a recorded write refusal).
// - User space cannot mask interrupts (ioperm and iopl both leave cli/sti privileged),
//   so interrupt masking only counts, as on the other protected-mode builds.
#pragma once

#include <fcntl.h>
#include <sys/types.h>
#include <time.h>

#include <array>
#include <atomic>
#include <bitset>
#include <cstdint>
#include <cstdio>

namespace tarnix::platform {

// What hardware access is told when the backend refuses an access.
enum class Refusal : uint8_t {
  kPorts,        // the system refused port permission (or no grant can cover the range)
  kConfigWrite,  // the configuration file could not be opened or written for writing
};

template <class Arch>
class LinuxBackend {
 public:
  static constexpr unsigned kPortCount = 0x10000;
  static constexpr unsigned kBlockPorts = 8;  // the unit of a port-permission grant
  static constexpr unsigned kBlocks = kPortCount / kBlockPorts;
  // The GPIO data and direction registers, asked for at the first opening.
  static constexpr uint16_t kGpioData = 0x78;
  static constexpr uint16_t kGpioDirection = 0x98;
  static constexpr unsigned kGpioPorts = 5;

  explicit LinuxBackend(const char* sysfs_root = "/sys") : epoch_(next_epoch()) {
    std::snprintf(root_, sizeof root_, "%s", sysfs_root);
    fds_.fill(kUnopened);
  }
  ~LinuxBackend() {
    for (int fd : fds_)
      if (fd >= 0) Arch::close(fd);
  }
  LinuxBackend(const LinuxBackend&) = delete;
  LinuxBackend& operator=(const LinuxBackend&) = delete;

  // --- Ports ---------------------------------------------------------------------------
  // The hardware path: a look at the calling thread's grants, then the bare instruction.
  template <unsigned Width>
  uint32_t in(uint16_t port) {
    if (!may_access(port, Width)) [[unlikely]]
      return kAllOnes >> (32 - 8 * Width);
    return Arch::in(port, Width);
  }
  template <unsigned Width>
  void out(uint16_t port, uint32_t value) {
    if (!may_access(port, Width)) [[unlikely]]
      return;
    Arch::out(port, Width, value);
  }

  // The first opening, once hardware access has identified the board: asks for the GPIO
  // ports for the calling thread. False, with nothing held, when the system refuses.
  bool io_acquire() {
    board_ = true;
    if (grant(kGpioData, kGpioData + kGpioPorts - 1) &&
        grant(kGpioDirection, kGpioDirection + kGpioPorts - 1))
      return true;
    io_release();
    return false;
  }

  // The last closing: gives back what the calling thread was granted and forgets the
  // identification. Other threads' grants cannot be revoked from here; they lapse in the
  // backend's books and are asked for again before their next use.
  void io_release() {
    Grants& g = grants();
    if (g.epoch == epoch_) {
      unsigned b = 0;
      while (b < kBlocks) {
        if (!g.blocks.test(b)) {
          ++b;
          continue;
        }
        unsigned end = b;
        while (end < kBlocks && g.blocks.test(end)) ++end;
        Arch::ioperm(b * kBlockPorts, (end - b) * kBlockPorts, 0);
        b = end;
      }
    }
    g = Grants{};
    board_ = false;
    epoch_ = next_epoch();
  }

  // Whether the calling thread holds permission for every port of [first, last].
  bool ports_held(uint16_t first, uint16_t last) const {
    const Grants& g = grants();
    if (g.epoch != epoch_) return false;
    for (unsigned b = first / kBlockPorts; b <= last / kBlockPorts; ++b)
      if (!g.blocks.test(b)) return false;
    return true;
  }
  bool board_identified() const { return board_; }

  // --- Configuration space ---------------------------------------------------------------
  uint32_t pci_read(uint32_t addr) {
    int fd = config_file(addr);
    if (fd < 0) return kAllOnes;
    uint8_t buf[4];
    ssize_t n = Arch::pread(fd, buf, 4, static_cast<off_t>(addr & kRegisterBits));
    if (n != 4) {
      // A short read of an existing device is the kernel hiding the rest of its space.
      if (n >= 0) hidden_ = true;
      return kAllOnes;
    }
    return uint32_t{buf[0]} | uint32_t{buf[1]} << 8 | uint32_t{buf[2]} << 16 |
           uint32_t{buf[3]} << 24;
  }

  // Writes only the bytes the mask covers: the kernel makes byte and word cycles itself,
  // so no read-modify-write of the doubleword is needed (or racing with anyone). A write
  // to a device that is not there goes nowhere, as on the bus.
  void pci_write(uint32_t addr, uint32_t value, uint32_t mask) {
    if (mask == 0 || !identified()) return;
    int fd = config_file(addr);
    if (fd < 0) return;
    if (!writable_.test(slot_of(addr))) {
      Arch::refused(Refusal::kConfigWrite);
      return;
    }
    unsigned first = 0;
    while (((mask >> (8 * first)) & 0xFF) == 0) ++first;
    unsigned last = 3;
    while (((mask >> (8 * last)) & 0xFF) == 0) --last;
    uint8_t buf[4];
    for (unsigned i = first; i <= last; ++i)
      buf[i - first] = static_cast<uint8_t>(value >> (8 * i));
    auto len = static_cast<size_t>(last - first + 1);
    if (Arch::pwrite(fd, buf, len, static_cast<off_t>((addr & kRegisterBits) + first)) !=
        static_cast<ssize_t>(len))
      Arch::refused(Refusal::kConfigWrite);
  }

  // True once the kernel has shown this process only part of a device's configuration
  // space: what was read beyond it came back as all ones, not from the device.
  bool pci_hidden() const { return hidden_; }

  static uint32_t clock_ms() {
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    // Only differences count, so the count may wrap.
    return static_cast<uint32_t>(static_cast<uint64_t>(ts.tv_sec) * 1000u +
                                 static_cast<uint64_t>(ts.tv_nsec) / 1000000u);
  }

 private:
  static constexpr uint32_t kAllOnes = 0xFFFFFFFFu;
  static constexpr uint32_t kRegisterBits = 0xFC;
  static constexpr int kUnopened = -2;
  static constexpr int kMissing = -1;
  static constexpr unsigned kSlots = 256 * 32 * 8;

  // The blocks the calling thread was granted while the backend's books read `epoch`.
  // Any other epoch means nothing is known to be held.
  struct Grants {
    uint32_t epoch = 0;
    std::bitset<kBlocks> blocks;
  };
  static Grants& grants() {
    static thread_local Grants g;
    return g;
  }
  // Every backend and every last closing gets its own epoch, so books written for one
  // are never read as another's.
  static uint32_t next_epoch() {
    static std::atomic<uint32_t> counter{0};
    uint32_t e = ++counter;
    return e != 0 ? e : ++counter;
  }

  bool may_access(uint16_t port, unsigned width) {
    const Grants& g = grants();
    unsigned last = port + width - 1;
    if (g.epoch == epoch_ && last < kPortCount && g.blocks.test(port / kBlockPorts) &&
        g.blocks.test(last / kBlockPorts)) [[likely]]
      return true;
    return open_ports(port, last);
  }

  // The first access of a block by this thread since the last closing.
  [[gnu::noinline]] bool open_ports(uint16_t first, unsigned last) {
    if (!identified()) return false;
    // A multi-byte access past port 0xFFFF cannot be permitted by any grant.
    if (last >= kPortCount || !grant(first, last)) {
      Arch::refused(Refusal::kPorts);
      return false;
    }
    return true;
  }

  bool identified() {
    if (!board_) board_ = Arch::identify();
    return board_;
  }

  bool grant(unsigned first, unsigned last) {
    Grants& g = grants();
    if (g.epoch != epoch_) g = Grants{epoch_, {}};
    for (unsigned b = first / kBlockPorts; b <= last / kBlockPorts; ++b) {
      if (g.blocks.test(b)) continue;
      if (Arch::ioperm(b * kBlockPorts, kBlockPorts, 1) != 0) return false;
      g.blocks.set(b);
    }
    return true;
  }

  // One cached descriptor per (bus, device, function): the address bits 23..8.
  static unsigned slot_of(uint32_t addr) { return (addr >> 8) & 0xFFFF; }
  int config_file(uint32_t addr) {
    unsigned slot = slot_of(addr);
    if (fds_[slot] == kUnopened) {
      unsigned bus = slot >> 8, dev = (slot >> 3) & 0x1F, fn = slot & 0x7;
      char path[sizeof root_ + 64];
      std::snprintf(path, sizeof path, "%s/bus/pci/devices/0000:%02x:%02x.%x/config", root_, bus,
                    dev, fn);
      int fd = Arch::open(path, O_RDWR | O_CLOEXEC);
      if (fd >= 0) writable_.set(slot);
      if (fd < 0) fd = Arch::open(path, O_RDONLY | O_CLOEXEC);
      fds_[slot] = fd < 0 ? kMissing : fd;
    }
    return fds_[slot];
  }

  char root_[128] = {};
  std::array<int, kSlots> fds_;
  std::bitset<kSlots> writable_;
  uint32_t epoch_;
  bool board_ = false;
  bool hidden_ = false;
};

}  // namespace tarnix::platform
