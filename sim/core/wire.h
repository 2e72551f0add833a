// SPDX-License-Identifier: MIT
// A wire of the simulated board: one pin or line, resolved from every driver on it.
//
// Drivers pull the wire low, push it high or leave it alone (Z). Low wins over high,
// which models open-drain buses and makes a push-pull collision read low, the level
// the board's I2C and servo lines show. An undriven wire takes its pull-up level.
// Models and trace writers subscribe to level changes instead of polling.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "clock.h"

namespace tarnix::sim {

enum class Drive : uint8_t { Z, Low, High };

class Wire {
 public:
  using Listener = std::function<void(const Wire&, bool level)>;
  // The plain form of a listener, for the models that hear every edge of a busy line
  // (the bus decoders): one indirect call per change, nothing to allocate.
  using Callback = void (*)(void* context, const Wire&, bool level);

  Wire(Clock& clock, std::string name, bool pullup = true)
      : clock_(clock), name_(std::move(name)), pullup_(pullup), level_(pullup) {}
  Wire(const Wire&) = delete;
  Wire& operator=(const Wire&) = delete;

  const std::string& name() const { return name_; }
  bool level() const { return level_; }
  // Time of the last level change.
  Time changed_at() const { return changed_at_; }

  // Each party that can drive the wire takes a driver slot once.
  int add_driver();
  // Inline: many drives repeat what the driver already does or leave the level as it is
  // (a second driver joining a low line), and those must cost next to nothing; only a
  // change of the level is announced, out of line.
  void drive(int driver, Drive d) { change(drivers_.at(static_cast<std::size_t>(driver)), d); }
  // drive() for the slot a model took for itself with add_driver() and uses for nothing
  // else (a GPIO pin's own): the same change, without checking the slot number. True
  // when the level changed, that is when observers and listeners were called.
  bool drive_own(int driver, Drive d) {
    return change(drivers_[static_cast<std::size_t>(driver)], d);
  }
  Drive driving(int driver) const { return drivers_.at(driver); }
  // The level the wire would take if `driver` let go and the others drove as they do.
  bool level_without(int driver) const {
    return resolve(counts_ - unit(drivers_.at(static_cast<std::size_t>(driver))));
  }

  // Listeners are called after every change of the resolved level, at clock().now().
  // One subscribed during a change hears from the next change on; one unsubscribed
  // during a change hears nothing more, not even the rest of that change.
  int subscribe(Listener fn);
  int subscribe(Callback fn, void* context);
  // An observer (a trace writer) is called before every listener, so it records a change
  // before any model reacts to it: what happens at one instant keeps its causal order.
  int observe(Listener fn);
  void unsubscribe(int token);

  // True while anyone listens or observes. A model that works out this wire's level from
  // virtual time instead of driving every edge (a PWM channel) must keep it up to date
  // only while it is watched.
  bool watched() const { return !listeners_.empty() || !observers_.empty(); }
  // Called when an unwatched wire is about to gain its first listener or observer, before
  // the newcomer is added: such a model brings the level up to date there, so the
  // newcomer starts from the true level, and starts driving every edge. One hook per
  // wire (its lazy driver); an empty function removes it.
  void set_watch_hook(std::function<void()> fn) { watch_hook_ = std::move(fn); }

  // Keeps bit `mask` of `*byte` equal to the level from now on (the GPIO data register
  // the pin belongs to), so whoever reads many wires at once reads one byte. The bit is
  // set before any observer or listener hears of a change.
  void mirror_to(uint8_t* byte, uint8_t mask) {
    mirror_ = byte != nullptr ? byte : &unmirrored_;
    mirror_mask_ = mask;
    update_mirror();
  }

  Clock& clock() const { return clock_; }

 private:
  // What a subscription calls: a callback and its context, which for a std::function
  // listener is the function itself. That one sits behind a pointer so that a listener
  // subscribing from inside a call cannot move the function that is running; token 0
  // marks one unsubscribed during a call, to be dropped once the outermost call is over.
  struct Subscription {
    int token;
    Callback call;
    void* context;
    std::unique_ptr<Listener> fn;  // owns `context` for a std::function listener
  };
  static Subscription make_subscription(int token, Listener fn);

  void update_mirror() {
    *mirror_ =
        static_cast<uint8_t>(level_ ? (*mirror_ | mirror_mask_) : (*mirror_ & ~mirror_mask_));
  }
  void announce(bool level);

  // The drivers pulling low and pushing high are counted in one word, the lows in its
  // low half and the highs in its high half, so a change of one driver is one addition.
  static constexpr uint64_t kHighUnit = uint64_t{1} << 32;
  static uint64_t unit(Drive d) {
    static constexpr uint64_t kUnits[] = {0, 1, kHighUnit};  // Z, Low, High
    return kUnits[static_cast<uint8_t>(d)];
  }
  bool resolve(uint64_t counts) const {
    if (static_cast<uint32_t>(counts) != 0) return false;
    return counts != 0 ? true : pullup_;
  }
  bool change(Drive& cur, Drive d) {
    if (cur == d) return false;
    counts_ += unit(d) - unit(cur);
    cur = d;
    bool level = resolve(counts_);
    if (level == level_) return false;
    announce(level);
    return true;
  }

  Clock& clock_;
  std::string name_;
  bool pullup_;
  bool level_;
  Time changed_at_ = 0;
  std::vector<Drive> drivers_;
  // How many drivers pull low (low half) and push high (high half): the level follows
  // from the counts without looking at every driver.
  uint64_t counts_ = 0;
  std::vector<Subscription> observers_;  // called newest first
  std::vector<Subscription> listeners_;  // called oldest first
  int next_token_ = 1;
  unsigned notifying_ = 0;  // depth of nested level changes being announced
  bool dropped_ = false;    // some subscription carries token 0
  std::function<void()> watch_hook_;
  // A wire that mirrors into no byte keeps its bit here, so a change need not ask.
  uint8_t unmirrored_ = 0;
  uint8_t* mirror_ = &unmirrored_;
  uint8_t mirror_mask_ = 0;
};

}  // namespace tarnix::sim
