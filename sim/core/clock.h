// SPDX-License-Identifier: MIT
// Virtual time of the simulated board.
//
// Time only moves when the program touches the board: each port access and each clock
// or time-stamp read costs a configurable number of nanoseconds. Peripherals either
// compute their state from now() when they are accessed, or schedule events (the event
// queue, event_queue.h); events fire in time order whenever time moves past them. A
// program that only polls may have the identical rounds of its loop left out (the idle
// skip, idle_skip.h, which also holds what every model's read handler says about the
// value it returns).
#pragma once

#include <cstdint>

#include "event_queue.h"
#include "idle_skip.h"
#include "sim_time.h"

namespace tarnix::sim {

class Clock : public EventQueue, public IdleSkip {
 public:
  Clock() = default;
  Clock(const Clock&) = delete;
  Clock& operator=(const Clock&) = delete;

  Time now() const { return now_; }

  // Moves time forward, firing every event due up to and including the new time. Ends a
  // run of polls: moving time is something the program does besides polling.
  void advance(Time dt) {
    end_polls();
    advance_to(saturating_add(now_, dt));
  }
  // Inline: it runs at every access, and most of the time no event is due.
  void advance_to(Time t) {
    if (next_at_ <= t) fire_until(t, now_);
    if (t > now_) now_ = t;
  }

  // Costs charged by the platform hooks.
  Time port_cost = 250 * kNs;
  Time clock_read_cost = 50 * kNs;

  // Millisecond clock as the library reads it: now/1 ms + ms_offset, modulo 2^32.
  // The offset lets a test start the count just below its wrap.
  uint32_t ms_offset = 0;
  uint32_t millis() const { return static_cast<uint32_t>(now_ / kMs) + ms_offset; }

  // Time-stamp counter at `cpu_mhz` ticks per microsecond.
  uint32_t tsc(uint32_t cpu_mhz) const { return static_cast<uint32_t>(ticks_at(now_, cpu_mhz)); }
  // The whole count at `t`: t x MHz / 1000, in one product while it fits in 64 bits (for
  // the first 100 days at up to 2^11 MHz); later split, which gives the same count.
  static uint64_t ticks_at(Time t, uint32_t cpu_mhz) {
    if (t < kTscDirect && cpu_mhz < kTscDirectMhz) return t * cpu_mhz / 1000;
    return (t / 1000) * cpu_mhz + (t % 1000) * cpu_mhz / 1000;
  }
  static constexpr Time kTscDirect = Time{1} << 53;
  static constexpr uint32_t kTscDirectMhz = 1u << 11;

  // Pacing for interactive runs: virtual time is pulled up to wall time (measured from
  // the moment pacing was switched on) so it never runs behind it. The host clock is
  // looked at only every kPaceStep of virtual time and whenever a clock read follows a
  // spell in which the program did not touch the board, not at every read.
  static constexpr Time kPaceStep = 1 * kMs;
  void set_pacing(bool on);
  bool pacing() const { return pacing_; }
  void pace();

  // --- The program's reads, as the platform layer makes them --------------------------
  // Each names the place in the program it comes from (see IdleSkip::Site).
  //
  // A port read: the access cost, then the skip (if the run allows one), then the
  // device's handler between begin_port_read() and end_port_read().
  void begin_port_read(uint32_t key, Site site = nullptr) {
    advance_to(saturating_add(now_, port_cost));
    if (may_skip()) skip_before(key, site);
    begin_read(key, site, now_);
  }
  void end_port_read(uint32_t value) { end_read(value); }
  // A driver call that only looks (how many received bytes wait): it costs `cost` and is
  // recorded as a port read is, so a loop of such calls is a run of polls like any
  // other; end_port_read() records its answer.
  void begin_call_read(uint32_t key, Time cost, Site site = nullptr) {
    advance_to(saturating_add(now_, cost));
    if (may_skip()) skip_before(key, site);
    begin_read(key, site, now_);
  }
  // A millisecond clock read; returns the count.
  uint32_t read_millis(Site site = nullptr);
  // A time-stamp read; returns the counter. Its value changes at every read, so it ends
  // a run of polls. Inline: with no pacing and no event due it is a few instructions and
  // no call.
  uint32_t read_tsc(uint32_t cpu_mhz) {
    Time t = now_ + clock_read_cost;
    if (pacing_ || t < now_ || next_at_ <= t) return read_tsc_slow(cpu_mhz);
    now_ = t;
    end_polls();
    return tsc(cpu_mhz);
  }
  // A spin on the time-stamp counter until it has moved on by `ticks` from its first
  // reading, as the processor makes it: a first reading, then readings one after the
  // other until the count has moved on that far, each costing clock_read_cost. Time
  // moves on at once to where the last reading falls, firing the events due on the way
  // at their own instants, as the readings made one by one would have.
  // Inline for a spin of 0 ticks (a delay of 0, which the software buses make between
  // their steps): one reading, with no pacing and no event due a few instructions.
  void spin_tsc(uint64_t ticks, uint32_t cpu_mhz) {
    Time t = now_ + clock_read_cost;
    if (ticks != 0 || pacing_ || t < now_ || next_at_ <= t) return spin_tsc_slow(ticks, cpu_mhz);
    note_spin(cpu_mhz);
    now_ = t;
  }
  // When a spin of `ticks` that takes its first reading at `first` takes its last.
  Time spin_end(Time first, uint64_t ticks, uint32_t cpu_mhz) const;

  // --- The quick forms of the two commonest accesses ---------------------------------
  // Both do exactly what the whole path does, for the case where nothing else happens:
  // no event falls due, no skip is tried. They do nothing and return false otherwise,
  // and the caller takes the whole path.
  //
  // A write's cost: time moves on by `dt` and the run of polls ends, as advance() does.
  bool quick_advance(Time dt) {
    Time t = now_ + dt;
    if (t < now_ || next_at_ <= t) return false;
    polls_ = 0;
    now_ = t;
    return true;
  }
  // A port read of a byte kept in memory that holds until the next event (a GPIO data
  // register) or, `steady`, until a write (a direction register): the access cost, then
  // the read recorded as begin_port_read(), hold_until() and end_port_read() record it.
  // Everything is loaded before anything is stored (a store may alias the byte or the
  // members), and no event fires, so the byte may be read before time moves on. What a
  // handler is told of the read in progress (the hold and the rest) is left alone: no
  // handler runs here, and the next read sets it afresh before its handler runs.
  bool plain_port_read(uint32_t key, Site site, const uint8_t& byte, bool steady, uint32_t& value) {
    Time now = now_;
    Time t = now + port_cost;
    Time next = next_at_;
    uint64_t polls = polls_;
    if (t < now || next <= t || polls >= quick_polls_) return false;
    uint32_t v = byte;
    Poll& slot = history_[head_];
    now_ = t;
    slot.key = key;
    slot.site = site;
    slot.at = t;
    // Recorded with the skip off as well (nothing looks at the record then): one branch
    // fewer on the commonest read.
    slot.value = v;
    slot.hold = steady ? kForever : next;
    slot.counts = false;
    head_ = (head_ + 1) % kPollHistory;
    polls_ = polls + 1;
    value = v;
    return true;
  }

 private:
  static Time saturating_add(Time a, Time b) { return b > kForever - a ? kForever : a + b; }
  uint32_t read_tsc_slow(uint32_t cpu_mhz);
  void spin_tsc_slow(uint64_t ticks, uint32_t cpu_mhz);
  // At a whole number of ticks per nanosecond a spin lasts the same from any instant,
  // so a polling loop around it repeats exactly, and it leaves the run alone. At other
  // clocks its length depends on where in a tick it starts, and a loop around it does
  // not repeat exactly: the run ends, as at any time-stamp read.
  void note_spin(uint32_t cpu_mhz) {
    if (cpu_mhz % 1000 != 0) end_polls();
  }
  void skip_before(uint32_t key, Site site) {
    if (Time span = try_skip(key, site, now_); span != 0) advance_to(now_ + span);
  }

  Time now_ = 0;
  bool pacing_ = false;
  Time pace_virtual_origin_ = 0;
  int64_t pace_wall_origin_ns_ = 0;
  Time pace_next_ = 0;  // virtual time of the next look at the host clock
  unsigned pace_reads_ = 0;
};

}  // namespace tarnix::sim
