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

}  // namespace tarnix::pwm
