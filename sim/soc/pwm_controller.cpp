// SPDX-License-Identifier: MIT
// The PWM controller model; registers and simplifications are in pwm_controller.h.
#include "pwm_controller.h"

#include <algorithm>
#include <string>

#include "soc.h"

namespace tarnix::sim {

namespace {
// The longest step of a count the model treats as a time base.
constexpr Time kTimeBaseStep = 100 * kUs;

// South-bridge registers.
constexpr uint8_t kFunctionRegister = 0xC0;
constexpr uint32_t kGpio4Pwm = 0x02;
constexpr uint8_t kPinEnableRegister = 0xC8;
constexpr uint8_t kSettingRegister = 0xD0;
constexpr unsigned kRegisterBytes = 4;
constexpr uint32_t kBaseMask = 0xFE00;
constexpr uint32_t kDecodeEnable = 1u << 23;
constexpr uint32_t kClock50MHz = 1u << 24;
constexpr uint32_t kPowerOnSetting = kDecodeEnable | 0xFE00;

constexpr Time kTick10MHz = 100 * kNs;
constexpr Time kTick50MHz = 20 * kNs;

// Register indices (offset / 4) of the channel block.
constexpr unsigned kInterruptIndex = 0;
constexpr unsigned kFlagIndex = 1;
constexpr unsigned kSyncIndex = 2;
constexpr unsigned kFirstChannelIndex = 3;  // low, high, control per channel
constexpr unsigned kRegistersPerChannel = 3;
constexpr unsigned kLowSlot = 0;
constexpr unsigned kHighSlot = 1;
constexpr unsigned kControlSlot = 2;
// The switches on a channel's slot read the last one, the control register, as `default`.
static_assert(kControlSlot + 1 == kRegistersPerChannel);
constexpr unsigned kRegisterCount = kFirstChannelIndex + kRegistersPerChannel * 32;
static_assert(kRegisterCount * 4 == PwmController::kBlockSize);

// Control register.
constexpr uint32_t kEnabled = 1u << 31;
constexpr uint32_t kContinuous = 1u << 30;
constexpr uint32_t kWaveform = 1u << 29;
constexpr uint32_t kCountMask = 0x0FFFFFFF;

// Channels 0..7, 8..15, 16..23 and 24..31 are on GPIO ports 0, 1, 2 and 4.
constexpr std::array<unsigned, 4> kPinPort{0, 1, 2, 4};
constexpr unsigned kFirstPort4Channel = 24;

constexpr Time kForever = Clock::kForever;

bool belongs(uint8_t index, uint8_t reg) {
  return index >= reg && index < reg + kRegisterBytes;
}

Time saturating_add(Time a, Time b) {
  return b > kForever - a ? kForever : a + b;
}
Time saturating_mul(Time a, uint64_t n) {
  return (a != 0 && n > kForever / a) ? kForever : a * n;
}

uint32_t count_of(uint32_t control) {
  return control & kCountMask;
}
bool continuous(uint32_t control) {
  return (control & kContinuous) != 0;
}
// What the control bits ask for: a channel that should be emitting.
bool wants_to_run(uint32_t control) {
  return (control & kEnabled) && (continuous(control) || count_of(control) != 0);
}

}  // namespace

PwmController::PwmController(Board& board) : board_(board), tick_(kTick10MHz) {
  for (unsigned n = 0; n < kChannels; ++n) {
    Channel& c = channels_[n];
    c.out = std::make_unique<Wire>(board_.clock, "pwm" + std::to_string(n), false);
    c.out_driver = c.out->add_driver();
    c.out->drive(c.out_driver, Drive::Low);
    c.pin_driver = pin(n).add_driver();
    c.out->set_watch_hook([this, n] { touch(n, true); });
    board_.register_wire(c.out.get());
  }
  board_.south.set(kSettingRegister, kRegisterBytes, kPowerOnSetting);
  south_token_ = board_.south.subscribe([this](uint8_t index) {
    if (belongs(index, kSettingRegister)) {
      remap();
      follow_clock();
    } else if (belongs(index, kPinEnableRegister) || index == kFunctionRegister) {
      follow_pins();
    }
  });
  remap();
  follow_clock();
  follow_pins();
}

PwmController::~PwmController() {
  board_.south.unsubscribe(south_token_);
  board_.ports.unmap(this);
  for (unsigned n = 0; n < kChannels; ++n) {
    Channel& c = channels_[n];
    board_.clock.cancel(c.edge);
    c.out->set_watch_hook({});
    board_.unregister_wire(c.out.get());
    if (c.pin_owned) board_.gpio.set_peripheral(gpio_port(n), n % 8, false);
    pin(n).drive(c.pin_driver, Drive::Z);
  }
}

unsigned PwmController::gpio_port(unsigned channel) {
  return kPinPort.at(channel / 8);
}

Wire& PwmController::pin(unsigned channel) {
  return board_.gpio.pin(gpio_port(channel), channel % 8);
}

// --- Following the south bridge ----------------------------------------------------------

void PwmController::remap() {
  uint32_t setting = board_.south.read32(kSettingRegister);
  long base = (setting & kDecodeEnable) ? static_cast<long>(setting & kBaseMask) : -1;
  board_.ports.move_block(this, mapped_base_, base, kBlockSize);
}

void PwmController::follow_clock() {
  Time tick = (board_.south.read32(kSettingRegister) & kClock50MHz) ? kTick50MHz : kTick10MHz;
  if (tick == tick_) return;
  // Periods already under way keep the tick they started with; only later ones change.
  settle_all();
  tick_ = tick;
  note_change();
  for (unsigned n = 0; n < kChannels; ++n) reschedule(n);
}

void PwmController::follow_pins() {
  uint32_t enabled = board_.south.read32(kPinEnableRegister);
  bool port4 = (board_.south.read8(kFunctionRegister) & kGpio4Pwm) != 0;
  for (unsigned n = 0; n < kChannels; ++n) {
    Channel& c = channels_[n];
    bool want = ((enabled >> n) & 1) && (n < kFirstPort4Channel || port4);
    if (want == c.pin_owned) continue;
    settle(c, board_.clock.now());
    sync_output(n);
    Wire& p = pin(n);
    if (want) {
      // Drive first, then take GPIO off the pin: the line changes at most once.
      p.drive(c.pin_driver, c.level ? Drive::High : Drive::Low);
      board_.gpio.set_peripheral(gpio_port(n), n % 8, true);
    } else {
      board_.gpio.set_peripheral(gpio_port(n), n % 8, false);
      p.drive(c.pin_driver, Drive::Z);
    }
    c.pin_owned = want;
    reschedule(n);
  }
}

// --- Channel timing ----------------------------------------------------------------------

PwmController::Shape PwmController::shape(const Channel& c) const {
  Time high = Time{c.high} * tick_;
  Time low = Time{c.low} * tick_;
  if (high + low == 0) return {tick_, tick_, false};  // one tick, low
  bool high_first = (c.control & kWaveform) == 0;
  return {high_first ? high : low, high + low, high_first};
}

void PwmController::begin_period(Channel& c, Time at) {
  Shape s = shape(c);
  c.start = at;
  c.first = s.first;
  c.period = s.period;
  c.first_high = s.first_high;
}

bool PwmController::stuck_now() const {
  return fault_ == Fault::CountStuck && board_.clock.now() < stuck_until_;
}

// Does the period ending at `period_end` take one off the count?
bool PwmController::counts_at(const Channel& c, Time period_end) const {
  if (continuous(c.control)) return false;
  return !(fault_ == Fault::CountStuck && period_end < stuck_until_);
}

// Brings the channel from its last settled moment up to `t`: whole periods are counted
// off by arithmetic, never walked one by one.
void PwmController::settle(Channel& c, Time t) {
  while (c.running && t >= c.start + c.period) {
    Time end = c.start + c.period;
    if (counts_at(c, end)) {
      uint32_t left = count_of(c.control) - 1;
      c.control = (c.control & ~kCountMask) | left;
      if (left == 0) {
        c.running = false;
        flags_ |= 1u << static_cast<unsigned>(&c - channels_.data());
        return;
      }
    }
    begin_period(c, end);
    if (t < end + c.period) return;
    // Periods that begin at `end` and end at or before t, all of the same shape.
    Time p = c.period;
    uint64_t whole = (t - end) / p;
    uint64_t uncounted = whole;
    if (!continuous(c.control)) {
      uncounted = 0;
      if (fault_ == Fault::CountStuck && stuck_until_ > end) {
        // Ends at end + j*p, j >= 1, that fall before the fault's end do not count.
        uint64_t before = stuck_until_ == kForever ? whole : (stuck_until_ - end + p - 1) / p - 1;
        uncounted = std::min(whole, before);
      }
      uint64_t counted = whole - uncounted;
      uint32_t left = count_of(c.control);
      if (counted >= left) {
        // The last period ends at end + (uncounted + left) * p.
        c.control &= ~kCountMask;
        c.running = false;
        flags_ |= 1u << static_cast<unsigned>(&c - channels_.data());
        return;
      }
      c.control = (c.control & ~kCountMask) | static_cast<uint32_t>(left - counted);
    }
    c.start = end + whole * p;
  }
}

void PwmController::settle_all() {
  Time now = board_.clock.now();
  for (Channel& c : channels_) settle(c, now);
}

bool PwmController::level_now(const Channel& c, Time t) const {
  if (!c.running) return false;
  return (t - c.start < c.first) ? c.first_high : !c.first_high;
}

// The next moment the output may change, for a channel settled at `t`. It may be early
// (the edge event then finds nothing to do and looks again), never late.
Time PwmController::next_change(const Channel& c, Time t) const {
  if (!c.running) return kForever;
  bool level = level_now(c, t);
  Time end = c.start + c.period;
  Time first_end = c.start + c.first;
  if (t < first_end && first_end < end) return first_end;
  bool last = counts_at(c, end) && count_of(c.control) == 1;
  if (last) return level ? end : kForever;
  Shape next = shape(c);
  bool next_level = next.first > 0 ? next.first_high : !next.first_high;
  if (next_level != level) return end;
  if (next.first < next.period) return end + next.first;
  return end + next.period;  // a period of one level throughout: look again after it
}

// When the counted train under way ends, or kForever.
Time PwmController::finish_time(const Channel& c) const {
  if (!c.running || continuous(c.control)) return kForever;
  if (stuck_now()) return stuck_until_;  // it holds at least until the fault ends
  Time end = c.start + c.period;
  uint32_t left = count_of(c.control);
  return saturating_add(end, saturating_mul(shape(c).period, left - 1));
}

// The flags change only where a counted train whose flag is clear ends: a train whose
// flag is set already changes nothing when it ends, and the flags need no settling of any
// channel before the first end that does.
void PwmController::refresh_flags() {
  settle_all();
  Time hold = kForever;
  for (unsigned n = 0; n < kChannels; ++n)
    if ((flags_ >> n & 1u) == 0) hold = std::min(hold, finish_time(channels_[n]));
  flags_hold_ = hold;
  flags_stale_ = false;
}

// --- Outputs and edge events -------------------------------------------------------------

void PwmController::sync_output(unsigned n) {
  Channel& c = channels_[n];
  bool level = level_now(c, board_.clock.now());
  if (level == c.level) return;
  c.level = level;
  Drive d = level ? Drive::High : Drive::Low;
  c.out->drive(c.out_driver, d);
  if (c.pin_owned) pin(n).drive(c.pin_driver, d);
}

void PwmController::reschedule(unsigned n, bool watched_soon) {
  Channel& c = channels_[n];
  bool seen = c.pin_owned || c.out->watched() || watched_soon;
  Time at = seen ? next_change(c, board_.clock.now()) : kForever;
  if (c.edge != 0 && at == c.edge_at && board_.clock.pending(c.edge)) return;
  board_.clock.cancel(c.edge);
  c.edge = 0;
  c.edge_at = at;
  if (at != kForever) c.edge = board_.clock.schedule(at, [this, n] { on_edge(n); });
}

void PwmController::on_edge(unsigned n) {
  ++edge_events_;
  channels_[n].edge = 0;
  touch(n, false);
}

void PwmController::touch(unsigned n, bool watched_soon) {
  settle(channels_[n], board_.clock.now());
  sync_output(n);
  reschedule(n, watched_soon);
}

void PwmController::set_fault(Fault f, Time duration) {
  settle_all();
  fault_ = f;
  stuck_until_ = duration == 0 ? kForever : saturating_add(board_.clock.now(), duration);
  note_change();
  for (unsigned n = 0; n < kChannels; ++n) reschedule(n);
}

bool PwmController::running(unsigned channel) {
  Channel& c = channels_.at(channel);
  settle(c, board_.clock.now());
  return c.running;
}

uint32_t PwmController::pulse_count(unsigned channel) {
  Channel& c = channels_.at(channel);
  settle(c, board_.clock.now());
  return count_of(c.control);
}

// --- Registers ---------------------------------------------------------------------------

uint32_t PwmController::current_value(unsigned index) {
  switch (index) {
    case kInterruptIndex:
      return interrupts_;
    case kFlagIndex:
      settle_all();
      return flags_;
    case kSyncIndex:
      return sync_;
    default:
      break;
  }
  Channel& c = channels_[(index - kFirstChannelIndex) / kRegistersPerChannel];
  switch ((index - kFirstChannelIndex) % kRegistersPerChannel) {
    case kLowSlot:
      return c.low;
    case kHighSlot:
      return c.high;
    default:
      settle(c, board_.clock.now());
      return c.control;
  }
}

uint32_t PwmController::read_register(unsigned index) {
  Clock& clock = board_.clock;
  switch (index) {
    case kInterruptIndex:
      clock.hold_until(kForever);
      return interrupts_;
    case kFlagIndex:
      // The flags hold until the first counted train with its flag clear ends, and rise
      // there whatever happens but a write; a stuck count only says how long they hold
      // at least.
      if (flags_stale_ || clock.now() >= flags_hold_) refresh_flags();
      clock.hold_until(flags_hold_);
      if (flags_hold_ != kForever && !stuck_now()) clock.changes_by(flags_hold_);
      return flags_;
    case kSyncIndex:
      clock.hold_until(kForever);
      return sync_;
    default:
      break;
  }
  unsigned n = (index - kFirstChannelIndex) / kRegistersPerChannel;
  Channel& c = channels_[n];
  switch ((index - kFirstChannelIndex) % kRegistersPerChannel) {
    case kLowSlot:
      clock.hold_until(kForever);
      return c.low;
    case kHighSlot:
      clock.hold_until(kForever);
      return c.high;
    default: {
      settle(c, clock.now());
      Time finish = finish_time(c);
      // A count that runs down in short steps is a time base (the capture's): a poll of
      // a pin and the count may be handed a later count, never the end, as if polled
      // faster (the clock plays the round before a change for real, so a capture's last
      // count is the true one). So is a count in its last period, which only its end
      // changes. A train of long periods is polled for each change of its count, so
      // that count only holds to the end of its period.
      if (finish != kForever && !stuck_now() &&
          (count_of(c.control) <= 1 || c.period <= kTimeBaseStep)) {
        clock.count_until(finish);
      } else if (finish != kForever && !stuck_now()) {
        // The count drops at the end of this period, whatever happens but a write.
        clock.hold_until(c.start + c.period);
        clock.changes_by(c.start + c.period);
      } else {
        clock.hold_until(finish);  // nothing counts (before the fault ends)
      }
      return c.control;
    }
  }
}

void PwmController::write_register(unsigned index, uint32_t value) {
  Time now = board_.clock.now();
  switch (index) {
    case kInterruptIndex:
      interrupts_ = value;
      return;
    case kFlagIndex:
      settle_all();  // flags raised up to now can be cleared by this very write
      flags_ &= ~value;
      note_change();
      return;
    case kSyncIndex:
      sync_ = value;
      return;
    default:
      break;
  }
  unsigned n = (index - kFirstChannelIndex) / kRegistersPerChannel;
  Channel& c = channels_[n];
  settle(c, now);
  note_change();
  switch ((index - kFirstChannelIndex) % kRegistersPerChannel) {
    case kLowSlot:
      c.low = value;
      break;
    case kHighSlot:
      c.high = value;
      break;
    default:
      c.control = value;
      if (!c.running && wants_to_run(value)) {
        c.running = true;
        begin_period(c, now);
      } else if (c.running && !wants_to_run(value)) {
        c.running = false;
      }
      break;
  }
  sync_output(n);
  reschedule(n);
}

// Only 32-bit accesses at a register's offset are meant for this block; narrower or
// unaligned ones reach the bytes they cover.
uint32_t PwmController::port_read(uint16_t port, unsigned width) {
  auto offset = static_cast<uint16_t>(port - mapped_base_);
  if (width == 4 && offset % 4 == 0 && offset / 4 < kRegisterCount)
    return read_register(offset / 4u);
  ++odd_accesses_;
  board_.guest.report("pwm: %u-byte read at offset %#x, not a register's doubleword", width,
                      offset);
  uint32_t v = 0;
  for (unsigned i = 0; i < width; ++i) {
    unsigned at = offset + i;
    uint32_t reg = at / 4 < kRegisterCount ? read_register(at / 4) : 0xFFFFFFFFu;
    v |= ((reg >> (8 * (at % 4))) & 0xFF) << (8 * i);
  }
  return v;
}

void PwmController::port_write(uint16_t port, unsigned width, uint32_t value) {
  auto offset = static_cast<uint16_t>(port - mapped_base_);
  if (width == 4 && offset % 4 == 0 && offset / 4 < kRegisterCount) {
    write_register(offset / 4u, value);
    return;
  }
  ++odd_accesses_;
  board_.guest.report("pwm: %u-byte write at offset %#x, not a register's doubleword", width,
                      offset);
  for (unsigned i = 0; i < width; ++i) {
    unsigned at = offset + i;
    if (at / 4 >= kRegisterCount) continue;
    unsigned index = at / 4;
    unsigned shift = 8 * (at % 4);
    // Only the written byte's ones clear flags; other registers keep their other bytes.
    uint32_t reg = index == kFlagIndex ? 0 : current_value(index);
    uint32_t byte = (value >> (8 * i)) & 0xFF;
    write_register(index, (reg & ~(0xFFu << shift)) | (byte << shift));
  }
}

void install_pwm_controller(Board& b) {
  b.attach<PwmController>(b);
}

}  // namespace tarnix::sim
