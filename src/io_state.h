// SPDX-License-Identifier: MIT
// Process-wide state of hardware access, for the library's own modules and its tests.
#pragma once

#include <cstdint>

namespace tarnix::io {
// Number of I/O sections io_Init can hand out at the same time.
inline constexpr int kSections = 128;

// True when ports first..last reach the configuration mechanism's ports 0xCF8-0xCFF
// (the address port, the data ports and, on many chipsets, the reset control between
// them): no register block of the library may be placed there.
inline constexpr bool covers_config_ports(uint32_t first, uint32_t last) {
  return first <= 0xCFF && last >= 0xCF8;
}
// Every global of hardware access back to its value at load time, as a fresh process has
// it (for tests). Nothing is closed: the platform stays as it is.
void reset_state();
}  // namespace tarnix::io

extern "C" {
extern int IO_edIrqCnt;
extern bool IO_inUse;
extern bool IO_sections[tarnix::io::kSections];
extern int IO_ioSection;
extern uint32_t IO_cpuClk;
extern uint32_t IO_dramClk;
}
