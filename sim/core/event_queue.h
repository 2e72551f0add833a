// SPDX-License-Identifier: MIT
// The board's pending events: actions that models book for a moment of virtual time.
//
// The clock fires them in time order whenever time moves past them; events due at one
// instant run in the order they were booked. Events are kept in a pool and a heap:
// scheduling and cancelling allocate nothing once the pool has grown to the number of
// events pending at once, and a cancel costs O(log n).
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <new>
#include <type_traits>
#include <utility>
#include <vector>

#include "sim_time.h"

namespace tarnix::sim {

class EventQueue {
 public:
  using EventId = uint64_t;  // 0 is never an event

  // A time that never comes: no event is due.
  static constexpr Time kForever = kEndOfTime;

  // Room for what an event captures: a model's `this` and a few small values.
  static constexpr std::size_t kEventCapture = 48;
  static constexpr std::size_t kEventAlign = 16;  // enough for any capture of a pointer or a double

  EventQueue() = default;
  ~EventQueue();
  EventQueue(const EventQueue&) = delete;
  EventQueue& operator=(const EventQueue&) = delete;

  // Runs `fn` when time reaches `at` (at once on the next advance if `at` is past).
  template <class F>
  EventId schedule(Time at, F&& fn) {
    uint32_t index = take_slot();
    slots_[index].fn.emplace(std::forward<F>(fn));
    return insert(index, at);
  }
  void cancel(EventId id);
  bool pending(EventId id) const;
  // When a pending event is due; kForever for one that is not pending.
  Time event_time(EventId id) const;
  // Time of the earliest pending event, or kForever.
  Time next_event() const { return next_at_; }
  std::size_t pending_events() const { return heap_.size(); }

 protected:
  // Runs every event due at or before `t`, earliest first. `now` moves up to each event's
  // time before its action runs, so the action sees the instant it fires at.
  void fire_until(Time t, Time& now);

  // When the earliest pending event is due (kForever: none), kept by every change of the
  // heap: each access compares it with the time it moves to, and each GPIO read holds
  // until it.
  Time next_at_ = kForever;

 private:
  // A small callable stored in place; moved, never copied. Most actions capture a
  // pointer and a few plain values: those are moved with a copy of the bytes and need no
  // destructor, so only the call itself goes through a pointer.
  class Action {
   public:
    Action() = default;
    Action(Action&& o) noexcept { o.move_to(*this); }
    Action& operator=(Action&& o) noexcept {
      if (this != &o) {
        reset();
        o.move_to(*this);
      }
      return *this;
    }
    ~Action() { reset(); }

    template <class F>
    void emplace(F&& fn) {
      using Fn = std::decay_t<F>;
      static_assert(sizeof(Fn) <= kEventCapture, "an event captures too much");
      static_assert(alignof(Fn) <= kEventAlign, "an event captures an over-aligned type");
      reset();
      ::new (static_cast<void*>(buf_)) Fn(std::forward<F>(fn));
      call_ = [](void* p) { (*static_cast<Fn*>(p))(); };
      if constexpr (std::is_trivially_copyable_v<Fn> && std::is_trivially_destructible_v<Fn>) {
        manage_ = nullptr;
      } else {
        manage_ = [](void* dst, void* src) {
          auto* from = static_cast<Fn*>(src);
          if (dst != nullptr) ::new (dst) Fn(std::move(*from));
          from->~Fn();
        };
      }
    }
    // Moves the callable into `to` (which must be empty), leaving this one empty.
    void move_to(Action& to) {
      if (call_ == nullptr) return;
      if (manage_ == nullptr)
        std::memcpy(to.buf_, buf_, kEventCapture);
      else
        manage_(to.buf_, buf_);
      to.call_ = call_;
      to.manage_ = manage_;
      call_ = nullptr;
      manage_ = nullptr;
    }
    void reset() {
      if (manage_ != nullptr) manage_(nullptr, buf_);
      call_ = nullptr;
      manage_ = nullptr;
    }
    void operator()() { call_(buf_); }
    explicit operator bool() const { return call_ != nullptr; }

   private:
    // A fixed alignment, not max_align_t: some toolchains give that two values in one
    // program, depending on which header defined it first.
    alignas(kEventAlign) unsigned char buf_[kEventCapture];
    void (*call_)(void*) = nullptr;
    void (*manage_)(void* dst, void* src) = nullptr;
  };

  struct Slot {
    Time at = 0;
    uint64_t order = 0;     // scheduling order: events due at one instant keep it
    uint32_t gen = 0;       // bumped each time the slot is freed, so stale ids miss
    uint32_t heap_pos = 0;  // index in heap_ while pending
    bool live = false;
    Action fn;
  };

  uint32_t take_slot();
  EventId insert(uint32_t index, Time at);
  bool earlier(uint32_t a, uint32_t b) const {
    const Slot& x = slots_[a];
    const Slot& y = slots_[b];
    return x.at != y.at ? x.at < y.at : x.order < y.order;
  }
  void sift_up(std::size_t pos);
  void sift_down(std::size_t pos);
  void remove_at(std::size_t pos);
  void free_slot(uint32_t index);
  void note_next() { next_at_ = heap_.empty() ? kForever : slots_[heap_.front()].at; }

  std::vector<Slot> slots_;
  std::vector<uint32_t> free_;
  std::vector<uint32_t> heap_;
  uint64_t next_order_ = 0;
};

}  // namespace tarnix::sim
