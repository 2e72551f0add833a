// SPDX-License-Identifier: MIT
#include "uart.h"

#include <algorithm>
#include <string>

#include "soc.h"

namespace tarnix::sim {

namespace {

constexpr Time kSecond = 1000 * kMs;

// Register offsets within a port's block.
constexpr uint16_t kLineStatus = 5;
constexpr uint16_t kScratch = 7;
constexpr unsigned kBlockSize = 8;

// Line status bits.
constexpr uint8_t kHoldingEmpty = 0x20;
constexpr uint8_t kTransmitterEmpty = 0x40;

// South bridge: COM1's configuration byte and base register, then one 32-bit register
// per port for COM2..COM4 holding both.
constexpr uint8_t kCom1Config = 0x53;
constexpr uint8_t kCom1Base = 0x54;
constexpr std::array<uint8_t, Uart::kPorts> kConfigRegister{kCom1Config, 0xA0, 0xA4, 0xA8};
constexpr std::array<uint8_t, Uart::kPorts> kBaseRegister{kCom1Base, 0xA0, 0xA4, 0xA8};
constexpr unsigned kRegisterBytes = 4;
constexpr uint32_t kBaseMask = 0xFFF8;
constexpr uint32_t kCom1Enabled = 0x80, kCom1Turbo = 0x40, kCom1Fifo32 = 0x10;
constexpr uint32_t kEnabled = 0x800000, kTurbo = 0x400000, kFifo32 = 0x200000;
constexpr std::array<uint16_t, Uart::kPorts> kPowerOnBase{0x3F8, 0x2F8, 0x3E8, 0x2E8};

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

// --- UART -------------------------------------------------------------------------------------

Uart::Uart(Board& board, int port)
    : board_(board),
      port_(port),
      tx_(board.clock, "com" + std::to_string(port + 1) + ".tx"),
      rx_(board.clock, "com" + std::to_string(port + 1) + ".rx"),
      rts_(board.clock, "com" + std::to_string(port + 1) + ".rts", false),
      rts_driver_(rts_.add_driver()),
      writer_(board.clock, tx_),
      reader_(board.clock, rx_, &format_) {
  board_.register_wire(&tx_);
  board_.register_wire(&rx_);
  board_.register_wire(&rts_);
  writer_.on_done = [this] {
    if (driver_ != nullptr) driver_->uart_sent(port_, writer_.byte());
  };
  reader_.on_frame = [this](uint8_t byte, unsigned errors) {
    if (driver_ != nullptr) driver_->uart_received(port_, byte, errors);
  };
}

Uart::~Uart() {
  board_.ports.unmap(this);
  board_.unregister_wire(&tx_);
  board_.unregister_wire(&rx_);
  board_.unregister_wire(&rts_);
}

void Uart::set_rts(bool active) {
  rts_.drive(rts_driver_, active ? Drive::High : Drive::Z);
}

uint32_t Uart::config() const {
  auto reg = kConfigRegister[static_cast<std::size_t>(port_)];
  return port_ == 0 ? board_.south.read8(reg) : board_.south.read32(reg);
}

uint32_t Uart::config_bit(uint32_t com1_bit, uint32_t other_bit) const {
  return config() & (port_ == 0 ? com1_bit : other_bit);
}

bool Uart::enabled() const {
  return config_bit(kCom1Enabled, kEnabled) != 0;
}
bool Uart::turbo() const {
  return config_bit(kCom1Turbo, kTurbo) != 0;
}
bool Uart::fifo32() const {
  return config_bit(kCom1Fifo32, kFifo32) != 0;
}

void Uart::remap() {
  base_ = static_cast<uint16_t>(
      board_.south.read32(kBaseRegister[static_cast<std::size_t>(port_)]) & kBaseMask);
  // Like every register block, it never takes a port another device holds.
  board_.ports.move_block(this, mapped_, enabled() && base_ != 0 ? long{base_} : -1, kBlockSize);
}

uint8_t Uart::line_status() const {
  std::size_t queued = driver_ != nullptr ? driver_->uart_queued(port_) : 0;
  uint8_t status = 0;
  if (stuck_transmitter) return status;
  if (queued == 0) status |= kHoldingEmpty;
  if (queued == 0 && !writer_.busy()) status |= kTransmitterEmpty;
  return status;
}

// The line status next changes where the transmitter takes the last queued byte (the
// holding register empties), or, with none queued, where the frame under way ends (the
// transmitter empties): each frame that ends starts the next queued one at once, at the
// same format. On an idle line only a write can change it.
Time Uart::line_status_holds_until() const {
  if (stuck_transmitter || !writer_.busy()) return Clock::kForever;
  std::size_t queued = driver_ != nullptr ? driver_->uart_queued(port_) : 0;
  if (queued == 0) return writer_.frame_end();
  Time frame = frame_time(format_);
  Time more = Time{queued - 1};
  if (frame != 0 && more > (Clock::kForever - writer_.frame_end()) / frame) return Clock::kForever;
  return writer_.frame_end() + more * frame;
}

uint8_t Uart::read8(uint16_t port) {
  switch (static_cast<uint16_t>(port - base_)) {
    case kLineStatus: {
      uint8_t status = line_status();
      Time until = line_status_holds_until();
      board_.clock.hold_until(until);
      // A frame under way always ends (nothing but the program stops it), and the next
      // one starts, unless the scene has taken the rate away.
      if (until != Clock::kForever && format_.baud != 0) board_.clock.changes_by(until);
      return status;
    }
    case kScratch:
      board_.clock.hold_until(Clock::kForever);
      return scratch_;
    default:
      return 0;
  }
}

void Uart::write8(uint16_t port, uint8_t value) {
  if (static_cast<uint16_t>(port - base_) == kScratch) {
    scratch_ = value;
    return;
  }
  ++driver_writes_;
}

// --- Installation -----------------------------------------------------------------------------

UartPeripherals::~UartPeripherals() {
  board.south.unsubscribe(south_token);
}

Uart* uart_of(Board& b, int port) {
  if (port < 0 || port >= Uart::kPorts) return nullptr;
  auto* all = b.find<UartPeripherals>();
  return all != nullptr ? all->uart[static_cast<std::size_t>(port)].get() : nullptr;
}

void install_uarts(Board& b) {
  b.south.set(kCom1Config, 1, kCom1Enabled);
  b.south.set(kCom1Base, kRegisterBytes, kPowerOnBase[0]);
  for (std::size_t i = 1; i < Uart::kPorts; ++i)
    b.south.set(kConfigRegister[i], kRegisterBytes, kEnabled | kPowerOnBase[i]);

  auto& all = b.attach<UartPeripherals>(b);
  for (int i = 0; i < Uart::kPorts; ++i) {
    all.uart[static_cast<std::size_t>(i)] = std::make_unique<Uart>(b, i);
    all.uart[static_cast<std::size_t>(i)]->remap();
  }
  auto touches = [](uint8_t index) {
    if (index == kCom1Config) return true;
    for (uint8_t reg : kBaseRegister)
      if (index >= reg && index < reg + kRegisterBytes) return true;
    return false;
  };
  UartPeripherals* p = &all;
  all.south_token = b.south.subscribe([p, touches](uint8_t index) {
    if (!touches(index)) return;
    for (auto& u : p->uart) u->remap();
  });
}

}  // namespace tarnix::sim
