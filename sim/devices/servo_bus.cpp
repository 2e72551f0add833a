// SPDX-License-Identifier: MIT
#include "servo_bus.h"

#include <algorithm>
#include <string>

namespace tarnix::sim {

namespace {

constexpr uint8_t kHeader = 0xFF;
constexpr uint8_t kPing = 0x01;
constexpr uint8_t kRead = 0x02;
constexpr uint8_t kWrite = 0x03;
constexpr uint8_t kErrorRange = 0x08;
constexpr uint8_t kErrorChecksum = 0x10;
constexpr uint8_t kErrorInstruction = 0x40;
constexpr std::size_t kLengthOverhead = 2;  // the instruction (or error) and the checksum
constexpr std::size_t kShortReplyLoss = 2;

constexpr uint16_t kPowerOnModel = 0x0101;
constexpr uint8_t kPowerOnFirmware = 0x10;
constexpr uint8_t kPowerOnBaudCode = 1;
constexpr uint8_t kPowerOnReturnDelay = 250;
constexpr uint16_t kPowerOnPosition = 512;
constexpr uint8_t kVoltageTenths = 120;
constexpr uint8_t kTemperature = 30;
constexpr uint64_t kUnitsPerSecondPerSpeed = 10;
constexpr uint64_t kFastestSpeed = 1023;
constexpr Time kSecond = 1000 * kMs;

uint8_t checksum(const uint8_t* bytes, std::size_t n) {
  // Sum of the bytes, inverted and cut to eight bits. A ping to id 1 sums 0x01 + 0x02 + 0x01 =
  // 0x04, so its checksum is 0xFB.
  unsigned sum = 0;
  for (std::size_t i = 0; i < n; ++i) sum += bytes[i];
  return static_cast<uint8_t>(~sum & 0xFFu);
}

}  // namespace

// --- Servo ---------------------------------------------------------------------------------

SmartServo::SmartServo(Clock& clock, uint8_t id) : clock_(clock) {
  put_word(kModelNumber, kPowerOnModel);
  table_[kFirmware] = kPowerOnFirmware;
  table_[kId] = id;
  table_[kBaudCode] = kPowerOnBaudCode;
  table_[kReturnDelay] = kPowerOnReturnDelay;
  table_[kPresentVoltage] = kVoltageTenths;
  table_[kPresentTemperature] = kTemperature;
  place(kPowerOnPosition);
}

uint16_t SmartServo::word(uint8_t addr) const {
  return static_cast<uint16_t>(table_[addr] | table_[addr + 1u] << 8);
}

void SmartServo::put_word(uint8_t addr, uint16_t value) {
  table_[addr] = static_cast<uint8_t>(value & 0xFF);
  table_[addr + 1u] = static_cast<uint8_t>(value >> 8);
}

uint16_t SmartServo::position() const {
  uint16_t goal = word(kGoalPosition);
  if (goal == from_) return from_;
  uint64_t speed = word(kMovingSpeed);
  // Speed 0 counts as 1023, or 10230 units per second; a speed of 100 gives 1000, so 50 ms into a
  // move the servo has travelled 50 units.
  uint64_t rate = kUnitsPerSecondPerSpeed * (speed == 0 ? kFastestSpeed : speed);
  uint64_t travelled = (clock_.now() - move_start_) * rate / kSecond;
  uint64_t distance = goal > from_ ? goal - from_ : from_ - goal;
  if (travelled >= distance) return goal;
  auto step = static_cast<uint16_t>(travelled);
  return goal > from_ ? static_cast<uint16_t>(from_ + step) : static_cast<uint16_t>(from_ - step);
}

uint8_t SmartServo::peek(uint8_t addr) const {
  if (addr >= kTableSize) return 0;
  uint16_t pos = position();
  if (addr == kPresentPosition) return static_cast<uint8_t>(pos & 0xFF);
  if (addr == kPresentPosition + 1) return static_cast<uint8_t>(pos >> 8);
  if (addr == kMoving) return pos != word(kGoalPosition) ? 1 : 0;
  return table_[addr];
}

void SmartServo::poke(uint8_t addr, uint8_t value) {
  if (addr >= kTableSize || addr == kPresentPosition || addr == kPresentPosition + 1 ||
      addr == kMoving)
    return;
  // Covers 0x1E to 0x21, both bytes of goal and speed. A word written by one packet arrives as two
  // pokes at the same virtual time, so the half-written goal between them moves nothing.
  bool motion = addr >= kGoalPosition && addr < kMovingSpeed + 2;
  if (motion) {
    // position() reads the old goal, speed and start time, so it must run before move_start_ and
    // the table byte change.
    from_ = position();  // a new goal or speed takes over from where the servo is
    move_start_ = clock_.now();
  }
  table_[addr] = value;
}

void SmartServo::place(uint16_t position) {
  from_ = position;
  put_word(kGoalPosition, position);
  move_start_ = clock_.now();
}

// --- Junction ------------------------------------------------------------------------------

namespace {
// One of the wires the port's UART put on the board (every board has all four UARTs).
Wire& port_wire(Board& board, int port, const char* which) {
  return *board.wire("com" + std::to_string(port + 1) + which);
}
}  // namespace

SerialBus::SerialBus(Board& board, int port)
    : board_(board),
      tx_(port_wire(board, port, ".tx")),
      rx_(port_wire(board, port, ".rx")),
      rts_(port_wire(board, port, ".rts")),
      line_(board.clock, "com" + std::to_string(port + 1) + ".line"),
      reply_(board.clock, "com" + std::to_string(port + 1) + ".reply"),
      line_driver_(line_.add_driver()),
      rx_driver_(rx_.add_driver()),
      line_reader_(board.clock, line_, &format_),
      reply_reader_(board.clock, reply_, &format_),
      writer_(board.clock, reply_) {
  board_.register_wire(&line_);
  board_.register_wire(&reply_);
  auto follow = [this](const Wire&, bool) { recompute(); };
  tokens_[0] = tx_.subscribe(follow);
  tokens_[1] = rts_.subscribe(follow);
  tokens_[2] = reply_.subscribe(follow);
  // Frames are logged before heard() may discard them, so the log also shows bytes that arrive
  // while a servo is answering.
  line_reader_.on_frame = [this](uint8_t byte, unsigned errors) {
    log_.push(Heard{board_.clock.now(), byte, false, errors});
    heard(byte, errors);
  };
  reply_reader_.on_frame = [this](uint8_t byte, unsigned errors) {
    log_.push(Heard{board_.clock.now(), byte, true, errors});
  };
  writer_.on_done = [this] { send_next(); };
  recompute();
}

SerialBus::~SerialBus() {
  board_.clock.cancel(answer_event_);
  tx_.unsubscribe(tokens_[0]);
  rts_.unsubscribe(tokens_[1]);
  reply_.unsubscribe(tokens_[2]);
  rx_.drive(rx_driver_, Drive::Z);
  board_.unregister_wire(&line_);
  board_.unregister_wire(&reply_);
}

void SerialBus::set_mode(Mode m) {
  mode_ = m;
  recompute();
}

// The line drivers and receivers of the three kinds of line, as levels: a wire is low
// while something drives space onto it.
void SerialBus::recompute() {
  bool tx_space = !tx_.level();
  bool reply_space = !reply_.level();
  bool rts = rts_.level();
  bool line_space = false, rx_space = false;
  switch (mode_) {
    case Mode::Plain:
      line_space = tx_space;
      rx_space = reply_space;
      break;
    case Mode::Echo:
      line_space = tx_space;
      rx_space = tx_space || reply_space;
      break;
    case Mode::Rts:
      line_space = rts && tx_space;
      rx_space = !rts && reply_space;
      break;
  }
  line_.drive(line_driver_, line_space ? Drive::Low : Drive::Z);
  rx_.drive(rx_driver_, rx_space ? Drive::Low : Drive::Z);
}

bool SerialBus::attach_servo(uint8_t id) {
  // 254 and 255 are refused: the first is the broadcast id, the second is the header byte, which
  // take() skips in the id position.
  if (id >= kBroadcast || servo(id) != nullptr || servos_.size() >= kMaxServos) return false;
  servos_.push_back(std::make_unique<SmartServo>(board_.clock, id));
  return true;
}

SmartServo* SerialBus::servo(uint8_t id) {
  // The id is read from the control table at each lookup, since a write to 0x03 can change it; if
  // two servos end up with the same id, the one attached first is found.
  for (auto& s : servos_)
    if (s->id() == id) return s.get();
  return nullptr;
}

void SerialBus::heard(uint8_t byte, unsigned errors) {
  if (talking_) return;
  Time now = board_.clock.now();
  // The gap is tested when the next byte arrives, without a timer: a byte 12 ms after the last one
  // is read as a possible header.
  if (parse_ != Parse::Header1 && now - last_heard_ > kPacketGap) parse_ = Parse::Header1;
  last_heard_ = now;
  if (errors != 0) {
    parse_ = Parse::Header1;  // a damaged frame spoils the packet it belongs to
    return;
  }
  // The new byte takes the last slot and the loop runs to the end of the buffer. take() may move
  // replay_next_ back through resync(), which makes the loop read the returned bytes again before
  // the next frame is handled.
  replay_next_ = replay_.size() - 1;
  replay_[replay_next_] = byte;
  while (replay_next_ < replay_.size() && !talking_) take(replay_[replay_next_++]);
  replay_next_ = replay_.size();
}

void SerialBus::resync(std::size_t n) {
  parse_ = Parse::Header1;
  // What a resync gives back came after the header of the packet dropped, so it is never
  // more than the parser has taken since: there is room before the bytes still to come.
  if (n > replay_next_) return;
  // replay_next_ already stands past the byte being taken. With 521 slots, a resync(3) on a fresh
  // byte moves it from 521 to 518, and the three bytes fill 518 to 520.
  replay_next_ -= n;
  std::copy_n(packet_.begin(), n, replay_.begin() + static_cast<std::ptrdiff_t>(replay_next_));
}

namespace {

// Whether a length can belong to an instruction the servos know (others are answered
// with the instruction error whatever their length).
bool length_fits(uint8_t instruction, std::size_t length) {
  constexpr std::size_t kPingLength = 2, kReadLength = 4, kShortestWrite = 3;
  switch (instruction) {
    case kPing:
      return length == kPingLength;
    case kRead:
      return length == kReadLength;
    case kWrite:
      // A write counts at least instruction, address and checksum, which is 3, and at most 50 data
      // bytes more, which is 53.
      return length >= kShortestWrite && length <= SmartServo::kTableSize + kShortestWrite;
    default:
      return true;
  }
}

}  // namespace

void SerialBus::take(uint8_t byte) {
  switch (parse_) {
    case Parse::Header1:
      if (byte == kHeader) parse_ = Parse::Header2;
      return;
    case Parse::Header2:
      parse_ = byte == kHeader ? Parse::Id : Parse::Header1;
      return;
    case Parse::Id:
      if (byte == kHeader) return;  // a longer preamble
      packet_[0] = byte;
      parse_ = Parse::Length;
      return;
    case Parse::Length:
      packet_[1] = byte;
      want_ = byte;
      got_ = 0;
      if (want_ < kLengthOverhead) return resync(2);
      parse_ = Parse::Body;
      return;
    case Parse::Body: {
      // The length byte is at most 255, so a packet takes up to 257 of the 260 bytes in packet_.
      packet_[2 + got_++] = byte;
      // Tested at the instruction byte, so a ping that claims length 200 is dropped here instead
      // of swallowing the 199 bytes after it.
      if (got_ == 1 && !length_fits(packet_[2], want_)) return resync(3);
      if (got_ < want_) return;
      std::size_t n = 2 + got_;
      bool sum_ok = checksum(&packet_[0], n - 1) == packet_[n - 1];
      // A checksum that fails where the next packet may have begun: that packet counts.
      if (!sum_ok && std::find(packet_.begin(), packet_.begin() + static_cast<std::ptrdiff_t>(n),
                               kHeader) != packet_.begin() + static_cast<std::ptrdiff_t>(n))
        return resync(n);
      parse_ = Parse::Header1;
      execute();
      return;
    }
  }
}

void SerialBus::execute() {
  ++packets_;
  uint8_t id = packet_[0];
  std::size_t length = packet_[1];
  uint8_t instruction = packet_[2];
  const uint8_t* params = &packet_[3];
  // take() lets no length below 2 through, so this cannot wrap below zero.
  std::size_t n = length - kLengthOverhead;
  bool sum_ok = checksum(&packet_[0], length + 1) == packet_[length + 1];

  if (id == kBroadcast) {
    if (!sum_ok || instruction != kWrite || n < 1) return;
    // A broadcast write is cut off at the table's end: five bytes from address 48 reach 48 and 49
    // and the rest are dropped. The same write to one servo is refused whole.
    for (auto& s : servos_)
      for (std::size_t i = 1; i < n && params[0] + i - 1 < SmartServo::kTableSize; ++i)
        s->poke(static_cast<uint8_t>(params[0] + i - 1), params[i]);
    return;
  }
  SmartServo* s = servo(id);
  if (s == nullptr) return;
  if (!sum_ok) return answer(*s, kErrorChecksum, nullptr, 0);
  std::array<uint8_t, SmartServo::kTableSize> data{};
  switch (instruction) {
    case kPing:
      return answer(*s, 0, nullptr, 0);
    case kRead: {
      if (n != 2) return answer(*s, kErrorInstruction, nullptr, 0);
      std::size_t addr = params[0], count = params[1];
      // Also keeps the copy within data: address 48 with count 2 ends at 50 and passes, count 3 is
      // refused.
      if (addr + count > SmartServo::kTableSize) return answer(*s, kErrorRange, nullptr, 0);
      for (std::size_t i = 0; i < count; ++i) data[i] = s->peek(static_cast<uint8_t>(addr + i));
      return answer(*s, 0, data.data(), count);
    }
    case kWrite: {
      if (n < 1) return answer(*s, kErrorInstruction, nullptr, 0);
      std::size_t addr = params[0], count = n - 1;
      if (addr + count > SmartServo::kTableSize) return answer(*s, kErrorRange, nullptr, 0);
      // The answer carries the id the instruction was sent to, also after an id change.
      for (std::size_t i = 0; i < count; ++i)
        s->poke(static_cast<uint8_t>(addr + i), params[1 + i]);
      // answer() reads the return delay after the write, so a new value in 0x05 already times this
      // status packet.
      return answer(*s, 0, nullptr, 0);
    }
    default:
      return answer(*s, kErrorInstruction, nullptr, 0);
  }
}

void SerialBus::answer(SmartServo& s, uint8_t error, const uint8_t* params, std::size_t n) {
  if (s.fault == ServoFault::Silent) return;
  uint8_t id = packet_[0];  // the id the instruction was sent to
  out_[0] = kHeader;
  out_[1] = kHeader;
  out_[2] = id;
  out_[3] = static_cast<uint8_t>(n + kLengthOverhead);
  out_[4] = error;
  std::copy_n(params, n, &out_[5]);
  out_[5 + n] = checksum(&out_[2], n + 3);
  // Two headers, id, length, error and checksum make 6 bytes besides the parameters; a read of 2
  // bytes gives a length field of 4 and 8 bytes on the wire.
  out_len_ = n + 6;
  // Faults are applied after the packet is complete: the inverted checksum always differs from the
  // right one, and a short ping status sends 4 of its 6 bytes while its length field still says 2.
  if (s.fault == ServoFault::BadChecksum) out_[5 + n] = static_cast<uint8_t>(~out_[5 + n]);
  if (s.fault == ServoFault::ShortReply) out_len_ -= kShortReplyLoss;
  out_next_ = 0;
  talking_ = true;
  Time end = line_reader_.frame_start() + frame_time(format_);
  // The max keeps the event from being scheduled in the past when the delay is already over.
  Time at = std::max(board_.clock.now(), end + s.return_delay());
  answer_event_ = board_.clock.schedule(at, [this] { send_next(); });
}

void SerialBus::send_next() {
  answer_event_ = 0;
  // Runs first from the scheduled event and then from writer_.on_done as bytes finish. The call
  // after the last byte finds nothing to send and lets the servos listen again; so does a start
  // the writer refuses.
  if (out_next_ < out_len_ && writer_.start(out_[out_next_], format_)) {
    ++out_next_;
    return;
  }
  talking_ = false;
}

SerialBus* find_serial_bus(Board& b, int port) {
  auto* all = b.find<SerialBuses>();
  // Null for a port out of range, for a board without any junction and, through the return below,
  // for a port whose slot is still empty.
  if (all == nullptr || port < 0 || port >= kSerialPorts) return nullptr;
  return all->bus[static_cast<std::size_t>(port)].get();
}

SerialBus& serial_bus(Board& b, int port) {
  auto* all = b.find<SerialBuses>();
  if (all == nullptr) all = &b.attach<SerialBuses>();
  auto& slot = all->bus[static_cast<std::size_t>(port)];
  if (!slot) slot = std::make_unique<SerialBus>(b, port);
  return *slot;
}

}  // namespace tarnix::sim
