// SPDX-License-Identifier: MIT
// RC servo library, channel primitives: what the lifecycle, capture, play and PWM-mode
// sources share and build on. Waiting for a channel's count to run out and reporting one
// that stands still, ending a train at a period boundary, sending a counted train, the
// stops of play and PWM output, the switch between the modes (the one place that changes
// the mode), and the priority raise around reads.
#include "rcservo_channel.h"

#include <cstdint>

#include "common.h"
#include "platform/platform.h"
#include "pwm.h"
#include "pwm_state.h"
#include "pwmdx.h"
#include "pwmdx_state.h"
#include "rcservo_state.h"

namespace plat = tarnix::platform;

namespace tarnix::rcservo {

namespace {

// A train the controller can run: the service the library holds still open (the
// application may have closed it under the library) and the channel's PWM switched on
// (a reopened service starts with every channel off). Otherwise the train would never
// run, let alone complete.
bool channel_can_emit(int channel) {
  if (!pwm_InUse()) {
    err_SetMsg(kErrPwmMode, "the PWM service was closed under RCSERVO lib");
    return false;
  }
  if (!tarnix::pwmdx::channel_enabled(channel)) {
    err_SetMsg(kErrPwmMode, "PWM channel %d was switched off under RCSERVO lib", channel);
    return false;
  }
  return true;
}

}  // namespace

bool buffer_given(const void* buffer, const char* name) {
  if (buffer != nullptr) return true;
  err_SetMsg(kErrBadParameters, "%s() receives a NULL buffer", name);
  return false;
}

// --- Waiting on a channel ----------------------------------------------------------------------
uint32_t stall_bound_ms(int channel) {
  return stall_bound_ms_of(uint64_t{pwmdx_ReadHREG(channel)} + pwmdx_ReadLREG(channel));
}

uint32_t stall_bound_ms_of(uint64_t ticks) {
  constexpr uint64_t kSlackMs = 100;
  constexpr uint64_t kUsPerMs = 1000;
  const uint64_t ticks_per_ms = uint64_t{static_cast<uint32_t>(PWM_clockFactor)} * kUsPerMs;
  const uint64_t bound = (2 * ticks + ticks_per_ms - 1) / ticks_per_ms + kSlackMs;
  return bound > UINT32_MAX / 2 ? UINT32_MAX / 2 : static_cast<uint32_t>(bound);
}

void report_stall(int channel) {
  err_SetMsg(kErrStalled, "PWM channel %d doesn't count its pulses", channel);
  pwmdx_DisablePWM(channel);
  pwmdx_SetCountingMode(channel, PWM_COUNT_MODE);
  pwmdx_SetPulseCount(channel, 0);
  pwmdx_EnablePWM(channel);
}

bool wait_idle(int channel) {
  StallGuard guard(stall_bound_ms(channel), StallGuard::Pace::Waiting);
  uint32_t count = 0;
  for (;;) {
    if (!guard.poll([channel] { return pwmdx_ReadPulseCount(channel); }, &count)) {
      report_stall(channel);
      return false;
    }
    if (count == 0 || !tarnix::pwmdx::channel_enabled(channel)) return true;
  }
}

// --- Trains ------------------------------------------------------------------------------------
void end_train(int channel) {
  if (pwmdx_ReadCountingMode(channel) == PWM_CONTINUE_MODE) {
    pwmdx_SetPulseCount(channel, 1);
    pwmdx_SetCountingMode(channel, PWM_COUNT_MODE);
  }
  if (pwmdx_ReadPulseCount(channel) > 1) pwmdx_SetPulseCount(channel, 1);
}

bool stop_train(int channel) {
  end_train(channel);
  return wait_idle(channel);
}

bool retrain(int channel, uint32_t period, uint32_t duty) {
  return channel_can_emit(channel) && stop_train(channel) && pwm_SetPulse(channel, period, duty);
}

bool send_pulses(int channel, uint32_t period, uint32_t duty, uint32_t count) {
  if (period == 0 || duty == 0 || count == 0) {
    err_SetMsg(kErrPwmMode, "zero period or duty or count");
    return false;
  }
  if (count > PWM_MAX_PULSE_COUNT) {
    err_SetMsg(kErrPwmMode, "too large pulse count");
    return false;
  }
  // A duty not below the period, or times too long for the clock, cannot be programmed:
  // refused before anything changes, as the pulse setting itself refuses them.
  if (!tarnix::pwm::pulse_fits(period, duty)) return false;
  if (!in_use(channel)) return true;
  if (!retrain(channel, period, duty)) return false;
  pwmdx_SetPulseCount(channel, count);
  return true;
}

// --- Stopping the output of a mode -------------------------------------------------------------
// Every play channel finishes the period it is in and stops: one more period in counted
// mode, then its flag.
void stop_playmode_pulses() {
  uint32_t mask = RCSERVO_playChannels;
  pwmdx_ClearMultiFLAG(mask);
  uint32_t bound = 0;
  for (int n = 0; n < kRcservoChannels; ++n) {
    if ((mask & channel_bit(n)) == 0) continue;
    // A play channel already idle (its last frame was refused) has no period to finish:
    // a count of 1 would start one and send the servo the width left on the channel.
    if (pwmdx_ReadCountingMode(n) != PWM_CONTINUE_MODE && pwmdx_ReadPulseCount(n) == 0) {
      mask &= ~channel_bit(n);
      continue;
    }
    pwmdx_SetPulseCount(n, 1);
    pwmdx_SetCountingMode(n, PWM_COUNT_MODE);
    // A channel the application switched off never ends its period, so its flag never
    // comes: the wait leaves it out, as every wait of this library does.
    if (!tarnix::pwmdx::channel_enabled(n)) mask &= ~channel_bit(n);
    const uint32_t b = tarnix::rcservo::stall_bound_ms(n);
    if (b > bound) bound = b;
  }
  // The flags rise one by one as the channels end their periods; flags that stand still
  // too long mean the channels left do not count.
  StallGuard guard(bound, StallGuard::Pace::Waiting);
  uint32_t flags = 0;
  while (guard.poll([mask] { return pwmdx_ReadMultiFLAG(mask); }, &flags)) {
    if (flags == mask) return;
  }
  for (int n = 0; n < kRcservoChannels; ++n)
    if ((mask & ~flags & channel_bit(n)) != 0) tarnix::rcservo::report_stall(n);
}

// Every train ends first, then each is waited for: the channels finish their periods
// side by side, not one after the other.
void stop_pwmmode_pulses() {
  for (int n = 0; n < kRcservoChannels; ++n)
    if (in_use(n)) end_train(n);
  for (int n = 0; n < kRcservoChannels; ++n)
    if (in_use(n)) wait_idle(n);  // a count that stands still is recorded there
}

// --- Modes -------------------------------------------------------------------------------------
void switch_mode(int mode) {
  if (RCSERVO_mode == kRcservoPlayMode)
    stop_playmode_pulses();
  else if (RCSERVO_mode == kRcservoPwmMode)
    stop_pwmmode_pulses();
  RCSERVO_mode = mode;
}

void start_in_capture_mode() {
  RCSERVO_mode = kRcservoCaptureMode;
}

// --- Priority around reads ---------------------------------------------------------------------
void raise_priority() {
  RCSERVO_savedPriority = plat::thread_priority();
  if (RCSERVO_savedPriority != plat::kPriorityError)
    plat::set_thread_priority(plat::highest_priority());
}

void restore_priority() {
  if (RCSERVO_savedPriority != plat::kPriorityError)
    plat::set_thread_priority(RCSERVO_savedPriority);
}

void begin_batch() {
  RCSERVO_savedMpos = RCSERVO_mpos;
  RCSERVO_mpos = false;
  if (RCSERVO_savedMpos) raise_priority();
}

void end_batch() {
  if (!RCSERVO_savedMpos) return;
  RCSERVO_mpos = true;
  restore_priority();
}

}  // namespace tarnix::rcservo
