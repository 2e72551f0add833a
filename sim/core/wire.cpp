#include "wire.h"

#include <algorithm>

namespace tarnix::sim {

int Wire::add_driver() {
  drivers_.push_back(Drive::Z);
  return static_cast<int>(drivers_.size() - 1);
}

void Wire::count(Drive d, int delta) {
  if (d == Drive::Low) lows_ += static_cast<unsigned>(delta);
  if (d == Drive::High) highs_ += static_cast<unsigned>(delta);
}

void Wire::change(Drive& slot, Drive d) {
  count(slot, -1);
  count(d, +1);
  slot = d;
  resolve();
}

int Wire::subscribe(Listener fn) {
  if (!watched() && watch_hook_) watch_hook_();
  listeners_.push_back({next_token_, std::make_unique<Listener>(std::move(fn))});
  return next_token_++;
}

int Wire::observe(Listener fn) {
  if (!watched() && watch_hook_) watch_hook_();
  observers_.push_back({next_token_, std::make_unique<Listener>(std::move(fn))});
  return next_token_++;
}

void Wire::unsubscribe(int token) {
  auto match = [token](const Subscription& s) { return s.token == token; };
  if (notifying_ == 0) {
    std::erase_if(observers_, match);
    std::erase_if(listeners_, match);
    return;
  }
  // A call may be running this very function: keep it alive until the change is over.
  for (auto* list : {&observers_, &listeners_})
    for (auto& s : *list)
      if (match(s)) {
        s.token = 0;
        dropped_ = true;
      }
}

void Wire::resolve() {
  bool level = lows_ != 0 ? false : (highs_ != 0 ? true : pullup_);
  if (level == level_) return;
  level_ = level;
  changed_at_ = clock_.now();
  // A listener may drive this wire again (a nested change), subscribe or unsubscribe.
  // Indices stay valid because nothing is erased until the outermost change is over, and
  // the count is taken first so a newcomer waits for the next change.
  ++notifying_;
  for (size_t i = observers_.size(); i-- > 0;) {
    Listener* fn = observers_[i].fn.get();
    if (observers_[i].token != 0) (*fn)(*this, level_);
  }
  for (size_t i = 0, n = listeners_.size(); i < n; ++i) {
    Listener* fn = listeners_[i].fn.get();
    if (listeners_[i].token != 0) (*fn)(*this, level_);
  }
  if (--notifying_ == 0 && dropped_) {
    dropped_ = false;
    auto gone = [](const Subscription& s) { return s.token == 0; };
    std::erase_if(observers_, gone);
    std::erase_if(listeners_, gone);
  }
}

}  // namespace tarnix::sim
