// SPDX-License-Identifier: MIT
// RC servo library, capture mode: position feedback. A capture sends a command pulse on
// the servo's channel, hands the pin to GPIO, runs the channel as a time base whose pulse
// count runs down every step, and measures the servo's answer by polling the pin; then
// it drives the line as procedure A or B wants and gives the pin back to the channel.
//
// Also here: single and median reads, the multi-channel reads, the switch back to capture
// mode and the plain command send.
#include "rcservo_capture.h"

#include <cstdint>

#include "common.h"
#include "export.h"
#include "gpio_ports.h"
#include "io.h"
#include "pwm.h"
#include "pwmdx.h"
#include "rcservo.h"
#include "rcservo_channel.h"
#include "rcservo_state.h"

namespace gpio = tarnix::gpio;
using tarnix::rcservo::channel_bit;
using tarnix::rcservo::command_width;
using tarnix::rcservo::feedback_servo;
using tarnix::rcservo::in_use;
using tarnix::rcservo::Read;
using tarnix::rcservo::StallGuard;
using tarnix::rcservo::wait_idle;

namespace {

constexpr uint32_t kTicksPerStep = 5;         // one 0.1 us unit of resolution, 50 MHz ticks
constexpr uint32_t kStepsPerUsTimesRes = 10;  // us x 10 / resolution = steps
constexpr uint32_t k10MHzUnitsPerUs = 10;
constexpr uint32_t kSwitchWaitExtraUs = 2;  // the switch waits run 2 us longer
constexpr uint32_t kTimeBaseDuty = 1;

// A capture's result, kept apart from the failure value: a measured value may be any
// 32-bit number (a negative offset wraps below zero), and clamps like any other. A
// capture whose time base stood still says so: the controller has stopped counting, and
// retrying would only wait as long again.
struct Capture {
  bool ok;
  uint32_t value;
  bool stalled = false;
};
constexpr Capture kCaptureFailed{false, 0};
constexpr Capture kCaptureStalled{false, 0, true};

bool pin_high(uint8_t levels, gpio::Pin pin) {
  return (levels & pin.bit) != 0;
}

// Line state: the pin is a GPIO input, the channel free. Restarts the channel as a
// counter of `steps` steps (its period was set by the capture).
void restart_time_base(int n, uint32_t steps) {
  pwmdx_DisablePWM(n);
  pwmdx_SetPulseCount(n, steps);
  pwmdx_EnablePWM(n);
}

// One period of `period_us` microseconds on the channel, waited out.
bool wait_one_period(int n, uint32_t period_us) {
  pwm_SetPulse(n, period_us, kTimeBaseDuty);
  pwmdx_SetPulseCount(n, 1);
  pwmdx_EnablePWM(n);
  return wait_idle(n);
}

// How long the time base's count may stand still: its step is `resolution` x 5 ticks.
uint32_t time_base_bound(const ServoSetting& s) {
  return tarnix::rcservo::stall_bound_ms_of(uint64_t{s.resolution} * kTicksPerStep);
}

// One poll of the time base's count, watched for standing still.
bool count_moves(StallGuard& guard, int n, uint32_t* count) {
  if (guard.poll([n] { return pwmdx_ReadPulseCount(n); }, count)) return true;
  tarnix::rcservo::report_stall(n);
  return false;
}

// Drives the line low from GPIO: direction first, then the data bit.
void drive_low(gpio::Pin pin) {
  gpio::set_bits(pin.port.direction(), pin.bit);
  gpio::clear_bits(pin.port.data(), pin.bit);
}

// The answer window, from the pin handed to GPIO to the end of the answer. The two
// polling loops are the measuring resolution: one 8-bit read of the pin and one 32-bit
// read of the count per pass, nothing else.
Capture measure_answer(int n, const ServoSetting& s, gpio::Pin pin) {
  const gpio::DataRegister data = pin.port.data();
  const uint32_t wait_steps =
      (s.cmdTail + s.replyDelay + s.replyMaxWidth) * kStepsPerUsTimesRes / s.resolution;
  const uint32_t max_steps = s.replyMaxWidth * kStepsPerUsTimesRes / s.resolution + 1;
  const uint32_t bound = time_base_bound(s);

  // Line state: released by the channel, pulled up or held low by the servo.
  pwm_SetPulse_50MHZ(n, s.resolution * kTicksPerStep, kTimeBaseDuty);
  pwmdx_SetPulseCount(n, wait_steps);
  StallGuard waiting(bound, StallGuard::Pace::Measuring);
  uint32_t count = 0;
  uint8_t levels = gpio::read(data);
  while (!pin_high(levels, pin)) {
    if (!count_moves(waiting, n, &count)) return kCaptureStalled;
    if (count == 0) return kCaptureFailed;  // no answer in time
    levels = gpio::read(data);
  }

  // The answer is high; time it from its first edge.
  restart_time_base(n, max_steps);
  levels = gpio::read(data);
  if (!pin_high(levels, pin)) return kCaptureFailed;  // gone already: nothing measured
  StallGuard measuring(bound, StallGuard::Pace::Measuring);
  uint32_t remaining = 0;
  do {
    if (!count_moves(measuring, n, &remaining)) return kCaptureStalled;
    if (remaining == 0) return kCaptureFailed;  // longer than the longest answer
    levels = gpio::read(data);
  } while (pin_high(levels, pin));
  return {true, static_cast<uint32_t>(s.offset) + max_steps - remaining};
}

// Procedure A: the servo lets the line go after its answer. Once it is high again, wait
// the switch delay, then hold the line low from GPIO for the post-switch time.
Capture finish_procedure_a(int n, const ServoSetting& s, gpio::Pin pin, Capture measured) {
  const gpio::DataRegister data = pin.port.data();
  // A servo releases the line shortly after its answer. One that still holds it low
  // after a whole answer window has the line stuck: the capture fails rather than wait
  // for ever.
  const uint32_t wait_steps =
      (s.cmdTail + s.replyDelay + s.replyMaxWidth) * kStepsPerUsTimesRes / s.resolution;
  StallGuard guard(time_base_bound(s), StallGuard::Pace::Measuring);
  restart_time_base(n, wait_steps);
  uint32_t count = 0;
  uint8_t levels = gpio::read(data);
  while (!pin_high(levels, pin)) {
    if (!count_moves(guard, n, &count)) return kCaptureStalled;
    if (count == 0) return kCaptureFailed;
    levels = gpio::read(data);
  }
  pwmdx_DisablePWM(n);
  if (!wait_one_period(n, s.preSwitchDelay + kSwitchWaitExtraUs)) return kCaptureStalled;
  drive_low(pin);
  pwm_SetPulse(n, s.postSwitchDelay + kSwitchWaitExtraUs, kTimeBaseDuty);
  pwmdx_SetPulseCount(n, 1);
  if (!wait_idle(n)) return kCaptureStalled;
  return measured;
}

// Procedure B: the line goes straight back to the library, held low for the reply delay.
Capture finish_procedure_b(int n, const ServoSetting& s, gpio::Pin pin, Capture measured) {
  pwmdx_DisablePWM(n);
  pwmdx_EnablePin(n);
  drive_low(pin);
  pwmdx_DisablePin(n);
  pwm_SetPulse_10MHZ(n, s.replyDelay * k10MHzUnitsPerUs, kTimeBaseDuty);
  pwmdx_SetPulseCount(n, 1);
  pwmdx_EnablePWM(n);
  if (!wait_idle(n)) return kCaptureStalled;
  return measured;
}

Capture capture(int n, int cmd) {
  const ServoSetting& s = RCSERVO_servos[n];
  const gpio::Pin pin = gpio::pwm_channel_pin(n);
  const uint32_t width = s.cmdWidth[cmd];
  // The application may have closed the PWM service under this library: its channels
  // then take no pulse setting, so the time base would never count and the answer
  // window never end. There is nothing to measure with.
  if (!pwm_InUse()) return kCaptureFailed;
  // A train the application started on the channel (a continuous one never ends by
  // itself) first finishes its period, or the command would wait on it for ever.
  if (!tarnix::rcservo::stop_train(n)) return kCaptureStalled;

  io_DisableIRQ();
  // Line state: driven by the channel, idle low.
  pwm_SetPulse(n, width + s.cmdTail, width);
  pwmdx_SetPulseCount(n, 1);
  Capture c = kCaptureStalled;
  if (wait_idle(n)) {
    // The pin becomes a GPIO input (opening cleared its direction bit).
    pwmdx_DisablePin(n);
    c = measure_answer(n, s, pin);
    if (c.ok) {
      if ((s.feedbackOptions & RCSERVO_FB_PROCEDURE_B) != 0)
        c = finish_procedure_b(n, s, pin, c);
      else
        c = finish_procedure_a(n, s, pin, c);
    }
  }

  // Every capture, failed or not, ends here: the channel drives the pin again.
  pwmdx_EnablePin(n);
  gpio::clear_bits(pin.port.direction(), pin.bit);
  io_EnableIRQ();
  return c;
}

uint32_t clamp(const ServoSetting& s, uint32_t v) {
  if (v < s.minWidth) return s.minWidth;
  if (v > s.maxWidth) return s.maxWidth;
  return v;
}

uint32_t single_read(int n, int cmd) {
  const ServoSetting& s = RCSERVO_servos[n];
  for (uint32_t attempt = 0; attempt < s.maxFailures; ++attempt) {
    Capture c = capture(n, cmd);
    if (c.ok) return clamp(s, c.value);
    if (c.stalled) break;
  }
  return RCSERVO_READ_FAILED;
}

// Failures count over the whole read, not per slot.
uint32_t median_read(int n, int cmd) {
  const ServoSetting& s = RCSERVO_servos[n];
  uint32_t values[kRcservoMaxSamples];
  const uint32_t count = s.samples;
  uint32_t failures = 0;
  for (uint32_t slot = 0; slot < count; ++slot) {
    for (;;) {
      Capture c = capture(n, cmd);
      if (c.ok) {
        values[slot] = clamp(s, c.value);
        break;
      }
      if (c.stalled || ++failures >= s.maxFailures) return RCSERVO_READ_FAILED;
    }
  }
  for (uint32_t i = 1; i < count; ++i) {
    const uint32_t v = values[i];
    uint32_t j = i;
    for (; j > 0 && values[j - 1] > v; --j) values[j] = values[j - 1];
    values[j] = v;
  }
  return values[count / 2];
}

void read_positions(const char* name, uint32_t mask, int cmd, uint32_t* positions,
                    uint32_t (*read)(int channel, int cmd)) {
  if (!tarnix::rcservo::buffer_given(positions, name)) return;
  tarnix::rcservo::begin_batch();
  for (int n = 0; n < kRcservoChannels; ++n) {
    const bool wanted = (mask & channel_bit(n)) != 0 && in_use(n) && feedback_servo(n);
    positions[n] = wanted ? read(n, cmd) : 0;
  }
  tarnix::rcservo::end_batch();
}

}  // namespace

namespace tarnix::rcservo {

uint32_t read_position(const char* name, int channel, int cmd, Read how) {
  if (!in_use(channel)) return RCSERVO_READ_FAILED;
  if (!feedback_servo(channel)) return RCSERVO_READ_FAILED;
  if (RCSERVO_mode != kRcservoCaptureMode) {
    errmsg("WARNING: %s() can't work in PLAY or PWM mode!\n", name);
    return RCSERVO_READ_FAILED;
  }
  if (static_cast<unsigned>(cmd) >= static_cast<unsigned>(kRcservoCommands)) {
    errmsg("WARNING: %s() receives an unknown command for reading feedback!\n", name);
    return RCSERVO_READ_FAILED;
  }
  const bool mpos = RCSERVO_mpos;
  if (mpos) raise_priority();
  const bool median =
      how == Read::Median || (RCSERVO_servos[channel].feedbackOptions & RCSERVO_FB_MEDIAN) != 0;
  const uint32_t v = median ? median_read(channel, cmd) : single_read(channel, cmd);
  if (mpos) restore_priority();
  return v;
}

}  // namespace tarnix::rcservo

TARNIX_API uint32_t rcservo_ReadPosition(int channel, int cmd) {
  return tarnix::rcservo::read_position("rcservo_ReadPosition", channel, cmd, Read::ByOptions);
}

TARNIX_API uint32_t rcservo_ReadPositionDN(int channel, int cmd) {
  return tarnix::rcservo::read_position("rcservo_ReadPositionDN", channel, cmd, Read::Median);
}

TARNIX_API void rcservo_ReadPositions(uint32_t mask, int cmd, uint32_t* positions) {
  read_positions("rcservo_ReadPositions", mask, cmd, positions, rcservo_ReadPosition);
}

TARNIX_API void rcservo_ReadPositionsDN(uint32_t mask, int cmd, uint32_t* positions) {
  read_positions("rcservo_ReadPositionsDN", mask, cmd, positions, rcservo_ReadPositionDN);
}

TARNIX_API uint32_t rcservo_CapOne(int channel) {
  return rcservo_ReadPosition(channel, 0);
}

TARNIX_API bool rcservo_CapAll(uint32_t* positions) {
  if (!tarnix::rcservo::buffer_given(positions, "rcservo_CapAll")) return false;
  rcservo_ReadPositions(RCSERVO_usedChannels, 0, positions);
  for (int n = 0; n < kRcservoChannels; ++n)
    if (in_use(n) && positions[n] == RCSERVO_READ_FAILED) return false;
  return true;
}

TARNIX_API void rcservo_EnableMPOS(void) {
  RCSERVO_mpos = true;
}

TARNIX_API void rcservo_DisableMPOS(void) {
  RCSERVO_mpos = false;
}

TARNIX_API void rcservo_EnterCaptureMode(void) {
  tarnix::rcservo::switch_mode(kRcservoCaptureMode);
}

TARNIX_API void rcservo_SendCMD(int channel, int cmd) {
  if (RCSERVO_mode != kRcservoCaptureMode || !in_use(channel)) return;
  const ServoSetting& s = RCSERVO_servos[channel];
  uint32_t width = 0;
  if (!command_width(s, cmd, &width)) return;
  // A train under way first ends; a command the channel cannot send (not below the
  // period: 311 recorded) is not sent at all rather than as the pulse left there.
  if (!tarnix::rcservo::stop_train(channel)) return;
  if (!pwm_SetPulse(channel, s.period, width)) return;
  pwmdx_SetPulseCount(channel, 1);
  wait_idle(channel);
}
