// Virtual time of the simulated board.
//
// Time only moves when the program touches the board: each port access and each clock
// or time-stamp read costs a configurable number of nanoseconds. Peripherals either
// compute their state from now() when they are accessed, or schedule events; events
// fire in time order whenever time moves past them.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <utility>

namespace tarnix::sim {

using Time = uint64_t;  // nanoseconds since the board was reset

inline constexpr Time kNs = 1;
inline constexpr Time kUs = 1000;
inline constexpr Time kMs = 1000 * kUs;

class Clock {
 public:
  using EventId = uint64_t;

  Time now() const { return now_; }

  // Moves time forward, firing every event due up to and including the new time.
  void advance(Time dt) { advance_to(now_ + dt); }
  void advance_to(Time t);

  // Runs `fn` when time reaches `at` (at once on the next advance if `at` is past).
  EventId schedule(Time at, std::function<void()> fn);
  void cancel(EventId id);
  bool pending(EventId id) const;
  // Time of the earliest pending event, or UINT64_MAX.
  Time next_event() const;

  // --- Idle skip -----------------------------------------------------------------------
  // A read handler tells the core how long the value it has just returned stays as it is,
  // so that a program polling it can be moved on to the moment something can change
  // instead of paying one access cost per identical read. A handler that says nothing
  // has returned a value that may change at any moment (no skip past it).
  //
  // hold_until(t): every read of this register before `t` returns the same value, unless
  //   a write or a scheduled event comes first (kForever: only a write or an event
  //   changes it; the core always stops a skip at the next event).
  // count_until(t): the value is a counter that runs on its own (a down-counting time
  //   base) and reaches its end value at `t`; a poll may be handed a later value of it,
  //   as if the processor polled faster, but never one past `t`.
  static constexpr Time kForever = UINT64_MAX;
  void hold_until(Time t);
  void count_until(Time t);
  // On by default; off, every poll costs its access as it did before the skip existed.
  void set_idle_skip(bool on);
  bool idle_skip() const;

  // Costs charged by the platform hooks.
  Time port_cost = 250 * kNs;
  Time clock_read_cost = 50 * kNs;

  // Millisecond clock as the library reads it: now/1 ms + ms_offset, modulo 2^32.
  // The offset lets a test start the count just below its wrap.
  uint32_t ms_offset = 0;
  uint32_t millis() const { return static_cast<uint32_t>(now_ / kMs) + ms_offset; }

  // Pacing for interactive runs: virtual time is pulled up to wall time (measured from
  // the moment pacing was switched on) whenever the program reads a clock.
  void set_pacing(bool on);
  void pace();

  // Time-stamp counter at `cpu_mhz` ticks per microsecond.
  uint32_t tsc(uint32_t cpu_mhz) const {
    // Split so the product cannot overflow 64 bits even after months of virtual time.
    return static_cast<uint32_t>((now_ / 1000) * cpu_mhz + (now_ % 1000) * cpu_mhz / 1000);
  }

 private:
  Time now_ = 0;
  bool pacing_ = false;
  bool idle_skip_ = true;
  Time pace_virtual_origin_ = 0;
  int64_t pace_wall_origin_ns_ = 0;
  EventId next_id_ = 1;
  // Ordered by (time, id) so events due at one instant fire in the order scheduled.
  std::map<std::pair<Time, EventId>, std::function<void()>> events_;
  std::map<EventId, Time> when_;
};

}  // namespace tarnix::sim
