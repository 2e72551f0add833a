// Virtual time of the simulated board.
//
// Time only moves when the program touches the board: each port access and each clock
// or time-stamp read costs a configurable number of nanoseconds. Peripherals either
// compute their state from now() when they are accessed, or schedule events; events
// fire in time order whenever time moves past them.
//
// Idle skip: a program that only polls (reads ports or the clocks, writes nothing) goes
// round the same loop, reading the same values, until something changes. The clock
// watches the reads: once two rounds of the loop have read the same registers with the
// same values at the same spacing, and every value read is known to hold for a while
// (the models say how long, see hold_until), it moves time on by whole rounds, to the
// first round that may read differently (to the round before it in a loop that reads a
// counter), and samples the read there. The program then sees exactly
// what it would have seen polling round after round, at the same instants; only the
// identical rounds in between are left out. A write, a time-stamp read, any other call
// that moves time, or a value with no known hold ends the run.
//
// A loop that reads no clock and no counter is bounded, if at all, by a count of its own
// polls: left-out rounds would let it poll on for longer in virtual time, and if what it
// waits for never comes it would give up later than it should. Such a loop is skipped
// only when some value it reads is certain to change (the model says by when, see
// changes_by) within kUntimedRounds rounds of the run's first read: it then sees the
// change at the same instant either way, provided it waits for the next change of what
// it reads and polls at least kUntimedRounds times before giving up (the library's
// quick phase polls 100,000 times).
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <limits>
#include <new>
#include <type_traits>
#include <utility>
#include <vector>

namespace tarnix::sim {

using Time = uint64_t;  // nanoseconds since the board was reset

inline constexpr Time kNs = 1;
inline constexpr Time kUs = 1000;
inline constexpr Time kMs = 1000 * kUs;

class Clock {
 public:
  using EventId = uint64_t;  // 0 is never an event

  // Room for what an event captures: a model's `this` and a few small values.
  static constexpr std::size_t kEventCapture = 48;
  static constexpr std::size_t kEventAlign = 16;  // enough for any capture of a pointer or a double

  Clock() = default;
  ~Clock();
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
    if (next_at_ <= t) fire_until(t);
    if (t > now_) now_ = t;
  }

  // Runs `fn` when time reaches `at` (at once on the next advance if `at` is past).
  // Events are kept in a pool: scheduling and cancelling allocate nothing once the pool
  // has grown to the number of events pending at once.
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

  // Costs charged by the platform hooks.
  Time port_cost = 250 * kNs;
  Time clock_read_cost = 50 * kNs;

  // Millisecond clock as the library reads it: now/1 ms + ms_offset, modulo 2^32.
  // The offset lets a test start the count just below its wrap.
  uint32_t ms_offset = 0;
  uint32_t millis() const { return static_cast<uint32_t>(now_ / kMs) + ms_offset; }

  // Time-stamp counter at `cpu_mhz` ticks per microsecond.
  uint32_t tsc(uint32_t cpu_mhz) const {
    // now x MHz / 1000, in one product while it fits in 64 bits (for the first 100 days
    // at up to 2^11 MHz); later split, which gives the same count.
    if (now_ < kTscDirect && cpu_mhz < kTscDirectMhz)
      return static_cast<uint32_t>(now_ * cpu_mhz / 1000);
    return static_cast<uint32_t>((now_ / 1000) * cpu_mhz + (now_ % 1000) * cpu_mhz / 1000);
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
  // A port read: the access cost, then the skip (if the run allows one), then the
  // device's handler between begin_read() and end_read().
  void begin_port_read(uint32_t key) {
    advance_to(saturating_add(now_, port_cost));
    if (idle_skip_ && polls_ >= 2) try_skip(key);
    begin_read(key);
  }
  void end_port_read(uint32_t value) { end_read(value); }
  // A driver call that only looks (how many received bytes wait): it costs `cost` and is
  // recorded as a port read is, so a loop of such calls is a run of polls like any
  // other; end_port_read() records its answer.
  void begin_call_read(uint32_t key, Time cost) {
    advance_to(saturating_add(now_, cost));
    if (idle_skip_ && polls_ >= 2) try_skip(key);
    begin_read(key);
  }
  // A millisecond clock read; returns the count.
  uint32_t read_millis();
  // A time-stamp read; returns the counter. Its value changes at every read, so it ends
  // a run of polls. Inline: a microsecond delay makes two of them even when it is 0.
  // With no pacing and no event due it is a few instructions and no call.
  uint32_t read_tsc(uint32_t cpu_mhz) {
    Time t = now_ + clock_read_cost;
    if (pacing_ || t < now_ || next_at_ <= t) return read_tsc_slow(cpu_mhz);
    now_ = t;
    end_polls();
    return tsc(cpu_mhz);
  }
  // Anything else the program does to the board (a port write, a driver call) ends the
  // run of polls.
  void end_polls() { polls_ = 0; }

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
  // handler is told of the read in progress (read_key_ and the rest) is left alone: no
  // handler runs here, and the next read sets it afresh before its handler runs.
  bool plain_port_read(uint32_t key, const uint8_t& byte, bool steady, uint32_t& value) {
    Time now = now_;
    Time t = now + port_cost;
    Time next = next_at_;
    bool skip = idle_skip_;
    uint64_t polls = polls_;
    if (t < now || next <= t || (skip && polls >= 2)) return false;
    uint32_t v = byte;
    Poll& slot = history_[head_];
    now_ = t;
    slot.key = key;
    slot.at = t;
    if (skip) {
      slot.value = v;
      slot.hold = steady ? kForever : next;
      slot.counts = false;
      head_ = (head_ + 1) % kPollHistory;
      polls_ = polls + 1;  // at most 2 here, well inside the history
    }
    value = v;
    return true;
  }

  // --- What a model's read handler says about the value it returns -------------------
  // hold_until(t): every read of this register before `t` returns the same value, unless
  //   the program writes first; events before `t` do not change it. A value that an event
  //   may change holds until next_event() at most. kForever: only a write changes it.
  // count_until(t): the value is a counter that runs on its own (a down-counting time
  //   base) and reaches its end at `t`; a poll may be handed a later value of it, as if
  //   the processor polled faster, but never one at or past `t`.
  // changes_by(t): the value is certain to read differently from `t` on, unless the
  //   program writes first: a model that knows its state moves on by then whatever
  //   happens (a byte that ends, a condition on the bus). Only such a change lets the
  //   skip leave out rounds of a loop that reads no clock.
  // A handler that says nothing returned a value that may change at any moment.
  static constexpr Time kForever = std::numeric_limits<Time>::max();
  void changes_by(Time t) {
    // The note goes beside the slot this read is about to be recorded in, stamped with
    // the read's key and time (already in the slot); a read answered by several handlers
    // keeps the earliest change.
    const Poll& read = history_[head_];
    Certain& c = certain_[head_];
    if (c.key != read.key || c.at != read.at)
      c = {read.key, read.at, t};
    else if (t < c.by)
      c.by = t;
  }
  // How many rounds from its first read a run of polls that reads no clock may be
  // skipped across, to a change that is certain.
  static constexpr uint64_t kUntimedRounds = 4096;
  void hold_until(Time t) {
    read_hold_ = t < read_hold_ ? t : read_hold_;
    said_ = true;
  }
  void count_until(Time t) {
    hold_until(t);
    read_counts_ = true;
  }
  // For a port whose value is made of several handlers' answers (an access that spans
  // devices): each handler's word counts, the shortest hold wins.
  void begin_handler() { said_ = false; }
  void end_handler() {
    if (!said_) read_hold_ = 0;
  }

  // On by default; off, every poll costs its access as it did before the skip existed.
  void set_idle_skip(bool on) {
    idle_skip_ = on;
    end_polls();
  }
  bool idle_skip() const { return idle_skip_; }
  // Rounds left out and virtual time skipped since the board was reset, for tests.
  uint64_t skipped_rounds() const { return skipped_rounds_; }
  Time skipped_time() const { return skipped_time_; }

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

  // One read of the run of polls.
  struct Poll {
    uint32_t key;    // what was read: a port and width, or a clock
    uint32_t value;  // ignored for counters
    Time at;         // when the value was sampled
    Time hold;       // it stays the same for samples before this time
    bool counts;     // a free-running counter
  };
  static constexpr std::size_t kPollHistory = 64;
  static constexpr std::size_t kMaxRound = kPollHistory / 2;

  static Time saturating_add(Time a, Time b) { return b > kForever - a ? kForever : a + b; }
  uint32_t take_slot();
  EventId insert(uint32_t index, Time at);
  void fire_until(Time t);
  bool earlier(uint32_t a, uint32_t b) const {
    const Slot& x = slots_[a];
    const Slot& y = slots_[b];
    return x.at != y.at ? x.at < y.at : x.order < y.order;
  }
  void sift_up(std::size_t pos);
  void sift_down(std::size_t pos);
  void remove_at(std::size_t pos);
  void free_slot(uint32_t index);

  // The key and time go straight into the slot the read is recorded in (nothing reads
  // that slot while the handler runs, and changes_by stamps its note with them); the
  // hold, which the handler sets, is a member until the read ends. A read costs a few
  // plain stores: a Poll built from members and copied whole would load fields just
  // stored, a stall at every access.
  void begin_read(uint32_t key) {
    Poll& slot = history_[head_];
    slot.key = key;
    slot.at = now_;
    read_hold_ = kForever;
    read_counts_ = false;
    said_ = true;  // no handler at all (an unclaimed port): a constant
  }
  void end_read(uint32_t value) {
    if (idle_skip_) record(value);
  }
  void record(uint32_t value) {
    Poll& slot = history_[head_];
    slot.value = value;
    slot.hold = read_hold_;
    slot.counts = read_counts_;
    head_ = (head_ + 1) % kPollHistory;
    ++polls_;
  }
  uint32_t read_tsc_slow(uint32_t cpu_mhz);
  void try_skip(uint32_t key);
  [[gnu::noinline]] void skip_rounds(std::size_t round, Time period);
  // The slot of the k-th read back from the one under way (k = 1: the last recorded).
  std::size_t back(std::size_t k) const;
  Time certain_change(std::size_t slot, const Poll& p) const;

  Time now_ = 0;
  bool pacing_ = false;
  Time pace_virtual_origin_ = 0;
  int64_t pace_wall_origin_ns_ = 0;
  Time pace_next_ = 0;  // virtual time of the next look at the host clock
  unsigned pace_reads_ = 0;

  std::vector<Slot> slots_;
  std::vector<uint32_t> free_;
  std::vector<uint32_t> heap_;
  // When the earliest pending event is due (kForever: none), kept by every change of the
  // heap: each access compares it with the time it moves to, and each GPIO read holds
  // until it.
  Time next_at_ = kForever;
  void note_next() { next_at_ = heap_.empty() ? kForever : slots_[heap_.front()].at; }
  uint64_t next_order_ = 0;

  bool idle_skip_ = true;
  std::array<Poll, kPollHistory> history_{};
  std::size_t head_ = 0;  // index of the next entry to write
  // Reads of the run so far; the history keeps the last kPollHistory of them. Counted
  // without a cap, which would cost a comparison at every read (64 bits do not run out).
  uint64_t polls_ = 0;
  Time read_hold_ = 0;
  bool read_counts_ = false;
  bool said_ = false;
  uint64_t skipped_rounds_ = 0;
  Time skipped_time_ = 0;
  // What changes_by said about the read recorded in the same slot of history_. Kept
  // beside the history, stamped with the read's key and time, so that the read path
  // pays nothing for it: an entry whose stamp does not match its poll is an old one.
  struct Certain {
    uint32_t key = 0;
    Time at = 0;
    Time by = kForever;
  };
  std::array<Certain, kPollHistory> certain_{};
};

// Keys of the reads the clock watches.
inline constexpr uint32_t kPollClockKey = 0x10000000u;
inline uint32_t poll_call_key(unsigned port, unsigned call) {
  return 0x30000000u | port << 8 | call;
}
inline uint32_t poll_port_key(uint16_t port, unsigned width) {
  return port | (width << 16);
}

}  // namespace tarnix::sim
