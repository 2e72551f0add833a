// SPDX-License-Identifier: MIT
// The idle skip: leaving out the identical rounds of a program's polling loop.
//
// A program that only polls (reads ports or the clocks, writes nothing) goes round the
// same loop, reading the same values, until something changes. The clock watches the
// reads. Once the last kLoopRounds rounds of a loop have read the same registers, from
// the same places in the program, with the same values at the same spacing, and every
// value read is known to hold for a while (the models say how long, see hold_until), it
// moves time on by whole rounds, to the first round that may read differently (to the
// round before it in a loop that reads a counter), and samples the read there. The
// program then sees exactly what it would have seen polling round after round, at the
// same instants; only the identical rounds in between are left out.
//
// Only a loop qualifies. A place in the program is the call site the platform layer
// hands over with each read (its return address): straight-line code reads each value
// from a place of its own, and a library call made twice reads from the same places but
// only twice, far fewer than kLoopRounds rounds. So clock reads in a row, a delay of 0
// and identical calls back to back cost what they cost with the skip off. A write, a
// time-stamp read, any other call that moves time, or a value with no known hold ends
// the run. A spin of the program on the time-stamp counter (delay_us) only moves time
// and tells the program nothing: where it lasts the same from any instant, it leaves the
// run alone, and a loop that polls and then waits a few microseconds is a loop like any
// other (the spacing of its reads shows the wait).
//
// A loop that reads no clock and no counter may be bounded by a count of its own polls,
// and left-out rounds would let it poll on for longer in virtual time: if what it waits
// for never came it would give up later than it should. Such a loop is skipped only
// toward a change that some value it reads is certain to show (the model says by when,
// see changes_by): it then sees the change at the same instant either way. The skip
// takes a loop that waits for a change certain to come for one that waits until it
// comes; a loop that would give up first, after a count of polls shorter than the wait,
// would see the change with the skip on. The library's own spins counted in polls (the
// I2C controller's quick phase of 100,000 polls) wait on bus operations that end within
// a byte, far sooner.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

#include "sim_time.h"

namespace tarnix::sim {

// Keys of the reads the clock watches.
inline constexpr uint32_t kPollClockKey = 0x10000000u;
inline uint32_t poll_call_key(unsigned port, unsigned call) {
  return 0x30000000u | port << 8 | call;
}
inline uint32_t poll_port_key(uint16_t port, unsigned width) {
  return port | (width << 16);
}

class IdleSkip {
 public:
  // Where in the program a read was made (the return address of the platform call); null
  // for reads made by tests and tools, which then only differ by what they read.
  using Site = const void*;

  // --- What a model's read handler says about the value it returns -------------------
  // hold_until(t): every read of this register before `t` returns the same value, unless
  //   the program writes first; events before `t` do not change it. A value that an event
  //   may change holds until next_event() at most. kForever: only a write changes it.
  // count_until(t): the value is a counter that runs on its own (a down-counting time
  //   base) and reaches its end at `t`; a poll may be handed a later value of it, as if
  //   the processor polled faster, but never one at or past `t`.
  // changes_by(t): the value is certain to read differently from `t` on, unless the
  //   program writes first: a model that knows its state moves on by then whatever
  //   happens (a byte that ends, a condition on the bus, a train that ends). Only such a
  //   change lets the skip leave out rounds of a loop that reads no clock.
  // A handler that says nothing returned a value that may change at any moment.
  void hold_until(Time t) {
    read_hold_ = t < read_hold_ ? t : read_hold_;
    said_ = true;
  }
  void count_until(Time t) {
    hold_until(t);
    read_counts_ = true;
  }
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
  // For a port whose value is made of several handlers' answers (an access that spans
  // devices): each handler's word counts, the shortest hold wins.
  void begin_handler() { said_ = false; }
  void end_handler() {
    if (!said_) read_hold_ = 0;
  }

  // How many rounds in a row must read alike before any is left out. Two rounds of a
  // loop are not yet a loop: a call made twice reads alike twice.
  static constexpr std::size_t kLoopRounds = 3;

  // On by default; off, every poll costs its access and nothing is left out.
  void set_idle_skip(bool on) {
    idle_skip_ = on;
    quick_polls_ = on ? kLoopRounds : ~uint64_t{0};
    end_polls();
  }
  bool idle_skip() const { return idle_skip_; }
  // Anything the program does to the board besides polling (a port write, a driver
  // call) ends the run of polls.
  void end_polls() { polls_ = 0; }
  // Rounds left out and virtual time skipped since the board was reset, for tests.
  uint64_t skipped_rounds() const { return skipped_rounds_; }
  Time skipped_time() const { return skipped_time_; }

 protected:
  // One read of the run of polls.
  struct Poll {
    uint32_t key;    // what was read: a port and width, or a clock
    uint32_t value;  // ignored for counters
    Time at;         // when the value was sampled
    Time hold;       // it stays the same for samples before this time
    Site site;       // where in the program it was read
    bool counts;     // a free-running counter
  };
  static constexpr std::size_t kPollHistory = 128;
  static constexpr std::size_t kMaxRound = kPollHistory / kLoopRounds;

  // A skip may be tried before the read under way: the run holds enough reads for a loop
  // of one read a round.
  bool may_skip() const { return idle_skip_ && polls_ >= kLoopRounds; }

  // The key, site and time go straight into the slot the read is recorded in (nothing
  // reads that slot while the handler runs, and changes_by stamps its note with them);
  // the hold, which the handler sets, is a member until the read ends. A read costs a
  // few plain stores: a Poll built from members and copied whole would load fields just
  // stored, a stall at every access.
  void begin_read(uint32_t key, Site site, Time now) {
    Poll& slot = history_[head_];
    slot.key = key;
    slot.site = site;
    slot.at = now;
    read_hold_ = kEndOfTime;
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
  // The read of `key` at `site` is about to be sampled at `now`: the time to leave out
  // before it, 0 for none.
  Time try_skip(uint32_t key, Site site, Time now);

  bool idle_skip_ = true;
  std::array<Poll, kPollHistory> history_{};
  std::size_t head_ = 0;  // index of the next entry to write
  // Reads of the run so far; the history keeps the last kPollHistory of them. Counted
  // without a cap, which would cost a comparison at every read (64 bits do not run out).
  uint64_t polls_ = 0;
  // The reads of a run the quick read may make: those before a skip may be tried (all,
  // with the skip off).
  uint64_t quick_polls_ = kLoopRounds;

 private:
  [[gnu::noinline]] Time skip_rounds(std::size_t round, Time period, Time now);
  // The slot of the k-th read back from the one under way (k = 1: the last recorded).
  std::size_t back(std::size_t k) const { return (head_ + kPollHistory - k) % kPollHistory; }
  // What changes_by said about the read recorded in the same slot of history_. Kept
  // beside the history, stamped with the read's key and time, so that the read path
  // pays nothing for it: an entry whose stamp does not match its poll is an old one.
  struct Certain {
    uint32_t key = 0;
    Time at = 0;
    Time by = kEndOfTime;
  };
  Time certain_change(std::size_t slot, const Poll& p) const {
    const Certain& c = certain_[slot];
    return c.key == p.key && c.at == p.at ? c.by : kEndOfTime;
  }

  Time read_hold_ = 0;
  bool read_counts_ = false;
  bool said_ = false;
  uint64_t skipped_rounds_ = 0;
  Time skipped_time_ = 0;
  std::array<Certain, kPollHistory> certain_{};
};

}  // namespace tarnix::sim
