// SPDX-License-Identifier: MIT
// The processor's port instructions, for the platform layers that execute them on the
// board itself (never the simulator's). `width` is 1, 2 or 4, a constant wherever they
// are called, so each call is the one instruction.
#pragma once

#include <cstdint>

namespace tarnix::platform::x86 {

inline uint32_t in(uint16_t port, unsigned width) {
  if (width == 1) {
    uint8_t v;
    asm volatile("inb %w1, %b0" : "=a"(v) : "Nd"(port));
    return v;
  }
  if (width == 2) {
    uint16_t v;
    asm volatile("inw %w1, %w0" : "=a"(v) : "Nd"(port));
    return v;
  }
  uint32_t v;
  asm volatile("inl %w1, %0" : "=a"(v) : "Nd"(port));
  return v;
}

inline void out(uint16_t port, unsigned width, uint32_t value) {
  if (width == 1)
    asm volatile("outb %b0, %w1" : : "a"(static_cast<uint8_t>(value)), "Nd"(port));
  else if (width == 2)
    asm volatile("outw %w0, %w1" : : "a"(static_cast<uint16_t>(value)), "Nd"(port));
  else
    asm volatile("outl %0, %w1" : : "a"(value), "Nd"(port));
}

}  // namespace tarnix::platform::x86
