// SPDX-License-Identifier: MIT
// RC servo library, PWM mode and servo-pin GPIO: pulse trains the application asks for
// on the used channels, and the pins of the channels the library does not use as plain
// digital inputs and outputs, one pin at a time or up to 32 at once.
#include <cstdint>

#include "common.h"
#include "export.h"
#include "gpio_ports.h"
#include "pwm.h"
#include "pwm_state.h"
#include "pwmdx.h"
#include "rcservo.h"
#include "rcservo_channel.h"
#include "rcservo_state.h"

namespace gpio = tarnix::gpio;
using tarnix::rcservo::channel_bit;
using tarnix::rcservo::in_use;

namespace {

constexpr uint32_t kLowPorts = 0x00FFFFFFu;  // channels 0..23: GPIO ports 0..2
constexpr unsigned kPort4Shift = 24;         // channels 24..31: GPIO port 4

// A pin the board has and the library does not use.
bool free_pin(int pin) {
  return pin >= 0 && pin < pwm_NumCh() && (RCSERVO_usedChannels & channel_bit(pin)) == 0;
}

uint32_t free_pins(uint32_t mask) {
  return mask & tarnix::pwm::existing_channels() & ~RCSERVO_usedChannels;
}

}  // namespace

TARNIX_API void rcservo_EnterPWMMode(void) {
  tarnix::rcservo::switch_mode(kRcservoPwmMode);
}

TARNIX_API bool rcservo_SendPWM(int channel, uint32_t period, uint32_t duty, uint32_t count) {
  return tarnix::rcservo::send_pulses(channel, period, duty, count);
}

TARNIX_API bool rcservo_SendCPWM(int channel, uint32_t period, uint32_t duty) {
  if (period == 0 || duty == 0) {
    err_SetMsg(tarnix::rcservo::kErrPwmMode, "zero period or duty");
    return false;
  }
  if (!tarnix::pwm::pulse_fits(period, duty)) return false;
  if (!in_use(channel)) return true;
  if (!tarnix::rcservo::retrain(channel, period, duty)) return false;
  pwmdx_SetCountingMode(channel, PWM_CONTINUE_MODE);
  return true;
}

// The train ends at the end of its current period.
TARNIX_API void rcservo_StopPWM(int channel) {
  if (in_use(channel)) tarnix::rcservo::stop_train(channel);
}

TARNIX_API uint32_t rcservo_CheckPWM(int channel) {
  if (!in_use(channel)) return 0;
  if (pwmdx_ReadCountingMode(channel) == PWM_CONTINUE_MODE) return RCSERVO_CONTINUOUS_PWM;
  return pwmdx_ReadPulseCount(channel);
}

TARNIX_API bool rcservo_IsPWMCompleted(int channel) {
  return rcservo_CheckPWM(channel) == 0;
}

// --- Free pins as GPIO ------------------------------------------------------------------------
TARNIX_API void rcservo_OutPin(int pin, int value) {
  if (!free_pin(pin)) return;
  const gpio::Pin p = gpio::pwm_channel_pin(pin);
  gpio::set_bits(p.port.direction(), p.bit);
  if (value != 0)
    gpio::set_bits(p.port.data(), p.bit);
  else
    gpio::clear_bits(p.port.data(), p.bit);
}

TARNIX_API int rcservo_InPin(int pin) {
  if (!free_pin(pin)) return 0;
  const gpio::Pin p = gpio::pwm_channel_pin(pin);
  gpio::clear_bits(p.port.direction(), p.bit);
  return (gpio::read(p.port.data()) & p.bit) != 0 ? 1 : 0;
}

// Ports 0..2 in one doubleword access each (port 3, in the same doubleword, is written
// back as read), port 4 by itself.
TARNIX_API void rcservo_OutPort(uint32_t mask, uint32_t values) {
  const uint32_t m = free_pins(mask);
  const uint32_t low = m & kLowPorts;
  const uint8_t high = static_cast<uint8_t>(m >> kPort4Shift);
  gpio::write(gpio::kDirection0to3, gpio::read(gpio::kDirection0to3) | low);
  gpio::write(gpio::kData0to3, (gpio::read(gpio::kData0to3) & ~low) | (values & low));
  gpio::set_bits(gpio::kPort4.direction(), high);
  gpio::replace(gpio::kPort4.data(), high, static_cast<uint8_t>(values >> kPort4Shift));
}

TARNIX_API uint32_t rcservo_InPort(uint32_t mask) {
  const uint32_t m = free_pins(mask);
  const uint32_t low = m & kLowPorts;
  const uint8_t high = static_cast<uint8_t>(m >> kPort4Shift);
  gpio::write(gpio::kDirection0to3, gpio::read(gpio::kDirection0to3) & ~low);
  const uint32_t low_levels = gpio::read(gpio::kData0to3) & low;
  gpio::clear_bits(gpio::kPort4.direction(), high);
  const uint32_t high_levels = gpio::read(gpio::kPort4.data()) & high;
  return (high_levels << kPort4Shift) | low_levels;
}

// --- Second names -------------------------------------------------------------------------------
// Each is its operation under another name; the header declares them.
TARNIX_API bool rcservo_SendPWMPulses(int channel, uint32_t period, uint32_t duty, uint32_t count) {
  return rcservo_SendPWM(channel, period, duty, count);
}

TARNIX_API void rcservo_Outp(int pin, int value) {
  rcservo_OutPin(pin, value);
}

TARNIX_API int rcservo_Inp(int pin) {
  return rcservo_InPin(pin);
}

TARNIX_API void rcservo_Outps(uint32_t mask, uint32_t values) {
  rcservo_OutPort(mask, values);
}

TARNIX_API uint32_t rcservo_Inps(uint32_t mask) {
  return rcservo_InPort(mask);
}
