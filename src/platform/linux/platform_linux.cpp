// Platform layer on the real board under Linux: port instructions, configuration
// cycles through sysfs, CLOCK_MONOTONIC and rdtsc.
#include <sys/io.h>

#include "../platform.h"
#include "linux_backend.h"

namespace tarnix::platform {

namespace {

struct RealArch {
  static int ioperm(unsigned long from, unsigned long num, int on) {
    return ::ioperm(from, num, on);
  }
};

LinuxBackend<RealArch>& backend() {
  static LinuxBackend<RealArch> b;
  return b;
}

}  // namespace

// The port functions are the bare instructions: the hardware path costs a call and the
// in/out itself.
uint8_t port_in8(uint16_t port) {
  uint8_t v;
  asm volatile("inb %w1, %b0" : "=a"(v) : "Nd"(port));
  return v;
}
uint16_t port_in16(uint16_t port) {
  uint16_t v;
  asm volatile("inw %w1, %w0" : "=a"(v) : "Nd"(port));
  return v;
}
uint32_t port_in32(uint16_t port) {
  uint32_t v;
  asm volatile("inl %w1, %0" : "=a"(v) : "Nd"(port));
  return v;
}
void port_out8(uint16_t port, uint8_t value) {
  asm volatile("outb %b0, %w1" : : "a"(value), "Nd"(port));
}
void port_out16(uint16_t port, uint16_t value) {
  asm volatile("outw %w0, %w1" : : "a"(value), "Nd"(port));
}
void port_out32(uint16_t port, uint32_t value) {
  asm volatile("outl %0, %w1" : : "a"(value), "Nd"(port));
}

uint32_t pci_read(uint32_t addr) {
  return backend().pci_read(addr);
}
void pci_write(uint32_t addr, uint32_t value, uint32_t mask) {
  backend().pci_write(addr, value, mask);
}

void irq_mask() {}
void irq_unmask() {}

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

}  // namespace tarnix::platform
