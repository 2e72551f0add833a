// A wire of the simulated board: one pin or line, resolved from every driver on it.
//
// Drivers pull the wire low, push it high or leave it alone (Z). Low wins over high,
// which models open-drain buses and makes a push-pull collision read low, the level
// the board's I2C and servo lines show. An undriven wire takes its pull-up level.
// Models and trace writers subscribe to level changes instead of polling.
#pragma once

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
  void drive(int driver, Drive d);
  Drive driving(int driver) const { return drivers_.at(driver); }

  // Listeners are called after every change of the resolved level, at clock().now().
  // One subscribed during a change hears from the next change on; one unsubscribed
  // during a change hears nothing more, not even the rest of that change.
  int subscribe(Listener fn);
  // An observer (a trace writer) is called before every listener, so it records a change
  // before any model reacts to it: what happens at one instant keeps its causal order.
  int observe(Listener fn);
  void unsubscribe(int token);

  Clock& clock() const { return clock_; }

 private:
  // A listener sits behind a pointer so that one subscribing from inside a call cannot
  // move the function that is running; token 0 marks one unsubscribed during a call, to
  // be dropped once the outermost call is over.
  struct Subscription {
    int token;
    std::unique_ptr<Listener> fn;
  };

  void resolve();

  Clock& clock_;
  std::string name_;
  bool pullup_;
  bool level_;
  Time changed_at_ = 0;
  std::vector<Drive> drivers_;
  std::vector<Subscription> observers_;  // called newest first
  std::vector<Subscription> listeners_;  // called oldest first
  int next_token_ = 1;
  unsigned notifying_ = 0;  // depth of nested level changes being announced
  bool dropped_ = false;    // some subscription carries token 0
};

}  // namespace tarnix::sim
