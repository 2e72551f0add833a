// SPDX-License-Identifier: MIT
// Platform layer of the DOS build: a 32-bit protected-mode program under a DOS extender,
// alone on the machine. Port access is the runtime's port functions, configuration cycles
// are mechanism #1 over them, interrupt masking is the processor's (the runtime's
// disable and enable), the millisecond clock is the runtime's uclock counter with its
// origin at the first reading. Heap and process end are the C runtime's, from
// ../hosted/heap.cpp and ../hosted/process_exit.cpp, which a DOS build links beside this
// file.
//
// DOS has no threads and no serial driver of its own: the thread priority is a single
// ordinary level that cannot be raised, and no serial port opens (com_Init reports that
// it cannot open the device driver).
#include "../pci_mechanism1.h"
#include "../platform.h"
#include "dos_runtime.h"

namespace tarnix::platform {

namespace {

struct RuntimePorts {
  static uint32_t in32(uint16_t port) { return static_cast<uint32_t>(inportl(port)); }
  static void out32(uint16_t port, uint32_t value) { outportl(port, value); }
};

// The origin of the time base: the uclock reading of the first call.
bool usetimer = false;
int64_t inittime = 0;
constexpr int64_t kMsPerSecond = 1000;

}  // namespace

uint8_t port_in8(uint16_t port) {
  return inportb(port);
}
uint16_t port_in16(uint16_t port) {
  return inportw(port);
}
uint32_t port_in32(uint16_t port) {
  return RuntimePorts::in32(port);
}
void port_out8(uint16_t port, uint8_t value) {
  outportb(port, value);
}
void port_out16(uint16_t port, uint16_t value) {
  outportw(port, value);
}
void port_out32(uint16_t port, uint32_t value) {
  RuntimePorts::out32(port, value);
}

// Hardware access masks interrupts around each configuration access (io_DisableIRQ), so
// no interrupt handler's own cycle comes between our address and data cycles.
uint32_t pci_read(uint32_t addr) {
  return PciMechanism1<RuntimePorts>::read(addr);
}
void pci_write(uint32_t addr, uint32_t value, uint32_t mask) {
  PciMechanism1<RuntimePorts>::write(addr, value, mask);
}
bool pci_hidden() {
  return false;
}

void irq_mask() {
  disable();
}
void irq_unmask() {
  enable();
}

// A DOS program owns the machine: no grant is needed.
bool io_acquire() {
  return true;
}
void io_release() {}
// Nothing here asks hardware access anything.
void set_access_hooks(const AccessHooks&) {}

uint32_t clock_ms() {
  int64_t now = uclock();
  if (!usetimer) {
    inittime = now;
    usetimer = true;
  }
  return static_cast<uint32_t>((now - inittime) * kMsPerSecond / UCLOCKS_PER_SEC);
}

uint32_t tsc_low() {
  return static_cast<uint32_t>(__builtin_ia32_rdtsc());
}
void spin_ticks(uint64_t ticks) {
  spin_on_counter(ticks, tsc_low);
}

int thread_priority() {
  return 0;
}
bool set_thread_priority(int priority) {
  return priority == 0;
}
int highest_priority() {
  return 0;
}

bool serial_set_device(int, const char*) {
  return false;
}
int serial_open(int) {
  return -1;
}
void serial_close(int) {}
bool serial_get_line(int, SerialLine*) {
  return false;
}
bool serial_set_line(int, const SerialLine&) {
  return false;
}
bool serial_get_timeouts(int, SerialTimeouts*) {
  return false;
}
bool serial_set_timeouts(int, const SerialTimeouts&) {
  return false;
}
bool serial_purge(int, bool, bool) {
  return false;
}
int serial_waiting(int) {
  return -1;
}
bool serial_read(int, void*, std::size_t, std::size_t* done) {
  if (done != nullptr) *done = 0;
  return false;
}
bool serial_write(int, const void*, std::size_t, std::size_t* done) {
  if (done != nullptr) *done = 0;
  return false;
}
bool serial_drain(int) {
  return false;
}
bool serial_set_rts(int, bool) {
  return false;
}
bool serial_set_break(int, bool) {
  return false;
}
bool serial_clear_errors(int, unsigned* errors) {
  if (errors != nullptr) *errors = 0;
  return false;
}
bool serial_set_queues(int, std::size_t, std::size_t) {
  return false;
}

// The real board does not announce its version.
bool take_board_version(int*) {
  return false;
}

}  // namespace tarnix::platform
