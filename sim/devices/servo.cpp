// SPDX-License-Identifier: MIT
// The servo models; their protocol and simplifications are in servo.h.
#include "servo.h"

#include <algorithm>

namespace tarnix::sim {

namespace {
constexpr Time kHoldA = 20 * kUs;
constexpr Time kHoldB = 100 * kUs;
}  // namespace

Servo::Servo(Clock& clock, Wire& line, Kind kind)
    : clock_(clock),
      line_(line),
      kind_(kind),
      driver_(line.add_driver()),
      hold_(kind == Kind::FeedbackB ? kHoldB : kHoldA) {
  set_commands(kDefaultCommandsUs, tail_);
  token_ = line_.subscribe([this](const Wire&, bool level) { on_level(level); });
}

Servo::~Servo() {
  // The pending step and the line subscription both call back through this object, so both are
  // removed before the driver is released and the object disappears.
  clock_.cancel(event_);
  line_.unsubscribe(token_);
  self_ = true;
  line_.drive(driver_, Drive::Z);
}

// --- Motion ------------------------------------------------------------------------------

Time Servo::position_at(Time t) const {
  if (speed_ == 0 || from_ == target_) return target_;
  // Width covered in dt at speed us/s: dt x speed / 10^6 ns, split so it cannot overflow.
  Time dt = t - from_time_;
  // Whole milliseconds and the rest are multiplied apart. At 1000 us/s a dt of 2.5 ms gives 2 x
  // 1000 + 500000 x 1000 / 10^6 = 2500 ns, which is 2.5 us of width.
  Time covered = (dt / kMs) * speed_ + (dt % kMs) * speed_ / kMs;
  if (from_ < target_) return std::min(target_, from_ + covered);
  return from_ - std::min(from_ - target_, covered);
}

uint32_t Servo::position() const {
  return us(position_at(clock_.now()));
}

void Servo::set_position(uint32_t us_value) {
  Time p = std::clamp(Time{us_value} * kUs, min_, max_);
  from_ = target_ = p;
  from_time_ = clock_.now();
}

void Servo::set_speed(uint32_t us_per_s) {
  // The run restarts from the present position before the speed changes, or the new speed would
  // apply to time already spent: 100 ms at 1000 us/s has moved 100 us, and a switch to 2000 would
  // make that 200 at once.
  from_ = position_at(clock_.now());
  from_time_ = clock_.now();
  speed_ = us_per_s;
}

bool Servo::set_limits(uint32_t min_us, uint32_t max_us) {
  if (min_us == 0 || min_us > max_us) return false;
  Time now = clock_.now();
  from_ = position_at(now);
  from_time_ = now;
  min_ = Time{min_us} * kUs;
  max_ = Time{max_us} * kUs;
  from_ = std::clamp(from_, min_, max_);
  target_ = std::clamp(target_, min_, max_);
  return true;
}

void Servo::set_commands(const std::array<uint32_t, 8>& widths_us, Time tail) {
  for (std::size_t i = 0; i < commands_.size(); ++i) commands_[i] = Time{widths_us[i]} * kUs;
  tail_ = tail;
}

// --- Listening ---------------------------------------------------------------------------

void Servo::on_level(bool level) {
  if (self_) return;
  if (step_ == Step::Fall && !level) {
    // The controller has taken the line low under the answer: the servo gives it up and
    // listens again.
    clock_.cancel(event_);
    step_ = Step::Idle;
    rise_seen_ = false;
    drive(Drive::Z);
    return;
  }
  if (step_ != Step::Idle && step_ != Step::Take) return;
  Time now = clock_.now();
  if (level) {
    // Someone else raises the line: a pulse begins, and an answer not yet begun is off.
    if (step_ == Step::Take) {
      clock_.cancel(event_);
      step_ = Step::Idle;
    }
    rise_seen_ = true;
    rise_at_ = now;
    return;
  }
  if (!rise_seen_) return;  // the end of a high the pull-up made after a release
  rise_seen_ = false;
  on_pulse(now - rise_at_);
}

bool Servo::is_command(Time width) const {
  if (kind_ == Kind::Plain) return false;
  return std::any_of(commands_.begin(), commands_.end(), [width](Time c) {
    // Adding the tolerance on both sides avoids subtracting from a small width; a command of 50 us
    // matches from 45 to 55 us, ends included.
    return width + kCommandTolerance >= c && width <= c + kCommandTolerance;
  });
}

void Servo::on_pulse(Time width) {
  Time now = clock_.now();
  log_.push({rise_at_, width});
  // Commands are tested before the limits, so a feedback servo whose limits reach down to 300 us
  // still takes a 300 us pulse as a command, not a position.
  if (is_command(width)) {
    if (fault_ != Fault::Silent) schedule(Step::Take, now + tail_);
    return;
  }
  if (width < min_ || width > max_) return;
  from_ = position_at(now);
  from_time_ = now;
  target_ = width;
}

// --- Answering ---------------------------------------------------------------------------

void Servo::drive(Drive d) {
  self_ = true;
  line_.drive(driver_, d);
  self_ = false;
}

void Servo::schedule(Step step, Time at) {
  clock_.cancel(event_);
  step_ = step;
  event_ = clock_.schedule(at, [this] { on_step(); });
}

void Servo::on_step() {
  // This event has fired, so its id is cleared before schedule() can try to cancel it.
  event_ = 0;
  Time now = clock_.now();
  switch (step_) {
    case Step::Take:
      // Silent is tested again because the fault may have been set during the command tail.
      if (line_.level() || fault_ == Fault::Silent) {  // someone holds it high: no answer
        step_ = Step::Idle;
        return;
      }
      drive(Drive::Low);
      schedule(Step::Rise, now + answer_delay_);
      return;
    case Step::Rise: {
      ++answers_;
      drive(Drive::High);
      // The width is fixed at the rising edge: at 1500 us the fall comes 1.5 ms later, even if the
      // shaft moves on meanwhile.
      Time width = fault_ == Fault::LongAnswer ? kLongAnswer : position_at(now);
      schedule(Step::Fall, now + width);
      return;
    }
    case Step::Fall:
      drive(Drive::Low);
      // No event is scheduled from here, so the line stays low until set_fault() picks another
      // fault.
      if (fault_ == Fault::StuckLow) {
        step_ = Step::Stuck;
        return;
      }
      schedule(Step::Release, now + hold_);
      return;
    case Step::Release:
      // The release lets the pull-up raise the line; drive() hides that edge, so rise_seen_ stays
      // false and the next fall is not measured as a pulse.
      step_ = Step::Idle;
      drive(Drive::Z);
      return;
    case Step::Idle:
    case Step::Stuck:
      return;
  }
}

void Servo::set_fault(Fault f) {
  fault_ = f;
  if (step_ == Step::Stuck && f != Fault::StuckLow) {
    step_ = Step::Idle;
    drive(Drive::Z);
  }
}

}  // namespace tarnix::sim
