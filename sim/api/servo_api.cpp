// SPDX-License-Identifier: MIT
// The simulator's C API for the servos on the PWM pins and the PWM controller.
#include <array>
#include <string>

#include "board.h"
#include "pwm_controller.h"
#include "servo.h"
#include "sim_export.h"
#include "simservo.h"

using namespace tarnix::sim;

namespace {

// Signed, so that valid() compares int with int and a negative channel is seen as negative.
constexpr int kChannels = static_cast<int>(PwmController::kChannels);

// The servos of a board by channel; it goes away with the board, after them.
struct ServoScene : Component {
  // These pointers do not own the servos: the board does, through attach and detach. Null marks a
  // channel without a servo.
  std::array<Servo*, PwmController::kChannels> servo{};
};

// Attaches the table to the board on first use. A new board after a reset has none, so its
// channels start empty.
ServoScene& scene() {
  auto& b = board();
  if (auto* s = b.find<ServoScene>()) return *s;
  return b.attach<ServoScene>();
}

bool valid(int channel) {
  return channel >= 0 && channel < kChannels;
}

// Uses find rather than scene(), so that merely asking about a channel adds nothing to the board.
Servo* servo_at(int channel) {
  if (!valid(channel)) return nullptr;
  auto* s = board().find<ServoScene>();
  return s != nullptr ? s->servo[static_cast<size_t>(channel)] : nullptr;
}

// Null for a plain servo as well as for an empty or invalid channel, which is how the answer and
// command setters below refuse plain servos.
Servo* feedback_at(int channel) {
  Servo* s = servo_at(channel);
  return (s != nullptr && s->kind() != Servo::Kind::Plain) ? s : nullptr;
}

PwmController* pwm() {
  return board().find<PwmController>();
}

// "gpio<port>.<bit>" of every channel, made once: the names outlive any board.
const std::array<std::string, PwmController::kChannels>& pin_names() {
  static const auto names = [] {
    std::array<std::string, PwmController::kChannels> n;
    // The bit is the channel's remainder by 8: channel 10 ends in ".2". The port number comes from
    // the controller's own mapping.
    for (unsigned c = 0; c < PwmController::kChannels; ++c)
      n[c] = "gpio" + std::to_string(PwmController::gpio_port(c)) + "." + std::to_string(c % 8);
    return n;
  }();
  return names;
}

}  // namespace

// Everything that can be refused is tested before scene() is called, so a false result leaves the
// board as it was. An occupied channel is refused too: detach its servo first to change the kind.
SIM_API bool simservo_Attach(int channel, int kind) {
  if (!valid(channel) || servo_at(channel) != nullptr || pwm() == nullptr) return false;
  Servo::Kind k;
  switch (kind) {
    case SIMSERVO_PLAIN:
      k = Servo::Kind::Plain;
      break;
    case SIMSERVO_FEEDBACK_A:
      k = Servo::Kind::FeedbackA;
      break;
    case SIMSERVO_FEEDBACK_B:
      k = Servo::Kind::FeedbackB;
      break;
    default:
      return false;
  }
  auto& s = scene();
  auto n = static_cast<unsigned>(channel);
  // The servo is tied to the controller's pin for this channel, which is why a board without a PWM
  // controller was turned away above.
  s.servo[n] = &board().attach<Servo>(board().clock, pwm()->pin(n), k);
  return true;
}

SIM_API bool simservo_Detach(int channel) {
  Servo* s = servo_at(channel);
  if (s == nullptr) return false;
  // The slot is emptied before the servo is detached, so the table never points to a servo the
  // board has let go.
  scene().servo[static_cast<size_t>(channel)] = nullptr;
  board().detach(s);
  return true;
}

// The pointer stays good for the life of the program, even across a board reset, and no servo need
// be attached.
SIM_API const char* simservo_PinWire(int channel) {
  return valid(channel) ? pin_names()[static_cast<size_t>(channel)].c_str() : nullptr;
}

SIM_API bool simservo_SetPosition(int channel, uint32_t us) {
  Servo* s = servo_at(channel);
  if (s == nullptr) return false;
  s->set_position(us);
  return true;
}

// 0 is also the answer for a channel without a servo.
SIM_API uint32_t simservo_GetPosition(int channel) {
  Servo* s = servo_at(channel);
  return s != nullptr ? s->position() : 0;
}

SIM_API uint32_t simservo_GetTarget(int channel) {
  Servo* s = servo_at(channel);
  return s != nullptr ? s->target() : 0;
}

SIM_API bool simservo_SetSpeed(int channel, uint32_t us_per_s) {
  Servo* s = servo_at(channel);
  if (s == nullptr) return false;
  s->set_speed(us_per_s);
  return true;
}

// False can mean either that there is no servo or that the servo refused the limits.
SIM_API bool simservo_SetLimits(int channel, uint32_t min_us, uint32_t max_us) {
  Servo* s = servo_at(channel);
  return s != nullptr && s->set_limits(min_us, max_us);
}

SIM_API bool simservo_SetAnswerDelay(int channel, uint32_t us) {
  Servo* s = feedback_at(channel);
  if (s == nullptr) return false;
  // Made a Time before multiplying, so the product is not worked out in 32 bits: 5,000,000 us is
  // 5,000,000,000 ns, more than a uint32_t holds.
  s->set_answer_delay(Time{us} * kUs);
  return true;
}

SIM_API bool simservo_SetReleaseHold(int channel, uint32_t us) {
  Servo* s = feedback_at(channel);
  if (s == nullptr) return false;
  s->set_release_hold(Time{us} * kUs);
  return true;
}

// The [8] in the parameter is only a pointer to the compiler: the caller must supply eight
// readable widths, as only null is caught.
SIM_API bool simservo_SetCommands(int channel, const uint32_t widths_us[8], uint32_t tail_us) {
  Servo* s = feedback_at(channel);
  if (s == nullptr || widths_us == nullptr) return false;
  std::array<uint32_t, 8> w{};
  for (size_t i = 0; i < w.size(); ++i) w[i] = widths_us[i];
  s->set_commands(w, Time{tail_us} * kUs);
  return true;
}

SIM_API unsigned long simservo_AnswerCount(int channel) {
  Servo* s = servo_at(channel);
  return s != nullptr ? s->answers() : 0;
}

SIM_API bool simservo_SetFault(int channel, int fault) {
  Servo* s = servo_at(channel);
  // The range test and the cast rely on the SIMSERVO_FAULT_ codes running without gaps and on
  // Servo::Fault having the same numbering, so a new fault must be added to both alike.
  if (s == nullptr || fault < SIMSERVO_FAULT_NONE || fault > SIMSERVO_FAULT_STUCK_LOW) return false;
  s->set_fault(static_cast<Servo::Fault>(fault));
  return true;
}

SIM_API size_t simservo_LogCount(int channel) {
  Servo* s = servo_at(channel);
  return s != nullptr ? s->log().size() : 0;
}

SIM_API bool simservo_LogGet(int channel, size_t index, SIM_ServoPulse* out) {
  Servo* s = servo_at(channel);
  if (s == nullptr || out == nullptr || index >= s->log().size()) return false;
  const auto& p = s->log()[index];
  *out = SIM_ServoPulse{p.at, p.width};
  return true;
}

SIM_API unsigned long simservo_LogDropped(int channel) {
  Servo* s = servo_at(channel);
  return s != nullptr ? s->log().dropped() : 0;
}

SIM_API void simservo_LogClear(int channel) {
  if (Servo* s = servo_at(channel)) s->clear_log();
}

// Acts on the whole controller, not on a channel. The duration counts only for the stuck counter;
// clearing the fault ignores it.
SIM_API bool simservo_SetPwmFault(int fault, uint64_t duration_ns) {
  PwmController* p = pwm();
  if (p == nullptr) return false;
  switch (fault) {
    case SIMSERVO_PWM_FAULT_NONE:
      p->set_fault(PwmController::Fault::None, 0);
      return true;
    case SIMSERVO_PWM_FAULT_COUNT_STUCK:
      p->set_fault(PwmController::Fault::CountStuck, duration_ns);
      return true;
    default:
      return false;
  }
}

SIM_API unsigned long simservo_PwmOddAccesses(void) {
  PwmController* p = pwm();
  return p != nullptr ? p->odd_accesses() : 0;
}

SIM_API unsigned long simservo_PwmEdgeEvents(void) {
  PwmController* p = pwm();
  return p != nullptr ? p->edge_events() : 0;
}
