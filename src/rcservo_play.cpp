// SPDX-License-Identifier: MIT
// RC servo library, play mode: every play channel emits its pulse continuously, and a
// motion takes the servos from their present widths to target widths over a given time.
// The application's loop calls the play operations; each call on a frame boundary stops
// the channels at the end of their period, computes the next frame by linear
// interpolation and starts them again. Mixing adds per-channel offsets to every frame
// and keeps applying them after the motion has ended.
//
// Times are milliseconds of timer_nowtime; only differences count, modulo 2^32.
#include <algorithm>
#include <cstdint>
#include <iterator>

#include "common.h"
#include "export.h"
#include "pwm.h"
#include "pwmdx.h"
#include "rcservo.h"
#include "rcservo_capture.h"
#include "rcservo_channel.h"
#include "rcservo_state.h"

using tarnix::rcservo::buffer_given;
using tarnix::rcservo::channel_bit;
using tarnix::rcservo::feedback_servo;
using tarnix::rcservo::in_use;

namespace {

constexpr int kMaxFps = 1000;
constexpr uint32_t kMsPerSecond = 1000;
constexpr int32_t kMixCommandBase = RCSERVO_MIXWIDTH_CMD(0);

bool play_channel(int n) {
  return (RCSERVO_playChannels & channel_bit(n)) != 0;
}

bool accepted_width(const ServoSetting& s, uint32_t width) {
  if (width >= s.minWidth && width <= s.maxWidth) return true;
  return std::find(std::begin(s.cmdWidth), std::end(s.cmdWidth), width) != std::end(s.cmdWidth);
}

// Sends a frame to the play channels; each one emits its width continuously from now on.
// A width out of range leaves the channel as it is (idle after a stop).
void send_frame(const char* name, const uint32_t* widths) {
  for (int n = 0; n < kRcservoChannels; ++n) {
    if (!play_channel(n)) continue;
    const ServoSetting& s = RCSERVO_servos[n];
    if (!accepted_width(s, widths[n])) {
      errmsg("WARNING: %s() receives width %lu out of range for channel %d!\n", name,
             static_cast<unsigned long>(widths[n]), n);
      continue;
    }
    pwm_SetPulse(n, s.period, widths[n]);
    pwmdx_SetCountingMode(n, PWM_CONTINUE_MODE);
  }
}

void set_playmode_pulses(const uint32_t* widths) {
  if (RCSERVO_mode == kRcservoPlayMode) tarnix::rcservo::stop_playmode_pulses();
  send_frame("set_playmode_pulses", widths);
}

// For callers that stopped the channels themselves.
void set_playmode_pulses2(const uint32_t* widths) {
  send_frame("set_playmode_pulses2", widths);
}

void apply_mix(uint32_t* frame, const int32_t* mix) {
  if (mix == nullptr) return;
  for (int n = 0; n < kRcservoChannels; ++n) {
    const ServoSetting& s = RCSERVO_servos[n];
    const int32_t m = mix[n];
    if (m >= kMixCommandBase && m < kMixCommandBase + kRcservoCommands) {
      frame[n] = s.cmdWidth[m - kMixCommandBase];
      continue;
    }
    // Widths outside the servo's range (command pulses) pass unmixed.
    if (frame[n] < s.minWidth || frame[n] > s.maxWidth) continue;
    const int64_t w = static_cast<int64_t>(frame[n]) + m;
    frame[n] = static_cast<uint32_t>(
        std::clamp<int64_t>(w, static_cast<int64_t>(s.minWidth), static_cast<int64_t>(s.maxWidth)));
  }
}

void copy_frame(uint32_t* to, const uint32_t* from) {
  std::copy(from, from + kRcservoChannels, to);
}

// The start positions of the feedback servos; one that cannot be read leaves play mode.
void rcservo_ReadPositions_PlayMode(uint32_t* widths) {
  RCSERVO_playChannels = RCSERVO_usedChannels;
  tarnix::rcservo::begin_batch();
  for (int n = 0; n < kRcservoChannels; ++n) {
    if (!in_use(n) || !feedback_servo(n)) {
      widths[n] = 0;
      continue;
    }
    widths[n] = tarnix::rcservo::read_position("rcservo_ReadPositionDN", n,
                                               static_cast<int>(RCSERVO_servos[n].playCmd),
                                               tarnix::rcservo::Read::Median);
    if (widths[n] == RCSERVO_READ_FAILED) {
      widths[n] = 0;
      RCSERVO_playChannels &= ~channel_bit(n);
      errmsg("WARNING: %s() fails to read channel %d!\n", "rcservo_ReadPositions_PlayMode", n);
    }
  }
  tarnix::rcservo::end_batch();
}

void start_playing() {
  copy_frame(RCSERVO_fromFrame, RCSERVO_targetFrame);
  copy_frame(RCSERVO_currentFrame, RCSERVO_targetFrame);
  set_playmode_pulses(RCSERVO_targetFrame);  // still in capture mode: no stop
  RCSERVO_actionState = RCSERVO_PLAYEND;
  tarnix::rcservo::switch_mode(kRcservoPlayMode);  // from capture mode: nothing to stop
}

uint32_t since_start(uint32_t t) {
  return t - RCSERVO_startTime;
}
uint32_t motion_length() {
  return RCSERVO_endTime - RCSERVO_startTime;
}
bool frame_due(uint32_t now) {
  return since_start(now) >= since_start(RCSERVO_nextFrameTime);
}

// Stops the play channels and computes the frame of this moment. Returns the time into
// the motion, read after the stop; at or past the end the motion is over.
uint32_t advance_frame() {
  tarnix::rcservo::stop_playmode_pulses();
  const uint32_t t = since_start(timer_nowtime());
  const uint32_t length = motion_length();
  if (t >= length) {
    RCSERVO_actionState = RCSERVO_PLAYEND;
    copy_frame(RCSERVO_currentFrame, RCSERVO_targetFrame);
  } else {
    // In 64 bits: a width times a duration soon passes 2^32 (4000 us over 18 minutes),
    // and a wrapped product would send a width between neither end. The sum stays below
    // 2^64, as each width is below 2^32 and t + (length - t) is length.
    for (int n = 0; n < kRcservoChannels; ++n) {
      if (!play_channel(n)) continue;
      const uint64_t to = uint64_t{RCSERVO_targetFrame[n]} * t;
      const uint64_t from = uint64_t{RCSERVO_fromFrame[n]} * (length - t);
      RCSERVO_currentFrame[n] = static_cast<uint32_t>((to + from) / length);
    }
  }
  return t;
}

// A motion's targets are checked before it starts: a play channel's target must be a
// width its servo takes, as each frame would check it, so that no frame on the way
// (where a width far out of range would be interpolated into range) moves the servo
// towards it. Records 463 naming the first bad entry.
bool targets_acceptable(const char* name, const uint32_t* frame) {
  for (int n = 0; n < kRcservoChannels; ++n) {
    if (frame[n] == 0 || !play_channel(n) || accepted_width(RCSERVO_servos[n], frame[n])) continue;
    err_SetMsg(tarnix::rcservo::kErrBadParameters,
               "%s() receives width %lu out of range for channel %d", name,
               static_cast<unsigned long>(frame[n]), n);
    return false;
  }
  return true;
}

// rcservo_SetAction under the name of the operation the application called; false when
// the frame is refused, and then nothing has changed.
bool start_action(const char* name, const uint32_t* frame, uint32_t duration) {
  if (!buffer_given(frame, name) || !targets_acceptable(name, frame)) return false;
  if (RCSERVO_actionState != RCSERVO_PLAYEND) rcservo_StopAction();
  for (int n = 0; n < kRcservoChannels; ++n) {
    RCSERVO_fromFrame[n] = RCSERVO_targetFrame[n];
    if (frame[n] != 0) RCSERVO_targetFrame[n] = frame[n];
  }
  const uint32_t now = timer_nowtime();
  RCSERVO_startTime = now;
  RCSERVO_nextFrameTime = now + RCSERVO_frameTime;
  RCSERVO_endTime = now + duration;
  RCSERVO_actionState = RCSERVO_PLAYING;
  return true;
}

// Missed frames are skipped, not made up.
void schedule_next_frame(uint32_t t) {
  while (since_start(RCSERVO_nextFrameTime) <= t) RCSERVO_nextFrameTime += RCSERVO_frameTime;
}

}  // namespace

// --- Entering play mode ----------------------------------------------------------------------
TARNIX_API void rcservo_EnterPlayMode(void) {
  tarnix::rcservo::switch_mode(kRcservoCaptureMode);
  rcservo_ReadPositions_PlayMode(RCSERVO_targetFrame);
  for (int n = 0; n < kRcservoChannels; ++n)
    if (RCSERVO_servos[n].kind != RCSERVO_KIND_FEEDBACK) RCSERVO_playChannels &= ~channel_bit(n);
  start_playing();
}

TARNIX_API void rcservo_EnterPlayMode_NOFB(const uint32_t* widths) {
  if (!buffer_given(widths, "rcservo_EnterPlayMode_NOFB")) return;
  tarnix::rcservo::switch_mode(kRcservoCaptureMode);
  rcservo_ReadPositions_PlayMode(RCSERVO_targetFrame);
  for (int n = 0; n < kRcservoChannels; ++n) {
    if (RCSERVO_servos[n].kind == RCSERVO_KIND_PLAIN) RCSERVO_targetFrame[n] = widths[n];
    if (RCSERVO_servos[n].kind == RCSERVO_KIND_UNSET) RCSERVO_playChannels &= ~channel_bit(n);
  }
  start_playing();
}

TARNIX_API void rcservo_EnterPlayMode_HOME(const uint32_t* widths) {
  if (!buffer_given(widths, "rcservo_EnterPlayMode_HOME")) return;
  tarnix::rcservo::switch_mode(kRcservoCaptureMode);
  RCSERVO_playChannels = RCSERVO_usedChannels;
  for (int n = 0; n < kRcservoChannels; ++n) {
    if (RCSERVO_servos[n].kind == RCSERVO_KIND_UNSET)
      RCSERVO_playChannels &= ~channel_bit(n);
    else
      RCSERVO_targetFrame[n] = widths[n];
  }
  start_playing();
}

TARNIX_API void rcservo_SetFPS(int fps) {
  if (fps < 1 || fps > kMaxFps) {
    errmsg("WARNING: %s() receives invalid FPS: %d!\n", "rcservo_SetFPS", fps);
    return;
  }
  RCSERVO_frameTime = kMsPerSecond / static_cast<uint32_t>(fps);
}

// --- Motions ------------------------------------------------------------------------------
TARNIX_API void rcservo_SetAction(const uint32_t* frame, uint32_t duration) {
  start_action("rcservo_SetAction", frame, duration);
}

TARNIX_API int rcservo_PlayAction(void) {
  if (RCSERVO_actionState != RCSERVO_PLAYING) return RCSERVO_actionState;
  const uint32_t now = timer_nowtime();
  if (since_start(now) >= motion_length()) {
    copy_frame(RCSERVO_currentFrame, RCSERVO_targetFrame);
    set_playmode_pulses(RCSERVO_currentFrame);
    RCSERVO_actionState = RCSERVO_PLAYEND;
  } else if (frame_due(now)) {
    const uint32_t t = advance_frame();
    set_playmode_pulses2(RCSERVO_currentFrame);
    schedule_next_frame(t);
  }
  return RCSERVO_actionState;
}

TARNIX_API int rcservo_PlayActionMix(const int32_t* mix) {
  const uint32_t now = timer_nowtime();
  if (RCSERVO_actionState == RCSERVO_PLAYING) {
    if (since_start(now) >= motion_length()) {
      RCSERVO_actionState = RCSERVO_PLAYEND;
      RCSERVO_mixTime = now - RCSERVO_frameTime;
    } else {
      if (!frame_due(now)) return RCSERVO_PLAYING;
      const uint32_t t = advance_frame();
      if (RCSERVO_actionState == RCSERVO_PLAYEND) {
        RCSERVO_mixTime = now;
        RCSERVO_mixClockStarted = true;
      }
      apply_mix(RCSERVO_currentFrame, mix);
      set_playmode_pulses2(RCSERVO_currentFrame);
      schedule_next_frame(t);
      if (RCSERVO_actionState == RCSERVO_PLAYING) return RCSERVO_PLAYING;
    }
  } else if (RCSERVO_actionState == RCSERVO_PAUSE) {
    return RCSERVO_PAUSE;
  }

  // After the motion: target plus mix, once per frame time.
  if (!RCSERVO_mixClockStarted) {
    RCSERVO_mixTime = now - RCSERVO_frameTime;
    RCSERVO_mixClockStarted = true;
  }
  if (now - RCSERVO_mixTime < RCSERVO_frameTime) return RCSERVO_PLAYEND;
  copy_frame(RCSERVO_currentFrame, RCSERVO_targetFrame);
  apply_mix(RCSERVO_currentFrame, mix);
  set_playmode_pulses(RCSERVO_currentFrame);
  while (now - RCSERVO_mixTime >= RCSERVO_frameTime) RCSERVO_mixTime += RCSERVO_frameTime;
  return RCSERVO_PLAYEND;
}

TARNIX_API void rcservo_PauseAction(void) {
  if (RCSERVO_actionState != RCSERVO_PLAYING) return;
  RCSERVO_pauseTime = timer_nowtime();
  RCSERVO_actionState = RCSERVO_PAUSE;
}

TARNIX_API void rcservo_ReleaseAction(void) {
  if (RCSERVO_actionState != RCSERVO_PAUSE) return;
  const uint32_t d = timer_nowtime() - RCSERVO_pauseTime;
  RCSERVO_actionState = RCSERVO_PLAYING;
  RCSERVO_startTime += d;
  RCSERVO_endTime += d;
  RCSERVO_nextFrameTime += d;
}

// The servos hold where they are.
TARNIX_API void rcservo_StopAction(void) {
  if (rcservo_PlayAction() == RCSERVO_PLAYEND) return;
  if (RCSERVO_actionState == RCSERVO_PAUSE) rcservo_ReleaseAction();
  RCSERVO_actionState = RCSERVO_PLAYEND;
  copy_frame(RCSERVO_targetFrame, RCSERVO_currentFrame);
}

TARNIX_API void rcservo_GetAction(uint32_t* widths) {
  if (!buffer_given(widths, "rcservo_GetAction")) return;
  for (int n = 0; n < kRcservoChannels; ++n)
    widths[n] = play_channel(n) ? RCSERVO_currentFrame[n] : 0;
}

// --- Blocking motions ------------------------------------------------------------------------
// A refused frame starts nothing: the call returns at once, leaving a motion under way
// to the application's loop.
TARNIX_API void rcservo_MoveTo(const uint32_t* frame, uint32_t duration) {
  if (!start_action("rcservo_MoveTo", frame, duration)) return;
  while (rcservo_PlayAction() != RCSERVO_PLAYEND) {
  }
}

TARNIX_API void rcservo_MoveOne(int channel, uint32_t width, uint32_t duration) {
  if (!in_use(channel)) return;
  uint32_t frame[kRcservoChannels] = {};
  frame[channel] = width;
  if (!start_action("rcservo_MoveOne", frame, duration)) return;
  while (rcservo_PlayAction() != RCSERVO_PLAYEND) {
  }
}

// mix may be null (no offsets); the frame may not.
TARNIX_API void rcservo_MoveToMix(const uint32_t* frame, uint32_t duration, const int32_t* mix) {
  if (!start_action("rcservo_MoveToMix", frame, duration)) return;
  while (rcservo_PlayActionMix(mix) != RCSERVO_PLAYEND) {
  }
}
