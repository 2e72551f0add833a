// SPDX-License-Identifier: MIT
#include "idle_skip.h"

#include <algorithm>

namespace tarnix::sim {

// If the read under way opens a new round of a loop whose last kLoopRounds rounds read
// the same keys, from the same sites, with the same values at the same spacing, every
// round from now on reads the same values until the first hold runs out: those rounds
// may be left out (skip_rounds says how many).
Time IdleSkip::try_skip(uint32_t key, Site site, Time now) {
  std::size_t n = polls_ < kPollHistory ? static_cast<std::size_t>(polls_) : kPollHistory;
  std::size_t round = 0;
  for (std::size_t p = 1; p <= kMaxRound && kLoopRounds * p <= n; ++p) {
    const Poll& h = history_[back(p)];
    if (h.key == key && h.site == site) {
      round = p;
      break;
    }
  }
  if (round == 0) return 0;
  const Poll& first = history_[back(round)];
  if (now <= first.at) return 0;
  Time period = now - first.at;
  // Each read of the last rounds must match the one a round before it. Most runs that
  // get this far do not (a register read once more after its change): the latest round
  // is compared first, and they are turned away before any of the work of counting
  // rounds.
  for (std::size_t k = 1; k <= (kLoopRounds - 1) * round; ++k) {
    const Poll& b = history_[back(k)];
    const Poll& a = history_[back(k + round)];
    if (a.key != b.key || a.site != b.site || a.counts != b.counts || b.at - a.at != period)
      return 0;
    if (!b.counts && a.value != b.value) return 0;
  }
  return skip_rounds(round, period, now);
}

// The last rounds of `round` reads, `period` apart, read alike: every round from `now`
// on reads the same values until the first hold runs out. Those rounds are left out, and
// the read is sampled where the first round that may differ begins.
//
// A loop that reads no clock or counter may be bounded by a count of its own polls:
// leaving rounds out stretches it in virtual time, so if what it waits for never came it
// would give up later and move everything after it. It is skipped only towards a change
// that is certain to come.
Time IdleSkip::skip_rounds(std::size_t round, Time period, Time now) {
  const Time first = history_[back(round)].at;
  uint64_t rounds = kEndOfTime;
  bool timed = false;         // the loop reads a clock or a counter
  bool counting = false;      // a counter among them
  Time certain = kEndOfTime;  // the earliest change a model is sure of
  for (std::size_t k = round; k > 0; --k) {
    std::size_t slot = back(k);
    const Poll& b = history_[slot];
    if (b.counts || b.key == kPollClockKey) timed = true;
    if (b.counts) counting = true;
    // A value that is certain to change holds no longer than that.
    const Time change = certain_change(slot, b);
    certain = std::min(certain, change);
    const Time hold = std::min(b.hold, change);
    if (hold == kEndOfTime) continue;
    Time sample = now + (b.at - first);  // where this read falls in the round starting now
    if (hold <= sample) return 0;
    uint64_t same = (hold - sample + period - 1) / period;
    if (same < rounds) rounds = same;
  }
  if (!timed && certain == kEndOfTime) return 0;
  // Time cannot run past its end: the rounds are cut to those that fit.
  Time span = 0;
  if (__builtin_mul_overflow(rounds, period, &span) || span > kEndOfTime - now) {
    rounds = (kEndOfTime - now) / period;
    span = rounds * period;
  }
  // The read lands where the first round that may differ begins, and is sampled there
  // for real. In a loop that reads a counter the round just before it is played for real
  // too: the loop then takes its last value from the moment polling would have.
  if (counting) {
    if (rounds < 2) return 0;
    --rounds;
    span -= period;
  }
  if (rounds == 0) return 0;
  skipped_rounds_ += rounds;
  skipped_time_ += span;
  return span;
}

}  // namespace tarnix::sim
