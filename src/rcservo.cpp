// SPDX-License-Identifier: MIT
// RC servo library, settings and lifecycle: the per-channel setting records, the table of
// built-in servo types, the parameter setters with their checks, and the library's
// opening and closing with the GPIO bits of the used pins saved and given back.
#include "rcservo.h"

#include <array>
#include <cstdint>
#include <iterator>
#include <optional>

#include "common.h"
#include "export.h"
#include "gpio_ports.h"
#include "pwm.h"
#include "pwm_state.h"
#include "pwmdx.h"
#include "rcservo_channel.h"
#include "rcservo_state.h"

namespace gpio = tarnix::gpio;
using tarnix::rcservo::channel_bit;
using tarnix::rcservo::channel_number;

namespace {

constexpr int kErrOpen = 400;
constexpr int kErrPwmInUse = 401;
constexpr int kErrUnknownType = 461;
constexpr int kErrChannel = 462;
constexpr int kErrParameters = 463;

constexpr uint32_t kMaxTime = 1000000;      // us
constexpr uint32_t kMaxReplyTime = 100000;  // us, command tail and reply delay
constexpr uint32_t kMaxResolution = 1000;   // 0.1 us
constexpr int32_t kMaxOffset = 100000;
constexpr uint32_t kMaxFailures = 1000;
constexpr uint32_t kMaxSamples = kRcservoMaxSamples;

// --- Built-in servo types ------------------------------------------------------------------
// One row per type (or run of types sharing a row). A row with a base applies the base
// first and then only the groups it names; a row without one names every group.
struct Widths {
  uint32_t period, minWidth, maxWidth;
};
struct SwitchDelays {
  uint32_t pre, post;
};
struct Reply {
  uint32_t cmdTail, replyDelay, replyMaxWidth;
};
struct Measure {
  uint32_t resolution;
  int32_t offset;
};
struct Retries {
  uint32_t maxFailures, samples;
};
using Commands = std::array<uint32_t, kRcservoCommands>;

constexpr int kNoBase = -1;

struct ServoType {
  int first, last;  // the type numbers of this row
  int base = kNoBase;
  std::optional<uint32_t> kind{};
  std::optional<uint32_t> feedbackOptions{};
  std::optional<Widths> widths{};
  std::optional<SwitchDelays> delays{};
  std::optional<Reply> reply{};
  std::optional<Measure> measure{};
  std::optional<Retries> retries{};
  std::optional<Commands> commands{};
  std::optional<uint32_t> playCmd{};
};

constexpr uint32_t kFeedback = RCSERVO_KIND_FEEDBACK;
constexpr uint32_t kPlain = RCSERVO_KIND_PLAIN;

constexpr ServoType kServoTypes[] = {
    {.first = 0x00,
     .last = 0x00,
     .kind = kFeedback,
     .feedbackOptions = RCSERVO_FB_MEDIAN,
     .widths = Widths{20000, 350, 4000},
     .delays = SwitchDelays{5000, 1000},
     .reply = Reply{50, 500, 4500},
     .measure = Measure{10, 27},
     .retries = Retries{3, 3},
     .commands = Commands{50, 100, 150, 200, 250, 300, 50, 50},
     .playCmd = 0},
    {.first = 0x01, .last = 0x01, .base = 0x00, .kind = kPlain},
    {.first = 0x10,
     .last = 0x10,
     .kind = kFeedback,
     .feedbackOptions = 0,
     .widths = Widths{10000, 600, 2400},
     .delays = SwitchDelays{5000, 500},
     .reply = Reply{35, 200, 2800},
     .measure = Measure{10, 27},
     .retries = Retries{3, 3},
     .commands = Commands{50, 100, 150, 200, 50, 50, 50, 50},
     .playCmd = 1},
    {.first = 0x11,
     .last = 0x13,
     .base = 0x10,
     .widths = Widths{8000, 500, 2500},
     .delays = SwitchDelays{3000, 200},
     .reply = Reply{35, 150, 2800}},
    {.first = 0x14,
     .last = 0x14,
     .base = 0x10,
     .feedbackOptions = RCSERVO_FB_PROCEDURE_B,
     .widths = Widths{8000, 450, 2500},
     .delays = SwitchDelays{3500, 200},
     .reply = Reply{50, 250, 2800},
     .measure = Measure{10, 17}},
    {.first = 0x15,
     .last = 0x15,
     .base = 0x10,
     .widths = Widths{8000, 630, 2380},
     .delays = SwitchDelays{3000, 200},
     .reply = Reply{35, 150, 2800}},
    {.first = 0x20,
     .last = 0x20,
     .kind = kFeedback,
     .feedbackOptions = 0,
     .widths = Widths{10000, 500, 2600},
     .delays = SwitchDelays{5000, 500},
     .reply = Reply{25, 250, 2800},
     .measure = Measure{10, 27},
     .retries = Retries{3, 3},
     .commands = Commands{50, 100, 150, 200, 50, 50, 50, 50},
     .playCmd = 0},
    {.first = 0x22,
     .last = 0x22,
     .base = 0x20,
     .widths = Widths{10000, 550, 2450},
     .delays = SwitchDelays{3500, 200}},
    {.first = 0x31, .last = 0x31, .base = 0x01, .widths = Widths{10000, 450, 2350}},
    {.first = 0x41, .last = 0x41, .base = 0x01, .widths = Widths{4000, 600, 2350}},
    {.first = 0x51, .last = 0x52, .base = 0x01, .widths = Widths{3500, 800, 2200}},
    {.first = 0x61, .last = 0x61, .base = 0x01, .widths = Widths{4000, 700, 2280}},
    {.first = 0x62, .last = 0x62, .base = 0x01, .widths = Widths{4000, 670, 2230}},
    {.first = 0x71, .last = 0x71, .base = 0x01, .widths = Widths{3500, 600, 2350}},
    {.first = 0x72, .last = 0x73, .base = 0x01, .widths = Widths{3500, 580, 2540}},
};

constexpr const ServoType* find_type(int type) {
  for (const ServoType& t : kServoTypes)
    if (type >= t.first && type <= t.last) return &t;
  return nullptr;
}

// Every chain of bases must end at a row that sets the whole record, and a base must
// come earlier in the table, so applying a type never loops.
constexpr bool complete(const ServoType& t) {
  return t.kind && t.feedbackOptions && t.widths && t.delays && t.reply && t.measure && t.retries &&
         t.commands && t.playCmd;
}
constexpr bool table_sound() {
  for (const ServoType& t : kServoTypes) {
    if (t.first > t.last) return false;
    if (t.base == kNoBase) {
      if (!complete(t)) return false;
      continue;
    }
    const ServoType* b = find_type(t.base);
    if (b == nullptr || b >= &t) return false;
  }
  return true;
}
static_assert(table_sound());

void apply_type(int channel, const ServoType& t) {
  ServoSetting& s = RCSERVO_servos[channel];
  if (t.base != kNoBase) rcservo_SetServo(channel, t.base);
  if (t.kind) s.kind = *t.kind;
  if (t.feedbackOptions) s.feedbackOptions = *t.feedbackOptions;
  if (t.widths)
    rcservo_SetServoParams1(channel, t.widths->period, t.widths->minWidth, t.widths->maxWidth);
  if (t.delays) rcservo_SetServoParams2(channel, t.delays->pre, t.delays->post);
  if (t.reply)
    rcservo_SetReadFBParams1(channel, t.reply->cmdTail, t.reply->replyDelay,
                             t.reply->replyMaxWidth);
  if (t.measure) rcservo_SetReadFBParams2(channel, t.measure->resolution, t.measure->offset);
  if (t.retries) rcservo_SetReadFBParams3(channel, t.retries->maxFailures, t.retries->samples);
  if (t.commands)
    for (int cmd = 0; cmd < kRcservoCommands; ++cmd)
      rcservo_SetCmdPulse(channel, cmd, (*t.commands)[static_cast<size_t>(cmd)]);
  if (t.playCmd) rcservo_SetPlayModeCMD(channel, static_cast<int>(*t.playCmd));
}

// --- Setter checks -------------------------------------------------------------------------
enum class WhileOpen { Allowed, Refused };

constexpr const char* kParamsWhileOpen =
    "can only set the parameters before initializing RCSERVO lib";

bool in_range(uint32_t v, uint32_t lo, uint32_t hi) {
  return v >= lo && v <= hi;
}

// The checks every setter makes, in this order; true when it may store its values.
bool setter_allowed(WhileOpen rule, int channel, bool values_valid) {
  if (rule == WhileOpen::Refused && RCSERVO_inUse) {
    err_SetMsg(kErrOpen, "%s", kParamsWhileOpen);
    return false;
  }
  if (!channel_number(channel)) {
    err_SetMsg(kErrChannel, "unsupported channel");
    return false;
  }
  if (!values_valid) {
    err_SetMsg(kErrParameters, "invalid parameters");
    return false;
  }
  // An unset channel first takes every setting of type 0. While the library is open that
  // is refused (and recorded); the setter still stores its own values.
  if (RCSERVO_servos[channel].kind == RCSERVO_KIND_UNSET)
    rcservo_SetServo(channel, RCSERVO_TYPE_FEEDBACK);
  return true;
}

// --- Opening ---------------------------------------------------------------------------------
uint8_t port_bits(uint32_t mask, size_t port_index) {
  return static_cast<uint8_t>(mask >> (gpio::kPinsPerPort * port_index));
}

// A feedback servo hears one command-0 pulse (in a doubled period, so the line is low
// long enough after it); the others stay idle with their narrowest pulse ready.
uint32_t opening_period(int n) {
  const ServoSetting& s = RCSERVO_servos[n];
  return s.kind == RCSERVO_KIND_FEEDBACK ? 2 * s.period : s.period;
}
uint32_t opening_width(int n) {
  const ServoSetting& s = RCSERVO_servos[n];
  return s.kind == RCSERVO_KIND_FEEDBACK ? s.cmdWidth[0] : s.minWidth;
}

// An opening that cannot go on: the pins it gave to channels return to GPIO (their
// direction and data bits are still those of before the opening) and the PWM service
// closes again. What made it fail stays recorded.
void abandon_opening(uint32_t pins) {
  pwmdx_DisableMultiPWM(pins);
  pwmdx_DisableMultiPin(pins);
  pwm_Close();
  RCSERVO_usedChannels = 0;
}

bool open_library(uint32_t mask, int default_type) {
  if (pwm_InUse()) {
    err_SetMsg(kErrPwmInUse, "can't use RCSERVO & PWM lib at the same time");
    return false;
  }
  if (RCSERVO_inUse) {
    err_SetMsg(kErrOpen, "RCSERVO lib was already opened");
    return false;
  }
  if (!pwm_Init2(PWM_FIRMWARE_BASE, PWM_CLOCK_50MHZ, 0)) return false;
  const uint32_t used = mask & tarnix::pwm::existing_channels();
  RCSERVO_usedChannels = used;

  uint32_t pre = 1;
  uint32_t post = 1;
  for (int n = 0; n < kRcservoChannels; ++n) {
    if ((used & channel_bit(n)) == 0) continue;
    ServoSetting& s = RCSERVO_servos[n];
    if (s.kind == RCSERVO_KIND_UNSET) rcservo_SetServo(n, default_type);
    if (s.preSwitchDelay > pre) pre = s.preSwitchDelay;
    if (s.postSwitchDelay > post) post = s.postSwitchDelay;
  }
  // Every used channel's first pulse must be one the controller can send: a command
  // wider than its doubled period would be refused and the line would carry the
  // pulse opening left on the channel instead. Refused before a pin is touched.
  for (int n = 0; n < kRcservoChannels; ++n) {
    if ((used & channel_bit(n)) == 0) continue;
    if (!tarnix::pwm::pulse_fits(opening_period(n), opening_width(n))) {
      abandon_opening(0);
      return false;
    }
  }

  // What the used pins are as GPIO pins goes back at closing. It must be read while GPIO
  // still drives them: once a channel carries a pin, the data register reads the
  // channel's output level there, not the pin's own.
  for (size_t i = 0; i < std::size(gpio::kPwmPorts); ++i) {
    const gpio::Port p = gpio::kPwmPorts[i];
    const uint8_t b = port_bits(used, i);
    RCSERVO_savedGPIOData[i] = static_cast<uint8_t>(gpio::read(p.data()) & b);
    RCSERVO_savedGPIODir[i] = static_cast<uint8_t>(gpio::read(p.direction()) & b);
  }

  // The lines are left alone for the servos' own switch-over time, then the channels
  // take the pins.
  delay_us(pre);
  pwmdx_DisableMultiPWM(used);
  pwmdx_EnableMultiPin(used);
  delay_us(post);

  for (int n = 0; n < kRcservoChannels; ++n) {
    if ((used & channel_bit(n)) == 0) continue;
    const ServoSetting& s = RCSERVO_servos[n];
    pwmdx_SetCountingMode(n, PWM_COUNT_MODE);
    pwmdx_SetWaveform(n, 0);
    pwm_SetPulse(n, opening_period(n), opening_width(n));
    pwmdx_SetPulseCount(n, s.kind == RCSERVO_KIND_FEEDBACK ? 1 : 0);
    pwmdx_EnablePWM(n);
  }
  // A controller that does not count cannot run the library: the opening is undone.
  bool counted = true;
  for (int n = 0; n < kRcservoChannels; ++n)
    if ((used & channel_bit(n)) != 0 && !tarnix::rcservo::wait_idle(n)) counted = false;
  if (!counted) {
    abandon_opening(used);
    return false;
  }
  pwmdx_ClearMultiFLAG(used);

  // The used pins become inputs for the moments a capture hands them to GPIO.
  for (size_t i = 0; i < std::size(gpio::kPwmPorts); ++i)
    gpio::clear_bits(gpio::kPwmPorts[i].direction(), port_bits(used, i));

  tarnix::rcservo::start_in_capture_mode();
  RCSERVO_inUse = true;
  return true;
}

}  // namespace

// --- Opening and closing ---------------------------------------------------------------------
TARNIX_API bool rcservo_Init(uint32_t mask) {
  return open_library(mask, RCSERVO_TYPE_PLAIN);
}

TARNIX_API bool rcservo_Initialize(uint32_t mask) {
  return open_library(mask, RCSERVO_TYPE_FEEDBACK);
}

TARNIX_API bool rcservo_InUse(void) {
  return RCSERVO_inUse;
}

TARNIX_API void rcservo_Close(void) {
  if (!RCSERVO_inUse) return;
  tarnix::rcservo::switch_mode(kRcservoPwmMode);
  const uint32_t used = RCSERVO_usedChannels;

  // Each feedback servo hears command 0 once more, as at opening. When the application
  // has closed the PWM service under the open library, no pulse can be sent, and a
  // channel whose PWM was switched off (by that closing, say) counts no more: waiting
  // for either would never end, so closing goes on to give the pins back. So it does
  // when a count stands still (recorded by the wait) or a command cannot be sent.
  const bool can_send = pwm_InUse();
  uint32_t sent = 0;
  for (int n = 0; n < kRcservoChannels && can_send; ++n) {
    if ((used & channel_bit(n)) == 0 || RCSERVO_servos[n].kind != RCSERVO_KIND_FEEDBACK) continue;
    const ServoSetting& s = RCSERVO_servos[n];
    if (tarnix::rcservo::send_pulses(n, 2 * s.period, s.cmdWidth[0], 1))
      sent |= channel_bit(n);
    else
      errmsg("WARNING: %s() can't send command 0 to channel %d!\n", "rcservo_Close", n);
  }
  for (int n = 0; n < kRcservoChannels; ++n)
    if ((sent & channel_bit(n)) != 0) tarnix::rcservo::wait_idle(n);

  for (size_t i = 0; i < std::size(gpio::kPwmPorts); ++i) {
    const gpio::Port p = gpio::kPwmPorts[i];
    const uint8_t b = port_bits(used, i);
    gpio::replace(p.direction(), b, RCSERVO_savedGPIODir[i]);
    gpio::replace(p.data(), b, RCSERVO_savedGPIOData[i]);
  }

  pwmdx_DisableMultiPin(used);
  pwm_Close();
  RCSERVO_usedChannels = 0;
  RCSERVO_playChannels = 0;
  RCSERVO_inUse = false;
}

// --- Settings --------------------------------------------------------------------------------
TARNIX_API bool rcservo_SetServo(int channel, int type) {
  if (RCSERVO_inUse) {
    err_SetMsg(kErrOpen, "can only set the servo type before initializing RCSERVO lib");
    return false;
  }
  if (!channel_number(channel)) {
    err_SetMsg(kErrChannel, "unsupported channel");
    return false;
  }
  const ServoType* t = find_type(type);
  if (t == nullptr) {
    err_SetMsg(kErrUnknownType, "can't recognize the servo type");
    return false;
  }
  apply_type(channel, *t);
  return true;
}

TARNIX_API bool rcservo_SetServos(uint32_t mask, int type) {
  for (int n = 0; n < kRcservoChannels; ++n)
    if ((mask & channel_bit(n)) != 0 && !rcservo_SetServo(n, type)) return false;
  return true;
}

TARNIX_API bool rcservo_SetServoType(int channel, uint32_t kind, uint32_t feedbackOptions) {
  if (!setter_allowed(WhileOpen::Allowed, channel, true)) return false;
  RCSERVO_servos[channel].kind = kind;
  RCSERVO_servos[channel].feedbackOptions = feedbackOptions;
  return true;
}

// The two widths are not compared with each other.
TARNIX_API bool rcservo_SetServoParams1(int channel, uint32_t period, uint32_t minWidth,
                                        uint32_t maxWidth) {
  const bool ok = in_range(period, 1, kMaxTime) && minWidth >= 1 && minWidth < period &&
                  maxWidth >= 1 && maxWidth < period;
  if (!setter_allowed(WhileOpen::Allowed, channel, ok)) return false;
  ServoSetting& s = RCSERVO_servos[channel];
  s.period = period;
  s.minWidth = minWidth;
  s.maxWidth = maxWidth;
  return true;
}

TARNIX_API bool rcservo_SetServoParams2(int channel, uint32_t preSwitchDelay,
                                        uint32_t postSwitchDelay) {
  const bool ok = in_range(preSwitchDelay, 1, kMaxTime) && in_range(postSwitchDelay, 1, kMaxTime);
  if (!setter_allowed(WhileOpen::Refused, channel, ok)) return false;
  RCSERVO_servos[channel].preSwitchDelay = preSwitchDelay;
  RCSERVO_servos[channel].postSwitchDelay = postSwitchDelay;
  return true;
}

TARNIX_API bool rcservo_SetReadFBParams1(int channel, uint32_t cmdTail, uint32_t replyDelay,
                                         uint32_t replyMaxWidth) {
  const bool ok = in_range(cmdTail, 1, kMaxReplyTime) && in_range(replyDelay, 1, kMaxReplyTime) &&
                  in_range(replyMaxWidth, 1, kMaxTime);
  if (!setter_allowed(WhileOpen::Refused, channel, ok)) return false;
  ServoSetting& s = RCSERVO_servos[channel];
  s.cmdTail = cmdTail;
  s.replyDelay = replyDelay;
  s.replyMaxWidth = replyMaxWidth;
  return true;
}

TARNIX_API bool rcservo_SetReadFBParams2(int channel, uint32_t resolution, int32_t offset) {
  const bool ok = in_range(resolution, 1, kMaxResolution) && offset <= kMaxOffset;
  if (!setter_allowed(WhileOpen::Refused, channel, ok)) return false;
  RCSERVO_servos[channel].resolution = resolution;
  RCSERVO_servos[channel].offset = offset;
  return true;
}

TARNIX_API bool rcservo_SetReadFBParams3(int channel, uint32_t maxFailures, uint32_t samples) {
  const bool ok = in_range(maxFailures, 1, kMaxFailures) && in_range(samples, 1, kMaxSamples);
  if (!setter_allowed(WhileOpen::Allowed, channel, ok)) return false;
  RCSERVO_servos[channel].maxFailures = maxFailures;
  RCSERVO_servos[channel].samples = samples;
  return true;
}

TARNIX_API bool rcservo_SetCmdPulse(int channel, int cmd, uint32_t width) {
  const bool ok = static_cast<unsigned>(cmd) < static_cast<unsigned>(kRcservoCommands) &&
                  in_range(width, 1, kMaxTime);
  if (!setter_allowed(WhileOpen::Allowed, channel, ok)) return false;
  RCSERVO_servos[channel].cmdWidth[cmd] = width;
  return true;
}

TARNIX_API bool rcservo_SetPlayModeCMD(int channel, int cmd) {
  const bool ok = static_cast<unsigned>(cmd) < static_cast<unsigned>(kRcservoCommands);
  if (!setter_allowed(WhileOpen::Allowed, channel, ok)) return false;
  RCSERVO_servos[channel].playCmd = static_cast<uint32_t>(cmd);
  return true;
}
