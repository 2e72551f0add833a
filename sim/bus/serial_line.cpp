// SPDX-License-Identifier: MIT
#include "serial_line.h"

#include <algorithm>

namespace tarnix::sim {

namespace {

constexpr Time kSecond = 1000 * kMs;

constexpr unsigned kFewestDataBits = 5;
constexpr unsigned kMostDataBits = 8;

unsigned ones(uint32_t v) {
  unsigned n = 0;
  for (; v != 0; v &= v - 1) ++n;
  return n;
}

bool parity_bit(const SerialFormat& f, uint8_t data) {
  switch (f.parity) {
    case SerialParity::Odd:
      return ones(data) % 2 == 0;
    case SerialParity::Even:
      return ones(data) % 2 != 0;
    case SerialParity::Mark:
      return true;
    default:
      return false;
  }
}

unsigned data_bits(const SerialFormat& f) {
  return std::clamp<unsigned>(f.data_bits, kFewestDataBits, kMostDataBits);
}

}  // namespace

Time frame_time(const SerialFormat& f) {
  if (f.baud == 0) return 0;
  // Counted in half bits, for one and a half stop bits.
  Time half_bits = 2 * (1 + Time{f.data_bits});
  if (f.parity != SerialParity::None) half_bits += 2;
  half_bits += f.stop == SerialStop::One ? 2 : f.stop == SerialStop::OneHalf ? 3 : 4;
  return half_bits * kSecond / (2 * Time{f.baud});
}

// --- Frame writer -----------------------------------------------------------------------------

FrameWriter::FrameWriter(Clock& clock, Wire& wire)
    : clock_(clock), wire_(wire), driver_(wire.add_driver()) {}

FrameWriter::~FrameWriter() {
  clock_.cancel(event_);
}

Time FrameWriter::cell_time(unsigned cell) const {
  return start_ + Time{cell} * kSecond / baud_;
}

void FrameWriter::drive(bool level) {
  level_ = level;
  wire_.drive(driver_, (level && !break_) ? Drive::Z : Drive::Low);
}

bool FrameWriter::start(uint8_t byte, const SerialFormat& f) {
  if (busy_ || f.baud == 0) return false;
  unsigned bits = data_bits(f);
  auto data = static_cast<uint8_t>(byte & ((1u << bits) - 1));
  // Start bit (space) in cell 0, data LSB first, the parity bit, then mark to the end.
  cells_ = uint32_t{data} << 1;
  unsigned cell = 1 + bits;
  if (f.parity != SerialParity::None) {
    if (parity_bit(f, data)) cells_ |= 1u << cell;
    ++cell;
  }
  unsigned stop_cells = f.stop == SerialStop::One ? 1 : 2;
  for (unsigned i = 0; i < stop_cells; ++i) cells_ |= 1u << (cell + i);
  cell_count_ = cell + stop_cells;
  byte_ = byte;
  baud_ = f.baud;
  start_ = clock_.now();
  end_ = start_ + frame_time(f);
  busy_ = true;
  next_cell_ = 0;
  step();
  return true;
}

// Puts out the level of cell next_cell_ (due now) and sleeps until the next cell whose
// level differs, or until the frame is over.
void FrameWriter::step() {
  event_ = 0;
  if (next_cell_ < cell_count_) {
    drive(level_of(next_cell_));
    unsigned next = next_cell_ + 1;
    while (next < cell_count_ && level_of(next) == level_) ++next;
    next_cell_ = next;
    Time at = next < cell_count_ ? cell_time(next) : end_;
    event_ = clock_.schedule(at, [this] { step(); });
    return;
  }
  busy_ = false;
  if (on_done) on_done();
}

void FrameWriter::set_break(bool on) {
  break_ = on;
  drive(level_);
}

void FrameWriter::cancel() {
  clock_.cancel(event_);
  event_ = 0;
  busy_ = false;
  drive(true);
}

// --- Frame reader -----------------------------------------------------------------------------

FrameReader::FrameReader(Clock& clock, Wire& wire, const SerialFormat* format)
    : clock_(clock), wire_(wire), format_(format) {
  token_ = wire_.subscribe([this](const Wire&, bool level) { edge(level); });
}

FrameReader::~FrameReader() {
  clock_.cancel(event_);
  wire_.unsubscribe(token_);
}

void FrameReader::edge(bool level) {
  switch (state_) {
    case State::Idle:
      if (level || format_->baud == 0) return;
      state_ = State::InFrame;
      frame_format_ = *format_;
      start_ = clock_.now();
      edges_ = 0;
      edge_time_[edges_] = start_;
      edge_level_[edges_++] = false;
      sample_at_ = start_ + sample_delay(frame_format_);
      event_ = clock_.schedule(sample_at_, [this] { sample(); });
      return;
    case State::InFrame:
      // A line that bounces more than any frame can is noise: keep the first edges.
      if (edges_ < kMaxEdges) {
        edge_time_[edges_] = clock_.now();
        edge_level_[edges_++] = level;
      }
      return;
    case State::WaitMark:
      if (level) state_ = State::Idle;
      return;
  }
}

// Sampled in the middle of the first stop bit.
Time FrameReader::sample_delay(const SerialFormat& f) {
  unsigned stop_cell = 1 + data_bits(f) + (f.parity != SerialParity::None ? 1 : 0);
  return (2 * Time{stop_cell} + 1) * kSecond / (2 * Time{f.baud});
}

Time FrameReader::next_sample() const {
  if (state_ == State::InFrame) return sample_at_;
  if (format_->baud == 0) return Clock::kForever;
  Time next = clock_.next_event();
  Time delay = sample_delay(*format_);
  return next > Clock::kForever - delay ? Clock::kForever : next + delay;
}

bool FrameReader::level_at(Time t) const {
  bool level = false;
  for (std::size_t i = 0; i < edges_ && edge_time_[i] <= t; ++i) level = edge_level_[i];
  return level;
}

void FrameReader::sample() {
  event_ = 0;
  const SerialFormat& f = frame_format_;
  auto mid = [&](unsigned cell) {
    return start_ + (2 * Time{cell} + 1) * kSecond / (2 * Time{f.baud});
  };
  unsigned bits = data_bits(f);
  uint8_t data = 0;
  for (unsigned i = 0; i < bits; ++i)
    if (level_at(mid(1 + i))) data = static_cast<uint8_t>(data | 1u << i);
  unsigned cell = 1 + bits;
  unsigned errors = 0;
  bool parity_level = false;
  if (f.parity != SerialParity::None) {
    parity_level = level_at(mid(cell));
    if (parity_level != parity_bit(f, data)) errors |= kFrameParityError;
    ++cell;
  }
  bool stop = level_at(mid(cell));
  if (!stop) {
    errors |= kFrameFramingError;
    if (data == 0 && !parity_level) errors |= kFrameBreak;
  }
  state_ = wire_.level() ? State::Idle : State::WaitMark;
  if (on_frame) on_frame(data, errors);
}

}  // namespace tarnix::sim
