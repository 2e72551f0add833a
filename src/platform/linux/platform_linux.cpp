// SPDX-License-Identifier: MIT
// Platform layer on the real board under Linux: port instructions behind the backend's
// check of identification and permission, configuration cycles through sysfs,
// CLOCK_MONOTONIC and rdtsc.
#include <sys/io.h>
#include <unistd.h>

#include "../platform.h"
#include "../x86_ports.h"
#include "linux_backend.h"

namespace tarnix::platform {

namespace {

struct RealArch {
  // The bare instructions.
  static uint32_t in(uint16_t port, unsigned width) { return x86::in(port, width); }
  static void out(uint16_t port, unsigned width, uint32_t value) { x86::out(port, width, value); }

  static int ioperm(unsigned long from, unsigned long num, int on) {
    return ::ioperm(from, num, on);
  }
  static int open(const char* path, int flags) { return ::open(path, flags); }
  static int close(int fd) { return ::close(fd); }
  static ssize_t pread(int fd, void* buf, size_t n, off_t off) { return ::pread(fd, buf, n, off); }
  static ssize_t pwrite(int fd, const void* buf, size_t n, off_t off) {
    return ::pwrite(fd, buf, n, off);
  }

  static bool identify() { return hooks.identify != nullptr && hooks.identify(); }
  static void refused(Refusal why) {
    void (*report)() = why == Refusal::kPorts ? hooks.ports_refused : hooks.config_write_refused;
    if (report != nullptr) report();
  }

  // Hardware access's, handed over when the library is loaded. Without them no machine
  // would be taken for the board and nothing would be touched.
  static constinit inline AccessHooks hooks{};
};

// The object is built on the first call, so code running during static initialization elsewhere
// can already use it.
LinuxBackend<RealArch>& backend() {
  static LinuxBackend<RealArch> b;
  return b;
}

}  // namespace

// The template argument is the access width in bytes.
uint8_t port_in8(uint16_t port) {
  return static_cast<uint8_t>(backend().in<1>(port));
}
uint16_t port_in16(uint16_t port) {
  return static_cast<uint16_t>(backend().in<2>(port));
}
uint32_t port_in32(uint16_t port) {
  return backend().in<4>(port);
}
void port_out8(uint16_t port, uint8_t value) {
  backend().out<1>(port, value);
}
void port_out16(uint16_t port, uint16_t value) {
  backend().out<2>(port, value);
}
void port_out32(uint16_t port, uint32_t value) {
  backend().out<4>(port, value);
}

uint32_t pci_read(uint32_t addr) {
  return backend().pci_read(addr);
}
void pci_write(uint32_t addr, uint32_t value, uint32_t mask) {
  backend().pci_write(addr, value, mask);
}
bool pci_hidden() {
  return backend().pci_hidden();
}

void irq_mask() {}
void irq_unmask() {}

void set_access_hooks(const AccessHooks& hooks) {
  RealArch::hooks = hooks;
}

bool io_acquire() {
  return backend().io_acquire();
}
void io_release() {
  backend().io_release();
}

uint32_t clock_ms() {
  return LinuxBackend<RealArch>::clock_ms();
}
uint32_t tsc_low() {
  return static_cast<uint32_t>(__builtin_ia32_rdtsc());
}
void spin_ticks(uint64_t ticks) {
  spin_on_counter(ticks, tsc_low);
}

// The real board does not announce its version.
bool take_board_version(int*) {
  return false;
}

}  // namespace tarnix::platform
