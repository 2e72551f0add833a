// Process-wide state of hardware access, for the library's own modules and its tests.
#pragma once

#include <cstdint>

namespace tarnix::io {
// Number of I/O sections io_Init can hand out at the same time.
inline constexpr int kSections = 128;
}  // namespace tarnix::io

extern "C" {
extern int IO_edIrqCnt;
extern bool IO_inUse;
extern bool IO_sections[tarnix::io::kSections];
extern int IO_ioSection;
extern uint32_t IO_cpuClk;
extern uint32_t IO_dramClk;
}
