// SPDX-License-Identifier: MIT
// The platform layer of the test program: the Linux backend over the fake machine. Port
// instructions pass the backend's checks as on the board and then only record, ioperm
// and the configuration files answer as the fake kernel decides, the clocks are
// counters that move on every read. The serial driver and thread priority are the real
// Linux ones (serial_linux.cpp, priority_linux.cpp).
#include <time.h>

#include <memory>

#include "fake_machine.h"
#include "platform/platform.h"

namespace tarnix::test {

namespace {
std::unique_ptr<FakeBackend>& slot() {
  static std::unique_ptr<FakeBackend> b;
  return b;
}
constinit platform::AccessHooks g_hooks{};
uint32_t g_ms = 0;
bool g_wall_clock = false;
uint32_t g_tsc = 0;
constexpr uint32_t kTscPerRead = 1000;
}  // namespace

void use_wall_clock(bool on) {
  g_wall_clock = on;
}

void use_sysfs(const std::string& root) {
  slot() = std::make_unique<FakeBackend>(root.c_str());
}

const platform::AccessHooks& access_hooks() {
  return g_hooks;
}

FakeBackend& fake_backend() {
  if (!slot()) use_sysfs("/nonexistent-sysfs");
  return *slot();
}

}  // namespace tarnix::test

namespace tarnix::platform {

uint8_t port_in8(uint16_t port) {
  return static_cast<uint8_t>(test::fake_backend().in<1>(port));
}
uint16_t port_in16(uint16_t port) {
  return static_cast<uint16_t>(test::fake_backend().in<2>(port));
}
uint32_t port_in32(uint16_t port) {
  return test::fake_backend().in<4>(port);
}
void port_out8(uint16_t port, uint8_t value) {
  test::fake_backend().out<1>(port, value);
}
void port_out16(uint16_t port, uint16_t value) {
  test::fake_backend().out<2>(port, value);
}
void port_out32(uint16_t port, uint32_t value) {
  test::fake_backend().out<4>(port, value);
}

uint32_t pci_read(uint32_t addr) {
  return test::fake_backend().pci_read(addr);
}
void pci_write(uint32_t addr, uint32_t value, uint32_t mask) {
  test::fake_backend().pci_write(addr, value, mask);
}
bool pci_hidden() {
  return test::fake_backend().pci_hidden();
}

void irq_mask() {}
void irq_unmask() {}

bool io_acquire() {
  return test::fake_backend().io_acquire();
}
void io_release() {
  test::fake_backend().io_release();
}
void set_access_hooks(const AccessHooks& hooks) {
  test::g_hooks = hooks;
}

uint32_t clock_ms() {
  if (test::g_wall_clock) {
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<uint32_t>(static_cast<uint64_t>(ts.tv_sec) * 1000u +
                                 static_cast<uint64_t>(ts.tv_nsec) / 1000000u);
  }
  return ++test::g_ms;
}
uint32_t tsc_low() {
  return test::g_tsc += test::kTscPerRead;
}
void spin_ticks(uint64_t ticks) {
  spin_on_counter(ticks, tsc_low);
}

// The fake machine announces no board version.
bool take_board_version(int*) {
  return false;
}

}  // namespace tarnix::platform
