// SPDX-License-Identifier: MIT
// Process-wide state of the PWM service, for the library's own modules and its tests.
#pragma once

#include <cstdint>

extern "C" {
extern int PWM_ioSection;
extern int PWM_numCh;
extern int PWM_clockFactor;
}

namespace tarnix::pwm {

// Bits 0..PWM_numCh-1: the channels the board has; 0 while the service is closed.
uint32_t existing_channels();
bool valid_channel(int channel);
// The checks of pwm_SetPulse on a period and duty in microseconds at the present clock:
// a duty of at least 1 below the period, and high and low times whose ticks fit the
// 32-bit registers. Records 311 and returns false otherwise.
bool pulse_fits(uint32_t period, uint32_t duty);

// Every global of the service back to its value at load time, as a fresh process has it
// (for tests). Nothing is closed.
void reset_state();

}  // namespace tarnix::pwm
