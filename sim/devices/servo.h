// SPDX-License-Identifier: MIT
// Hobby servos on the PWM pins: a plain servo that follows the width of the pulses it
// receives, and a feedback servo that also answers command pulses on the same line.
//
// Both listen to their signal line (a GPIO pin wire, pull-up included) and measure every
// high pulse that someone else puts on it, from its rising to its falling edge:
// - a pulse whose width lies within the servo's limits (400..2600 us unless set) is a
//   position: the servo moves there at its speed (at once with speed 0, the default);
// - a feedback servo takes a pulse within 5 us of one of its eight command widths
//   (50, 100, 150, 200, 250, 300, 50, 50 us unless set) as a command. Once the line has
//   been low again for its command tail (20 us), it takes the line and answers:
//     drive low for the answer delay (100 us)       the controller has let go by then
//     drive high for the present position, in us    the answer the program measures
//     drive low for the hold, then release          A: 20 us, the pull-up brings the
//                                                   line high; B: 100 us, the controller
//                                                   has taken the line low by then
//   A pulse that rises before the command tail has passed cancels the answer;
// - anything else (a release the pull-up turns into a long "pulse", a time base) is
//   ignored, but still logged.
// Every measured pulse goes into a log of the newest kLogCapacity pulses (rise time and
// width), so a test or a user can see what the line really carried.
//
// Where the model differs from a real servo:
// - Commands are all answered alike, with the position; what a servo does with a
//   particular command number is its own business and not modelled.
// - Motion is a straight run at the set speed, without inertia, load or overshoot.
// - The servo drives its answer push-pull; the board's wire resolution lets low win, so an
//   answer made while the controller still drives the pin low does not show.
// - The servo ignores the line while it answers; its own edges are never measured. If
//   the line goes low while it drives its answer high, the controller has taken the line
//   back (a program that gave up on a long answer): the servo lets go and listens again.
// - A servo that does not answer leaves the line to its pull-up, which then reads high.
//
// Faults on demand: Silent (commands go unanswered), LongAnswer (the answer stays high
// for kLongAnswer whatever the position), StuckLow (after an answer the servo keeps the
// line low until the fault is cleared).
#pragma once

#include <array>
#include <cstdint>

#include "board.h"
#include "clock.h"
#include "ring_log.h"
#include "wire.h"

namespace tarnix::sim {

class Servo : public Component {
 public:
  enum class Kind { Plain, FeedbackA, FeedbackB };
  enum class Fault { None, Silent, LongAnswer, StuckLow };
  struct Pulse {
    Time at;     // rising edge
    Time width;  // to the falling edge
  };

  static constexpr std::size_t kLogCapacity = 4096;
  static constexpr uint32_t kDefaultMinUs = 400;
  static constexpr uint32_t kDefaultMaxUs = 2600;
  static constexpr uint32_t kDefaultPositionUs = 1500;
  static constexpr Time kCommandTolerance = 5 * kUs;
  static constexpr Time kLongAnswer = 10 * kMs;
  // Shorter than the shortest command tail a servo type gives the controller (25 us), so
  // the servo has the line before the controller lets it go.
  static constexpr Time kDefaultTail = 20 * kUs;
  static constexpr std::array<uint32_t, 8> kDefaultCommandsUs{50, 100, 150, 200, 250, 300, 50, 50};

  Servo(Clock& clock, Wire& line, Kind kind);
  ~Servo() override;
  Servo(const Servo&) = delete;
  Servo& operator=(const Servo&) = delete;

  Kind kind() const { return kind_; }
  Wire& line() const { return line_; }

  // Position and target in us; the position moves towards the target at the speed.
  uint32_t position() const;
  uint32_t target() const { return us(target_); }
  // Puts the shaft there at once (clamped to the limits); the target follows.
  void set_position(uint32_t us);
  // Width per second, in us; 0 moves at once.
  void set_speed(uint32_t us_per_s);
  // False unless 0 < min <= max. The position and target are clamped into them.
  bool set_limits(uint32_t min_us, uint32_t max_us);
  void set_answer_delay(Time t) { answer_delay_ = t; }
  void set_release_hold(Time t) { hold_ = t; }
  void set_commands(const std::array<uint32_t, 8>& widths_us, Time tail);
  void set_fault(Fault f);
  Fault fault() const { return fault_; }

  const RingLog<Pulse>& log() const { return log_; }
  void clear_log() { log_.clear(); }
  // Answers begun since the servo was attached.
  unsigned long answers() const { return answers_; }

 private:
  enum class Step { Idle, Take, Rise, Fall, Release, Stuck };

  static uint32_t us(Time t) { return static_cast<uint32_t>((t + kUs / 2) / kUs); }
  Time position_at(Time t) const;
  void on_level(bool level);
  void on_pulse(Time width);
  bool is_command(Time width) const;
  void drive(Drive d);
  void schedule(Step step, Time at);
  void on_step();

  Clock& clock_;
  Wire& line_;
  Kind kind_;
  int driver_;
  int token_ = 0;

  Time min_ = kDefaultMinUs * kUs;
  Time max_ = kDefaultMaxUs * kUs;
  Time from_ = kDefaultPositionUs * kUs;  // position at from_time_
  Time from_time_ = 0;
  Time target_ = kDefaultPositionUs * kUs;
  uint64_t speed_ = 0;  // us of width per second

  std::array<Time, 8> commands_{};
  Time tail_ = kDefaultTail;
  Time answer_delay_ = 100 * kUs;
  Time hold_;
  Fault fault_ = Fault::None;

  bool self_ = false;       // the servo is changing the line itself
  bool rise_seen_ = false;  // a pulse from someone else is under way
  Time rise_at_ = 0;
  Step step_ = Step::Idle;
  Clock::EventId event_ = 0;
  unsigned long answers_ = 0;
  RingLog<Pulse> log_{kLogCapacity};
};

}  // namespace tarnix::sim
