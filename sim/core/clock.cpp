#include "clock.h"

#include <chrono>
#include <limits>

namespace tarnix::sim {

void Clock::advance_to(Time t) {
  while (!events_.empty() && events_.begin()->first.first <= t) {
    auto node = events_.extract(events_.begin());
    when_.erase(node.key().second);
    if (node.key().first > now_) now_ = node.key().first;
    node.mapped()();  // may schedule or cancel further events
  }
  if (t > now_) now_ = t;
}

Clock::EventId Clock::schedule(Time at, std::function<void()> fn) {
  EventId id = next_id_++;
  events_.emplace(std::make_pair(at, id), std::move(fn));
  when_.emplace(id, at);
  return id;
}

void Clock::cancel(EventId id) {
  auto it = when_.find(id);
  if (it == when_.end()) return;
  events_.erase({it->second, id});
  when_.erase(it);
}

bool Clock::pending(EventId id) const {
  return when_.count(id) != 0;
}

namespace {
int64_t wall_ns() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(
             std::chrono::steady_clock::now().time_since_epoch())
      .count();
}
}  // namespace

void Clock::set_pacing(bool on) {
  pacing_ = on;
  pace_virtual_origin_ = now_;
  pace_wall_origin_ns_ = wall_ns();
}

void Clock::pace() {
  if (!pacing_) return;
  auto elapsed = static_cast<Time>(wall_ns() - pace_wall_origin_ns_);
  if (pace_virtual_origin_ + elapsed > now_) advance_to(pace_virtual_origin_ + elapsed);
}

void Clock::hold_until(Time) {}
void Clock::count_until(Time) {}
void Clock::set_idle_skip(bool on) {
  idle_skip_ = on;
}
bool Clock::idle_skip() const {
  return idle_skip_;
}

Time Clock::next_event() const {
  return events_.empty() ? std::numeric_limits<Time>::max() : events_.begin()->first.first;
}

}  // namespace tarnix::sim
