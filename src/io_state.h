// Process-wide state of hardware access, for the library's own modules and its tests.
#pragma once

#include <cstdint>

extern "C" {
extern int IO_edIrqCnt;
extern bool IO_inUse;
extern bool IO_sections[128];
extern int IO_ioSection;
extern uint32_t IO_cpuClk;
extern uint32_t IO_dramClk;
}
