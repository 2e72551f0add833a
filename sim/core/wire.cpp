// SPDX-License-Identifier: MIT
#include "wire.h"

#include <algorithm>

namespace tarnix::sim {

int Wire::add_driver() {
  drivers_.push_back(Drive::Z);
  return static_cast<int>(drivers_.size() - 1);
}

Wire::Subscription Wire::make_subscription(int token, Listener fn) {
  auto owned = std::make_unique<Listener>(std::move(fn));
  Callback call = [](void* context, const Wire& w, bool level) {
    (*static_cast<Listener*>(context))(w, level);
  };
  void* context = owned.get();
  return {token, call, context, std::move(owned)};
}

int Wire::subscribe(Listener fn) {
  if (!watched() && watch_hook_) watch_hook_();
  listeners_.push_back(make_subscription(next_token_, std::move(fn)));
  return next_token_++;
}

int Wire::subscribe(Callback fn, void* context) {
  if (!watched() && watch_hook_) watch_hook_();
  listeners_.push_back({next_token_, fn, context, nullptr});
  return next_token_++;
}

int Wire::observe(Listener fn) {
  if (!watched() && watch_hook_) watch_hook_();
  observers_.push_back(make_subscription(next_token_, std::move(fn)));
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

void Wire::announce(bool level) {
  level_ = level;
  changed_at_ = clock_.now();
  update_mirror();
  // A listener may drive this wire again (a nested change), subscribe or unsubscribe.
  // Indices stay valid because nothing is erased until the outermost change is over, and
  // the count is taken first so a newcomer waits for the next change.
  ++notifying_;
  // The callback and its context are read before the call: a newcomer may move the
  // subscriptions, never the function or the model they point to.
  for (size_t i = observers_.size(); i-- > 0;) {
    const Subscription& s = observers_[i];
    if (s.token != 0) s.call(s.context, *this, level_);
  }
  for (size_t i = 0, n = listeners_.size(); i < n; ++i) {
    const Subscription& s = listeners_[i];
    if (s.token != 0) s.call(s.context, *this, level_);
  }
  if (--notifying_ == 0 && dropped_) {
    dropped_ = false;
    auto gone = [](const Subscription& s) { return s.token == 0; };
    std::erase_if(observers_, gone);
    std::erase_if(listeners_, gone);
  }
}

}  // namespace tarnix::sim
