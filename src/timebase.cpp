// SPDX-License-Identifier: MIT
// The time base: the millisecond clock and the busy-wait delays. It stands above hardware
// access, not beside the core services, because delay_us counts its time-stamp ticks by
// the processor clock that hardware access decoded (io_GetCPUCLK).
#include <cstdint>

#include "common.h"
#include "export.h"
#include "io.h"
#include "platform/platform.h"

TARNIX_API uint32_t timer_nowtime(void) {
  return tarnix::platform::clock_ms();
}

TARNIX_API void delay_ms(uint32_t ms) {
  uint32_t start = timer_nowtime();
  while (static_cast<uint32_t>(timer_nowtime() - start) < ms) {
  }
}

TARNIX_API void delay_us(uint32_t us) {
  tarnix::platform::spin_ticks(uint64_t{us} * io_GetCPUCLK());
}
