// SPDX-License-Identifier: MIT
#include "clock.h"

#include <chrono>

namespace tarnix::sim {

namespace {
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

// --- The program's reads ----------------------------------------------------------------

uint32_t Clock::read_tsc_slow(uint32_t cpu_mhz) {
  if (pacing_) pace();
  advance_to(saturating_add(now_, clock_read_cost));
  end_polls();
  return tsc(cpu_mhz);
}

uint32_t Clock::read_millis(Site site) {
  pace();
  advance_to(saturating_add(now_, clock_read_cost));
  if (may_skip()) skip_before(kPollClockKey, site);
  begin_read(kPollClockKey, site, now_);
  uint32_t v = millis();
  hold_until((now_ / kMs + 1) * kMs);
  end_read(v);
  return v;
}

// The spin ends at its first reading whose count is `ticks` past the first one's: the
// first instant the count gets there is worked out from the count's own formula, and
// the spin's last reading is the first one at or after it.
Time Clock::spin_end(Time first, uint64_t ticks, uint32_t cpu_mhz) const {
  if (ticks == 0 || cpu_mhz == 0) return first;
  uint64_t target = 0;
  if (__builtin_add_overflow(ticks_at(first, cpu_mhz), ticks, &target)) return kForever;
  // ticks_at(t) = floor(t x MHz / 1000) reaches target = a x MHz + b from
  // t = 1000 a + ceil(1000 b / MHz) on.
  uint64_t a = target / cpu_mhz;
  uint64_t b = target % cpu_mhz;
  Time there = 0;
  if (__builtin_mul_overflow(a, Time{1000}, &there)) return kForever;
  there = saturating_add(there, (1000 * b + cpu_mhz - 1) / cpu_mhz);
  if (there <= first) return first;
  Time cost = clock_read_cost;
  if (cost == 0) return there;  // readings that take no time end the spin as it gets there
  Time readings = (there - first + cost - 1) / cost;
  Time span = 0;
  if (__builtin_mul_overflow(readings, cost, &span)) return kForever;
  return saturating_add(first, span);
}

void Clock::spin_tsc_slow(uint64_t ticks, uint32_t cpu_mhz) {
  if (pacing_) pace();
  Time first = saturating_add(now_, clock_read_cost);
  note_spin(cpu_mhz);
  advance_to(spin_end(first, ticks, cpu_mhz));
}

}  // namespace tarnix::sim
