// SPDX-License-Identifier: MIT
#include "event_queue.h"

namespace tarnix::sim {

namespace {
constexpr uint32_t kIndexMask = 0xFFFFFFFFu;
constexpr unsigned kGenShift = 32;
}  // namespace

EventQueue::~EventQueue() = default;

uint32_t EventQueue::take_slot() {
  if (!free_.empty()) {
    uint32_t index = free_.back();
    free_.pop_back();
    return index;
  }
  auto index = static_cast<uint32_t>(slots_.size());
  slots_.emplace_back();
  // The free list and the heap never hold more than every slot.
  free_.reserve(slots_.capacity());
  heap_.reserve(slots_.capacity());
  return index;
}

EventQueue::EventId EventQueue::insert(uint32_t index, Time at) {
  Slot& s = slots_[index];
  s.at = at;
  s.order = next_order_++;
  s.live = true;
  s.heap_pos = static_cast<uint32_t>(heap_.size());
  heap_.push_back(index);
  sift_up(s.heap_pos);
  note_next();
  return (EventId{s.gen} << kGenShift) | (EventId{index} + 1);
}

void EventQueue::sift_up(std::size_t pos) {
  uint32_t item = heap_[pos];
  while (pos > 0) {
    std::size_t parent = (pos - 1) / 2;
    if (!earlier(item, heap_[parent])) break;
    heap_[pos] = heap_[parent];
    slots_[heap_[pos]].heap_pos = static_cast<uint32_t>(pos);
    pos = parent;
  }
  heap_[pos] = item;
  slots_[item].heap_pos = static_cast<uint32_t>(pos);
}

void EventQueue::sift_down(std::size_t pos) {
  uint32_t item = heap_[pos];
  std::size_t n = heap_.size();
  for (;;) {
    std::size_t child = 2 * pos + 1;
    if (child >= n) break;
    if (child + 1 < n && earlier(heap_[child + 1], heap_[child])) ++child;
    if (!earlier(heap_[child], item)) break;
    heap_[pos] = heap_[child];
    slots_[heap_[pos]].heap_pos = static_cast<uint32_t>(pos);
    pos = child;
  }
  heap_[pos] = item;
  slots_[item].heap_pos = static_cast<uint32_t>(pos);
}

void EventQueue::remove_at(std::size_t pos) {
  uint32_t last = heap_.back();
  heap_.pop_back();
  if (pos != heap_.size()) {
    heap_[pos] = last;
    slots_[last].heap_pos = static_cast<uint32_t>(pos);
    sift_down(pos);
    sift_up(slots_[last].heap_pos);
  }
  note_next();
}

void EventQueue::free_slot(uint32_t index) {
  Slot& s = slots_[index];
  s.live = false;
  ++s.gen;
  free_.push_back(index);
}

void EventQueue::cancel(EventId id) {
  if (!pending(id)) return;
  auto index = static_cast<uint32_t>((id & kIndexMask) - 1);
  remove_at(slots_[index].heap_pos);
  slots_[index].fn.reset();
  free_slot(index);
}

bool EventQueue::pending(EventId id) const {
  uint64_t low = id & kIndexMask;
  if (low == 0 || low > slots_.size()) return false;
  const Slot& s = slots_[static_cast<std::size_t>(low - 1)];
  return s.live && s.gen == static_cast<uint32_t>(id >> kGenShift);
}

Time EventQueue::event_time(EventId id) const {
  return pending(id) ? slots_[static_cast<std::size_t>((id & kIndexMask) - 1)].at : kForever;
}

void EventQueue::fire_until(Time t, Time& now) {
  while (!heap_.empty() && slots_[heap_.front()].at <= t) {
    uint32_t index = heap_.front();
    remove_at(0);
    // The action leaves its slot before it runs: it may schedule into that very slot.
    Action fn;
    slots_[index].fn.move_to(fn);
    Time at = slots_[index].at;
    free_slot(index);
    if (at > now) now = at;
    fn();
  }
}

}  // namespace tarnix::sim
