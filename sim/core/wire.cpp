#include "wire.h"

#include <algorithm>

namespace tarnix::sim {

int Wire::add_driver() {
  drivers_.push_back(Drive::Z);
  return static_cast<int>(drivers_.size() - 1);
}

void Wire::drive(int driver, Drive d) {
  if (drivers_.at(driver) == d) return;
  drivers_[driver] = d;
  resolve();
}

int Wire::subscribe(Listener fn) {
  listeners_.emplace_back(next_token_, std::move(fn));
  return next_token_++;
}

int Wire::observe(Listener fn) {
  listeners_.emplace(listeners_.begin(), next_token_, std::move(fn));
  return next_token_++;
}

void Wire::unsubscribe(int token) {
  std::erase_if(listeners_, [token](const auto& l) { return l.first == token; });
}

void Wire::resolve() {
  bool any_low = std::find(drivers_.begin(), drivers_.end(), Drive::Low) != drivers_.end();
  bool any_high = std::find(drivers_.begin(), drivers_.end(), Drive::High) != drivers_.end();
  bool level = any_low ? false : (any_high ? true : pullup_);
  if (level == level_) return;
  level_ = level;
  changed_at_ = clock_.now();
  // A listener may subscribe or unsubscribe while we call it: iterate over a copy.
  auto listeners = listeners_;
  for (auto& [token, fn] : listeners) fn(*this, level_);
}

}  // namespace tarnix::sim
