// SPDX-License-Identifier: MIT
// Hostile call sequences against the servo library and the servo bus on the simulated
// board: play mode and its motions, PWM mode, position reads, the smart servos on COM4,
// and the simulated faults of the servos, the PWM controller and the serial driver.
//
// Each input is a script (fuzz_script.h) run by the harness (fuzz_harness.h); a fresh
// board with plain and feedback servos on the PWM pins and two smart servos on the bus
// runs every input. While the script runs a call that reports failure must have recorded
// an error. After it, with the faults cleared and every module closed, the servo library
// must open again and read a servo's position, and the servo bus must carry an exchange:
// a library that a bad call left stuck fails here even when the bad call itself looked
// fine.
//
// Motions and trains are kept short (durations up to 2 s, counts up to 1000) so that an
// input runs in milliseconds of host time; the hostile values are in the channels, the
// masks, the widths, the periods and the null arrays.
//
// Built with clang's libFuzzer by scripts/fuzz.sh; a crash, a sanitizer report or a
// broken invariant aborts with the step that caused it.
#include <algorithm>
#include <cstdint>
#include <iterator>

#include "com.h"
#include "common.h"
#include "fuzz_harness.h"
#include "io.h"
#include "pwm.h"
#include "rcservo.h"
#include "simboard.h"
#include "simcom.h"
#include "simservo.h"

namespace {

using tarnix::fuzz::broken;
using tarnix::fuzz::Script;

constexpr int kBus = 3;  // COM4: the servo bus of board 100
constexpr uint8_t kBusServos[] = {1, 2};
// Pins with servos: 4 and 5 answer position reads, 6 is plain.
constexpr int kFeedbackA = 4, kFeedbackB = 5, kPlain = 6;

uint32_t g_frame[32];
int32_t g_mix[32];
uint8_t g_packet[64];
uint8_t g_reply[64];

// A servo channel: mostly the ones with servos, sometimes any, sometimes hostile.
int pick_channel(Script& s) {
  uint8_t b = s.byte();
  if (b < 160) return 4 + b % 4;
  if (b < 230) return b % 34 - 1;
  return s.pick_int();
}

uint32_t pick_mask(Script& s) {
  static constexpr uint32_t kMasks[] = {1u << kFeedbackA, 1u << kPlain, 0x70,    0xF0, 0,
                                        0xFFFF,           0xFFFFFFFF,   1u << 31};
  uint8_t b = s.byte();
  return b < 200 ? kMasks[b % std::size(kMasks)] : s.u32();
}

// A width in us: servo widths, the edges around them, and hostile ones.
uint32_t pick_width(Script& s) {
  static constexpr uint32_t kWidths[] = {1500, 1000, 2000, 700,   2300,       0,
                                         1,    350,  2600, 20000, 0x7FFFFF00, 0xFFFFFFFF};
  uint8_t b = s.byte();
  return b < 200 ? kWidths[b % std::size(kWidths)] : s.u32();
}

uint32_t pick_duration(Script& s) {
  static constexpr uint32_t kMs[] = {0, 1, 20, 25, 100, 500, 2000};
  return kMs[s.byte() % std::size(kMs)];
}

uint32_t pick_count(Script& s) {
  static constexpr uint32_t kCounts[] = {1, 2, 3, 10, 0, 1000, RCSERVO_CONTINUOUS_PWM};
  return kCounts[s.byte() % std::size(kCounts)];
}

// A frame of widths, or a null array now and then.
uint32_t* frame_or_null(Script& s) {
  if (s.byte() < 16) return nullptr;
  for (uint32_t& w : g_frame) w = 1500;
  for (int n = s.byte() % 4; n > 0; --n) g_frame[s.byte() % 32] = pick_width(s);
  return g_frame;
}

// A packet of the servos' protocol, well formed or not.
int pick_packet(Script& s) {
  static constexpr uint8_t kInstructions[] = {0x01, 0x02, 0x03, 0x07};
  uint8_t kind = s.byte();
  int n = 0;
  g_packet[n++] = 0xFF;
  g_packet[n++] = 0xFF;
  g_packet[n++] = kind < 200 ? kBusServos[kind % 2] : s.byte();
  int params = s.byte() % 4;
  g_packet[n++] = static_cast<uint8_t>(params + 2);
  g_packet[n++] = kInstructions[s.byte() % std::size(kInstructions)];
  for (int i = 0; i < params; ++i) g_packet[n++] = s.byte();
  unsigned sum = 0;
  for (int i = 2; i < n; ++i) sum += g_packet[i];
  g_packet[n++] = static_cast<uint8_t>(~sum & 0xFF);
  // Now and then broken: a byte changed, or the packet cut short.
  uint8_t damage = s.byte();
  if (damage < 24) g_packet[damage % n] = s.byte();
  if (damage >= 24 && damage < 40) n = damage % n;
  return n;
}

// One step. Returns true when the call reported failure.
bool step(Script& s, int op) {
  switch (op) {
    case 0:
      return !rcservo_Init(pick_mask(s));
    case 1:
      rcservo_Close();
      return false;
    case 2: {
      int ch = pick_channel(s);
      return !rcservo_SetServo(ch, s.pick_int());
    }
    case 3:
      rcservo_EnterPlayMode();
      return false;
    case 4:
      rcservo_EnterPlayMode_NOFB(frame_or_null(s));
      return false;
    case 5:
      rcservo_EnterPlayMode_HOME(frame_or_null(s));
      return false;
    case 6:
      rcservo_SetFPS(s.pick_int());
      return false;
    case 7: {
      uint32_t* frame = frame_or_null(s);
      rcservo_SetAction(frame, pick_duration(s));
      return false;
    }
    case 8:
      // A step plays a few frames of the action, as a program's loop would.
      for (int n = s.byte() % 8; n >= 0; --n)
        if (rcservo_PlayAction() != RCSERVO_PLAYING) break;
      return false;
    case 9: {
      int32_t* mix = s.byte() < 16 ? nullptr : g_mix;
      for (int32_t& m : g_mix) m = static_cast<int32_t>(s.byte()) - 128;
      rcservo_PlayActionMix(mix);
      return false;
    }
    case 10:
      switch (s.byte() % 3) {
        case 0:
          rcservo_PauseAction();
          break;
        case 1:
          rcservo_ReleaseAction();
          break;
        default:
          rcservo_StopAction();
      }
      return false;
    case 11:
      rcservo_GetAction(s.byte() < 16 ? nullptr : g_frame);
      return false;
    case 12: {
      uint32_t* frame = frame_or_null(s);
      rcservo_MoveTo(frame, pick_duration(s));
      return false;
    }
    case 13: {
      int ch = pick_channel(s);
      uint32_t width = pick_width(s);
      rcservo_MoveOne(ch, width, pick_duration(s));
      return false;
    }
    case 14:
      rcservo_EnterPWMMode();
      return false;
    case 15: {
      int ch = pick_channel(s);
      uint32_t period = pick_width(s) * 10;
      uint32_t duty = pick_width(s);
      return !rcservo_SendPWM(ch, period, duty, pick_count(s));
    }
    case 16: {
      int ch = pick_channel(s);
      uint32_t period = pick_width(s) * 10;
      return !rcservo_SendCPWM(ch, period, pick_width(s));
    }
    case 17:
      rcservo_StopPWM(pick_channel(s));
      return false;
    case 18:
      rcservo_IsPWMCompleted(pick_channel(s));
      return false;
    case 19:
      rcservo_EnterCaptureMode();
      return false;
    case 20: {
      // Position reads fail without an error by design: only that they return counts.
      int ch = pick_channel(s);
      rcservo_ReadPosition(ch, s.byte() % 9 - 1);
      return false;
    }
    case 21:
      rcservo_ReadPositions(pick_mask(s), s.byte() % 9 - 1, s.byte() < 16 ? nullptr : g_frame);
      return false;
    case 22:
      simservo_SetFault(pick_channel(s), s.byte() % 5);
      return false;
    case 23:
      // The PWM controller's fault, for a few frames at most.
      simservo_SetPwmFault(s.byte() % 3, uint64_t{s.byte()} * 1000000u);
      return false;
    case 24:
      return !pwm_Init();
    case 25:
      pwm_Close();
      return false;
    case 26:
      return !com_Init(kBus, s.pick_int());
    case 27:
      com_Close(kBus);
      return false;
    case 28: {
      int n = pick_packet(s);
      int want = s.byte() % 12;
      return !com_ServoTRX(kBus, g_packet, n, s.byte() < 16 ? nullptr : g_reply, want);
    }
    case 29:
      simcom_ServoSetFault(kBus, kBusServos[s.byte() % 2],
                           static_cast<SIMCOM_ServoFault>(s.byte() % 4));
      return false;
    case 30:
      simcom_SetFault(kBus, static_cast<SIMCOM_Call>(s.byte() % SIMCOM_CALL_KINDS), s.byte() % 3);
      return false;
    case 31:
      switch (s.byte() % 4) {
        case 0:
          simcom_SetUartStuck(kBus, s.byte() & 1);
          break;
        case 1:
          simcom_SetWriteStall(kBus, s.byte() & 1);
          break;
        case 2:
          simcom_SetBus(kBus, static_cast<SIMCOM_Bus>(s.byte() % 3));
          break;
        default:
          simcom_CorruptRx(kBus, s.byte() % 8, s.byte());
      }
      return false;
    case 32:
      return !com_SetBaud(kBus, static_cast<unsigned>(s.pick_int()));
    case 33:
      return !tarnix_SetVTVer(s.pick_int());
    case 34: {
      int size = s.pick_int();
      int stop = s.pick_int();
      return !com_SetFormat(kBus, size, stop, s.pick_int());
    }
    case 35:
      return !(s.byte() < 32 ? com_printf(kBus, nullptr) : com_printf(kBus, "%d", s.pick_int()));
    case 36:
      return !com_FlushWFIFO(kBus);
    case 37: {
      int n = s.byte() % 12;
      return !com_Receive(kBus, s.byte() < 16 ? nullptr : g_reply, n);
    }
    default:
      return false;
  }
}
constexpr int kOps = 38;

void clear_faults() {
  simservo_SetPwmFault(SIMSERVO_PWM_FAULT_NONE, 0);
  for (int ch : {kFeedbackA, kFeedbackB, kPlain}) simservo_SetFault(ch, SIMSERVO_FAULT_NONE);
  for (int k = 0; k < SIMCOM_CALL_KINDS; ++k) simcom_SetFault(kBus, static_cast<SIMCOM_Call>(k), 0);
  simcom_SetUartStuck(kBus, false);
  simcom_SetWriteStall(kBus, false);
  simcom_CorruptRx(kBus, 0, 0);
  simcom_SetBus(kBus, SIMCOM_BUS_ECHO);
  for (uint8_t id : kBusServos) simcom_ServoSetFault(kBus, id, SIMCOM_SERVO_OK);
}

// Returns the library to closed and the board to healthy, as a program would after an
// error.
void settle() {
  clear_faults();
  tarnix_SetVTVer(VTVER_100);
  rcservo_Close();
  pwm_Close();
  com_Close(kBus);
  for (int n = 0; n < 128; ++n) io_Close(n);
}

// The servo library opens again and reads a position; the bus carries an exchange. The
// servo types start again from the library's first ones: the script may have changed them.
void check_modules_work(int steps) {
  tarnix::fuzz::restore_settings();
  if (!rcservo_SetServo(kFeedbackA, RCSERVO_TYPE_FEEDBACK))
    broken("a servo type cannot be set after the script", steps, -1);
  if (!rcservo_Init(1u << kFeedbackA)) broken("the servo library does not open again", steps, -1);
  simservo_SetPosition(kFeedbackA, 1500);
  uint32_t pos = rcservo_ReadPosition(kFeedbackA, 0);
  if (pos == RCSERVO_READ_FAILED || pos < 1400 || pos > 1650)
    broken("a position read fails after the script", steps, -1);
  rcservo_Close();

  if (!com_Init(kBus, COM_HDUPLEX)) broken("the servo bus does not open again", steps, -1);
  const uint8_t ping[] = {0xFF, 0xFF, 0x01, 0x02, 0x01, 0xFB};
  uint8_t reply[6] = {};
  const uint8_t answer[] = {0xFF, 0xFF, 0x01, 0x02, 0x00, 0xFC};
  // A servo may still be answering the script's last command: let it finish.
  simtime_Advance(20 * 1000000u);
  if (!com_ServoTRX(kBus, ping, 6, reply, 6) || !std::equal(reply, reply + 6, answer))
    broken("the servo bus does not carry a ping after the script", steps, -1);
  com_Close(kBus);
}

void build_scene() {
  // Receives that time out poll the driver's count for 5000 ms of virtual time: at a
  // driver call of 50 us that is 100,000 polls, not 2.5 million, and an input stays fast.
  simcom_SetCallCost(50 * 1000u);
  simservo_Attach(kFeedbackA, SIMSERVO_FEEDBACK_A);
  simservo_Attach(kFeedbackB, SIMSERVO_FEEDBACK_B);
  simservo_Attach(kPlain, SIMSERVO_PLAIN);
  simcom_SetBus(kBus, SIMCOM_BUS_ECHO);
  for (uint8_t id : kBusServos) simcom_AttachServo(kBus, id);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static constexpr tarnix::fuzz::Target kTarget = {"servo_fuzz", "SERVO_FUZZ_TRACE", 48,
                                                   kOps,         build_scene,        step,
                                                   settle,       check_modules_work, nullptr};
  return tarnix::fuzz::run(kTarget, data, size);
}
