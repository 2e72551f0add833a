// SPDX-License-Identifier: MIT
// PWM service: opening and closing the controller, the board's channel count, pulse
// setting in microseconds or clock ticks, and the register layer's channel operations
// behind a check of the channel number.
#include "pwm.h"

#include <cstdint>

#include "common.h"
#include "export.h"
#include "io.h"
#include "pwm_state.h"
#include "pwmdx.h"
#include "pwmdx_state.h"

extern "C" {
int PWM_ioSection = -1;
int PWM_numCh = 0;
int PWM_clockFactor = 10;
}

void tarnix::pwm::reset_state() {
  PWM_ioSection = -1;
  PWM_numCh = 0;
  PWM_clockFactor = 10;
}

namespace {

constexpr int kErrAlreadyOpen = 300;
constexpr int kErrNoChannel = 310;
constexpr int kErrBadPulse = 311;
constexpr int kErrNeeds50MHz = 312;

constexpr int kTicksPerUs10MHz = 10;
constexpr int kTicksPerUs50MHz = 50;
constexpr uint32_t k10MHzUnitsIn50MHzTicks = 5;  // one 100 ns unit is five 20 ns ticks

constexpr uint32_t kFallbackBase = 0xFE00;
constexpr uint32_t kAllChannels = 0xFFFFFFFFu;
constexpr int kChannelNumbers = 32;
// What opening leaves on every channel: counted mode, no pulses left, a 1500 us pulse in
// a 20 ms period ready.
constexpr uint32_t kResetPeriodUs = 20000;
constexpr uint32_t kResetDutyUs = 1500;

int channels_of_board(int version) {
  switch (version) {
    case VTVER_97:
    case VTVER_98:
      return 32;
    case VTVER_99:
    case VTVER_100:
    case VTVER_101:
      return 24;
    default:  // 50 and 110
      return 16;
  }
}

bool check_channel(int channel) {
  if (tarnix::pwm::valid_channel(channel)) return true;
  err_SetMsg(kErrNoChannel, "channel %d doesn't exist", channel);
  return false;
}

bool check_pulse(uint32_t period, uint32_t duty) {
  if (duty != 0 && period > duty) return true;
  err_SetMsg(kErrBadPulse, "invalid pulse setting");
  return false;
}

// The high and low registers hold 32 bits of ticks each; a time whose ticks do not fit
// would wrap into a much shorter one (100 s at 50 MHz would become 14.1 s).
bool check_ticks(uint32_t period, uint32_t duty, uint32_t ticks_per_unit) {
  const uint64_t high = uint64_t{duty} * ticks_per_unit;
  const uint64_t low = uint64_t{period - duty} * ticks_per_unit;
  if (high <= UINT32_MAX && low <= UINT32_MAX) return true;
  err_SetMsg(kErrBadPulse, "pulse setting too long for the PWM clock");
  return false;
}

void write_pulse(int channel, uint32_t high, uint32_t low) {
  pwm_SetHREG(channel, high);
  pwm_SetLREG(channel, low);
}

}  // namespace

namespace tarnix::pwm {

uint32_t existing_channels() {
  if (PWM_numCh >= kChannelNumbers) return kAllChannels;
  return (1u << PWM_numCh) - 1u;
}

bool valid_channel(int channel) {
  return channel >= 0 && channel < PWM_numCh;
}

bool pulse_fits(uint32_t period, uint32_t duty) {
  return check_pulse(period, duty) &&
         check_ticks(period, duty, static_cast<uint32_t>(PWM_clockFactor));
}

}  // namespace tarnix::pwm

using tarnix::pwm::existing_channels;
using tarnix::pwm::valid_channel;

// --- Opening and closing -------------------------------------------------------------------
TARNIX_API bool pwm_Init2(uint32_t base, int clock, int irq) {
  if (PWM_ioSection != -1) {
    err_SetMsg(kErrAlreadyOpen, "PWM lib was already opened");
    return false;
  }
  if (base != PWM_FIRMWARE_BASE && !tarnix::pwmdx::valid_base(base)) return false;
  PWM_ioSection = io_Init();
  if (PWM_ioSection == -1) return false;
  PWM_numCh = channels_of_board(tarnix_GetVTVer());

  if (base != PWM_FIRMWARE_BASE)
    pwm_SetBaseAddress(base);
  else if (pwm_SetDefaultBaseAddress() == 0)
    pwm_SetBaseAddress(kFallbackBase);
  pwm_SetBaseClock(clock);
  pwm_SetIRQ(irq);

  pwm_DisableMultiPWM(kAllChannels);
  pwm_DisableMultiINT(kAllChannels);
  pwm_ClearMultiFLAG(kAllChannels);
  // All 32 channel numbers, through the guarded calls: on a smaller board the missing
  // ones do nothing, though the pulse setting records 310 for each.
  for (int n = 0; n < kChannelNumbers; ++n) {
    pwm_SetCountingMode(n, PWM_COUNT_MODE);
    pwm_SetWaveform(n, 0);
    pwm_SetPulse(n, kResetPeriodUs, kResetDutyUs);
    pwm_SetPulseCount(n, 0);
  }
  pwm_UnlockMulti(kAllChannels);
  return true;
}

TARNIX_API bool pwm_Initialize(uint32_t base, int clock, int irq) {
  return pwm_Init2(base, clock, irq);
}

TARNIX_API bool pwm_Init(void) {
  return pwm_Init2(PWM_FIRMWARE_BASE, PWM_CLOCK_50MHZ, 0);
}

// Pin functions stay as they are: whoever enabled pins gives them back.
TARNIX_API void pwm_Close(void) {
  if (PWM_ioSection == -1) return;
  pwm_DisableMultiPWM(kAllChannels);
  pwm_DisableMultiINT(kAllChannels);
  pwm_ClearMultiFLAG(kAllChannels);
  PWM_numCh = 0;
  io_Close(PWM_ioSection);
  PWM_ioSection = -1;
}

TARNIX_API bool pwm_InUse(void) {
  return PWM_ioSection != -1;
}

TARNIX_API int pwm_NumCh(void) {
  return PWM_numCh;
}

// --- Clock and pulses ----------------------------------------------------------------------
// The register bit and the tick conversion follow the same reading of `clock`: any value
// but 0 is the 50 MHz clock. The register layer alone would keep only bit 0 (2 would run
// the controller at 10 MHz while pulses were counted in 50 MHz ticks, five times long).
TARNIX_API void pwm_SetBaseClock(int clock) {
  const bool fast = clock != 0;
  PWM_clockFactor = fast ? kTicksPerUs50MHz : kTicksPerUs10MHz;
  pwm_SelectClock(fast ? PWM_CLOCK_50MHZ : PWM_CLOCK_10MHZ);
}

TARNIX_API bool pwm_SetPulse(int channel, uint32_t period, uint32_t duty) {
  if (!check_channel(channel) || !tarnix::pwm::pulse_fits(period, duty)) return false;
  uint32_t factor = static_cast<uint32_t>(PWM_clockFactor);
  write_pulse(channel, duty * factor, (period - duty) * factor);
  return true;
}

TARNIX_API bool pwm_SetPulse_10MHZ(int channel, uint32_t period, uint32_t duty) {
  if (!check_channel(channel) || !check_pulse(period, duty)) return false;
  if (PWM_clockFactor == kTicksPerUs50MHz) {
    if (!check_ticks(period, duty, k10MHzUnitsIn50MHzTicks)) return false;
    period *= k10MHzUnitsIn50MHzTicks;
    duty *= k10MHzUnitsIn50MHzTicks;
  }
  write_pulse(channel, duty, period - duty);
  return true;
}

TARNIX_API bool pwm_SetPulse_50MHZ(int channel, uint32_t period, uint32_t duty) {
  if (!check_channel(channel) || !check_pulse(period, duty)) return false;
  if (PWM_clockFactor == kTicksPerUs10MHz) {
    err_SetMsg(kErrNeeds50MHz, "PWM clock mode doesn't match (require 50MHZ)");
    return false;
  }
  write_pulse(channel, duty, period - duty);
  return true;
}

// --- Guarded register operations -------------------------------------------------------------
// Each pwm_<name> calls pwmdx_<name> after the check.

// pwm_<name>(channel): nothing for a channel the board does not have.
TARNIX_API void pwm_EnablePin(int channel) {
  if (valid_channel(channel)) pwmdx_EnablePin(channel);
}
TARNIX_API void pwm_DisablePin(int channel) {
  if (valid_channel(channel)) pwmdx_DisablePin(channel);
}
TARNIX_API void pwm_Lock(int channel) {
  if (valid_channel(channel)) pwmdx_Lock(channel);
}
TARNIX_API void pwm_Unlock(int channel) {
  if (valid_channel(channel)) pwmdx_Unlock(channel);
}
TARNIX_API void pwm_EnableINT(int channel) {
  if (valid_channel(channel)) pwmdx_EnableINT(channel);
}
TARNIX_API void pwm_DisableINT(int channel) {
  if (valid_channel(channel)) pwmdx_DisableINT(channel);
}
TARNIX_API void pwm_EnablePWM(int channel) {
  if (valid_channel(channel)) pwmdx_EnablePWM(channel);
}
TARNIX_API void pwm_DisablePWM(int channel) {
  if (valid_channel(channel)) pwmdx_DisablePWM(channel);
}

// pwm_<name>(channel, value): likewise.
TARNIX_API void pwm_SetPulseCount(int channel, uint32_t value) {
  if (valid_channel(channel)) pwmdx_SetPulseCount(channel, value);
}
TARNIX_API void pwm_SetCtrlREG(int channel, uint32_t value) {
  if (valid_channel(channel)) pwmdx_SetCtrlREG(channel, value);
}
TARNIX_API void pwm_SetHREG(int channel, uint32_t value) {
  if (valid_channel(channel)) pwmdx_SetHREG(channel, value);
}
TARNIX_API void pwm_SetLREG(int channel, uint32_t value) {
  if (valid_channel(channel)) pwmdx_SetLREG(channel, value);
}

// Counting mode and waveform are one bit each. The register layer adds any other value
// shifted as it is, so 2 would land in the enable bit and start the channel: here only
// 0 and 1 are passed on, like a channel the board does not have.
TARNIX_API void pwm_SetCountingMode(int channel, uint32_t mode) {
  if (valid_channel(channel) && mode <= PWM_CONTINUE_MODE) pwmdx_SetCountingMode(channel, mode);
}
TARNIX_API void pwm_SetWaveform(int channel, uint32_t waveform) {
  if (valid_channel(channel) && waveform <= 1) pwmdx_SetWaveform(channel, waveform);
}

// pwm_<name>(channel): 310 and -1 for a channel the board does not have.
TARNIX_API int pwm_ReadCountingMode(int channel) {
  if (!check_channel(channel)) return static_cast<int>(PWM_READ_FAILED);
  return pwmdx_ReadCountingMode(channel);
}
TARNIX_API uint32_t pwm_ReadPulseCount(int channel) {
  if (!check_channel(channel)) return static_cast<uint32_t>(PWM_READ_FAILED);
  return pwmdx_ReadPulseCount(channel);
}
TARNIX_API uint32_t pwm_ReadCtrlREG(int channel) {
  if (!check_channel(channel)) return static_cast<uint32_t>(PWM_READ_FAILED);
  return pwmdx_ReadCtrlREG(channel);
}
TARNIX_API uint32_t pwm_ReadHREG(int channel) {
  if (!check_channel(channel)) return static_cast<uint32_t>(PWM_READ_FAILED);
  return pwmdx_ReadHREG(channel);
}
TARNIX_API uint32_t pwm_ReadLREG(int channel) {
  if (!check_channel(channel)) return static_cast<uint32_t>(PWM_READ_FAILED);
  return pwmdx_ReadLREG(channel);
}

// pwm_<name>(mask): on the channels the board has.
TARNIX_API void pwm_EnableMultiPin(uint32_t mask) {
  pwmdx_EnableMultiPin(mask & existing_channels());
}
TARNIX_API void pwm_DisableMultiPin(uint32_t mask) {
  pwmdx_DisableMultiPin(mask & existing_channels());
}
TARNIX_API void pwm_LockMulti(uint32_t mask) {
  pwmdx_LockMulti(mask & existing_channels());
}
TARNIX_API void pwm_UnlockMulti(uint32_t mask) {
  pwmdx_UnlockMulti(mask & existing_channels());
}
TARNIX_API void pwm_EnableMultiINT(uint32_t mask) {
  pwmdx_EnableMultiINT(mask & existing_channels());
}
TARNIX_API void pwm_DisableMultiINT(uint32_t mask) {
  pwmdx_DisableMultiINT(mask & existing_channels());
}
TARNIX_API void pwm_ClearMultiFLAG(uint32_t mask) {
  pwmdx_ClearMultiFLAG(mask & existing_channels());
}
TARNIX_API uint32_t pwm_ReadMultiFLAG(uint32_t mask) {
  return pwmdx_ReadMultiFLAG(mask & existing_channels());
}
TARNIX_API void pwm_EnableMultiPWM(uint32_t mask) {
  pwmdx_EnableMultiPWM(mask & existing_channels());
}
TARNIX_API void pwm_DisableMultiPWM(uint32_t mask) {
  pwmdx_DisableMultiPWM(mask & existing_channels());
}
