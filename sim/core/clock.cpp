#include "clock.h"

#include <algorithm>
#include <chrono>

namespace tarnix::sim {

namespace {
constexpr uint32_t kIndexMask = 0xFFFFFFFFu;
constexpr unsigned kGenShift = 32;
// With pacing on, the host clock is looked at after this many clock reads at the
// latest, so a program that comes back from a long wait outside the board (a prompt)
// catches up with the wall clock within a few microseconds of virtual time.
constexpr unsigned kPaceReads = 1024;

int64_t wall_ns() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(
             std::chrono::steady_clock::now().time_since_epoch())
      .count();
}
}  // namespace

Clock::~Clock() = default;

// --- Events ---------------------------------------------------------------------------

uint32_t Clock::take_slot() {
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

Clock::EventId Clock::insert(uint32_t index, Time at) {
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

void Clock::sift_up(std::size_t pos) {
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

void Clock::sift_down(std::size_t pos) {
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

void Clock::remove_at(std::size_t pos) {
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

void Clock::free_slot(uint32_t index) {
  Slot& s = slots_[index];
  s.live = false;
  ++s.gen;
  free_.push_back(index);
}

void Clock::cancel(EventId id) {
  if (!pending(id)) return;
  auto index = static_cast<uint32_t>((id & kIndexMask) - 1);
  remove_at(slots_[index].heap_pos);
  slots_[index].fn.reset();
  free_slot(index);
}

bool Clock::pending(EventId id) const {
  uint64_t low = id & kIndexMask;
  if (low == 0 || low > slots_.size()) return false;
  const Slot& s = slots_[static_cast<std::size_t>(low - 1)];
  return s.live && s.gen == static_cast<uint32_t>(id >> kGenShift);
}

Time Clock::event_time(EventId id) const {
  return pending(id) ? slots_[static_cast<std::size_t>((id & kIndexMask) - 1)].at : kForever;
}

void Clock::fire_until(Time t) {
  while (!heap_.empty() && slots_[heap_.front()].at <= t) {
    uint32_t index = heap_.front();
    remove_at(0);
    // The action leaves its slot before it runs: it may schedule into that very slot.
    Action fn;
    slots_[index].fn.move_to(fn);
    Time at = slots_[index].at;
    free_slot(index);
    if (at > now_) now_ = at;
    fn();
  }
}

// --- Pacing ---------------------------------------------------------------------------

void Clock::set_pacing(bool on) {
  pacing_ = on;
  pace_virtual_origin_ = now_;
  pace_wall_origin_ns_ = wall_ns();
  pace_next_ = now_ + kPaceStep;
  pace_reads_ = 0;
}

void Clock::pace() {
  if (!pacing_) return;
  if (now_ < pace_next_ && ++pace_reads_ < kPaceReads) return;
  pace_reads_ = 0;
  auto elapsed = static_cast<Time>(wall_ns() - pace_wall_origin_ns_);
  if (pace_virtual_origin_ + elapsed > now_) advance_to(pace_virtual_origin_ + elapsed);
  pace_next_ = now_ + kPaceStep;
}

// --- The program's reads and the idle skip ---------------------------------------------

uint32_t Clock::read_tsc_slow(uint32_t cpu_mhz) {
  if (pacing_) pace();
  advance_to(saturating_add(now_, clock_read_cost));
  end_polls();
  return tsc(cpu_mhz);
}

uint32_t Clock::read_millis() {
  pace();
  advance_to(saturating_add(now_, clock_read_cost));
  if (idle_skip_) try_skip(kPollClockKey);
  begin_read(kPollClockKey);
  uint32_t v = millis();
  hold_until((now_ / kMs + 1) * kMs);
  end_read(v);
  return v;
}

// The read of `key` is about to be sampled at now_. If it opens a third round of a loop
// whose last two rounds read the same keys and values at the same spacing, every round
// from now on reads the same values until the first hold runs out: those rounds are
// left out, and the read is sampled where the first round that may differ begins.
//
// A loop that reads no clock or counter may be bounded by a count of its own polls (a
// quick spin before a timed wait): leaving rounds out stretches it in virtual time, so
// if what it waits for never came it would give up later and move everything after it.
// It is skipped only towards a change that is certain to come, soon enough that any loop
// still polling for it then would have polled that long (kUntimedRounds).
Time Clock::certain_change(std::size_t slot, const Poll& p) const {
  const Certain& c = certain_[slot];
  return c.key == p.key && c.at == p.at ? c.by : kForever;
}

std::size_t Clock::back(std::size_t k) const {
  return (head_ + kPollHistory - k) % kPollHistory;
}

void Clock::try_skip(uint32_t key) {
  std::size_t n = polls_ < kPollHistory ? static_cast<std::size_t>(polls_) : kPollHistory;
  if (n < 2) return;
  std::size_t round = 0;
  for (std::size_t p = 1; p <= kMaxRound && 2 * p <= n; ++p) {
    if (history_[back(p)].key == key) {
      round = p;
      break;
    }
  }
  if (round == 0) return;
  const Poll& first = history_[back(round)];
  if (now_ <= first.at) return;
  Time period = now_ - first.at;
  // The last two rounds must have read alike at the same spacing. Most runs that get
  // this far do not (a register read once more after its change): they are turned away
  // before any of the work of counting rounds.
  for (std::size_t k = round; k > 0; --k) {
    const Poll& a = history_[back(k + round)];
    const Poll& b = history_[back(k)];
    if (a.key != b.key || a.counts != b.counts || b.at - a.at != period) return;
    if (!b.counts && a.value != b.value) return;
  }
  skip_rounds(round, period);
}

// The last two rounds of `round` reads, `period` apart, read alike: every round from now
// on reads the same values until the first hold runs out. Those rounds are left out, and
// the read is sampled where the first round that may differ begins.
void Clock::skip_rounds(std::size_t round, Time period) {
  const Time first = history_[back(round)].at;
  uint64_t rounds = kForever;
  bool timed = false;       // the loop reads a clock or a counter
  bool counting = false;    // a counter among them
  Time certain = kForever;  // the earliest change a model is sure of
  for (std::size_t k = round; k > 0; --k) {
    std::size_t slot = back(k);
    const Poll& b = history_[slot];
    if (b.counts || b.key == kPollClockKey) timed = true;
    if (b.counts) counting = true;
    certain = std::min(certain, certain_change(slot, b));
    if (b.hold == kForever) continue;
    Time sample = now_ + (b.at - first);  // where this read falls in the round starting now
    if (b.hold <= sample) return;
    uint64_t same = (b.hold - sample + period - 1) / period;
    if (same < rounds) rounds = same;
  }
  if (!timed) {
    // The run's first read must still be in the history to count rounds from it, and
    // the change must come within kUntimedRounds rounds of it (the product is compared
    // rather than the quotient: a division at every skip is dear).
    if (certain == kForever || polls_ >= kPollHistory) return;
    auto n = static_cast<std::size_t>(polls_);
    Time reach = certain - history_[back(n)].at;
    Time untimed_span = 0;
    if (!__builtin_mul_overflow(period, kUntimedRounds, &untimed_span) && reach >= untimed_span)
      return;
  }
  // Time cannot run past kForever: the rounds are cut to those that fit.
  Time span = 0;
  if (__builtin_mul_overflow(rounds, period, &span) || span > kForever - now_) {
    rounds = (kForever - now_) / period;
    span = rounds * period;
  }
  // The read lands where the first round that may differ begins, and is sampled there
  // for real. In a loop that reads a counter the round just before it is played for real
  // too: the loop then takes its last value from the moment polling would have.
  if (counting) {
    if (rounds < 2) return;
    --rounds;
    span -= period;
  }
  if (rounds == 0) return;
  skipped_rounds_ += rounds;
  skipped_time_ += span;
  advance_to(now_ + span);
}

}  // namespace tarnix::sim
