// SPDX-License-Identifier: MIT
// The SPI controller model; registers and simplifications are in spi_controller.h.
#include "spi_controller.h"

#include "soc.h"

namespace tarnix::sim {

namespace {
// North-bridge decoding of the register block.
constexpr uint8_t kDecodeRegister = 0x40;
constexpr uint32_t kDecodeBaseMask = 0xFFF0;
constexpr uint32_t kDecodeEnable = 0x0001;
constexpr uint32_t kPowerOnDecode = 0xFC00 | kDecodeEnable;

// Register offsets.
constexpr unsigned kOutputData = 8;
constexpr unsigned kInputData = 9;
constexpr unsigned kControl = 10;
constexpr unsigned kStatus = 11;
constexpr unsigned kChipSelect = 12;
constexpr unsigned kError = 13;

// Control register.
constexpr uint8_t kDivisorMask = 0x0F;
constexpr uint8_t kFifoEnable = 0x10;
constexpr unsigned kDivisorZeroActsAs = 16;

// Status register.
constexpr uint8_t kStatusFifoEmpty = 0x10;
constexpr uint8_t kStatusInputReady = 0x20;
constexpr uint8_t kStatusFifoFull = 0x40;
constexpr uint8_t kStatusBusy = 0x80;

// Chip-select register.
constexpr uint8_t kChipSelectReleased = 0x01;

// Error register.
constexpr uint8_t kErrOverrun = 0x02;
constexpr uint8_t kErrUnderrun = 0x04;
constexpr uint8_t kErrInputOverlap = 0x08;
constexpr uint8_t kErrBusy = 0x10;
constexpr uint8_t kErrFlags = kErrOverrun | kErrUnderrun | kErrInputOverlap | kErrBusy;

constexpr unsigned kBitsPerByte = 8;
constexpr unsigned kClocksPerHalfDivisor = 2;  // SPI clock = DRAM clock / (2 x code)
constexpr uint8_t kUnclaimedRead = 0xFF;
}  // namespace

SpiController::SpiController(Board& board, SpiBus& bus)
    : board_(board), bus_(bus), dram_mhz_(board.dram_mhz()) {
  board_.north.set(kDecodeRegister, 4, kPowerOnDecode);
  decode_token_ = board_.north.subscribe([this](uint8_t idx) {
    // Bytes that ended before the change ran on the clock they had (the board has
    // already taken the new one in).
    bus_.settle();
    dram_mhz_ = board_.dram_mhz();
    work_out_byte_time();
    if (idx == kDecodeRegister || idx == kDecodeRegister + 1) remap();
  });
  bus_.set_controller(on_byte_done, this);
  work_out_byte_time();
  remap();
}

SpiController::~SpiController() {
  board_.north.unsubscribe(decode_token_);
  bus_.set_controller(nullptr, nullptr);
  board_.ports.unmap(this);
}

void SpiController::remap() {
  uint32_t decode = board_.north.read32(kDecodeRegister);
  long base = (decode & kDecodeEnable) ? static_cast<long>(decode & kDecodeBaseMask) : -1;
  board_.ports.move_block(this, mapped_base_, base, kBlockSize);
  hide_status();  // from the old base
  show_status();
}

// While no byte is on the wire nothing but a write changes the status, and read8 would
// only return it: the port bus reads it from plain_status_ itself, without the call
// (PortDevice::read_as_bytes). While a byte is, a read must work out first whether it has
// ended, and takes the whole path. Every change of what status() looks at calls this or
// show_status().
[[gnu::always_inline]] inline void SpiController::show_status_here() {
  if (shifting_ || mapped_base_ < 0) return hide_status();
  plain_status_ = status();
  if (status_shown_) return;
  status_shown_ = true;
  read_as_bytes(static_cast<uint16_t>(mapped_base_ + kStatus), 1, 0, &plain_status_);
}

// The same out of line, for everywhere but the end of a byte, which has it inline.
void SpiController::show_status() {
  show_status_here();
}

void SpiController::hide_status() {
  if (!status_shown_) return;
  status_shown_ = false;
  read_as_bytes(0, 0, 0, nullptr);
}

unsigned SpiController::depth() const {
  return depth_;
}

// The byte time for the divisor code and DRAM clock in force, worked out at each change of
// either (both change seldom) rather than at every byte.
void SpiController::work_out_byte_time() {
  unsigned code = control_ & kDivisorMask;
  if (code == 0) code = kDivisorZeroActsAs;
  uint64_t mhz = dram_mhz_;
  if (mhz == 0) return;  // the board has not set its clocks up yet
  uint64_t dram_cycles = uint64_t{kBitsPerByte} * kClocksPerHalfDivisor * code;
  byte_time_ = (dram_cycles * kUs + mhz - 1) / mhz;  // rounded up to the next nanosecond
}

// Inline in read8: nearly every read is of the status, with no fault set.
inline uint8_t SpiController::status() const {
  if (fault_ != Fault::None) return faulty_status();
  return static_cast<uint8_t>(
      (outputs_ == 0 ? kStatusFifoEmpty : 0) | (input_ready_ ? kStatusInputReady : 0) |
      (outputs_ >= depth() ? kStatusFifoFull : 0) | (shifting_ ? kStatusBusy : 0));
}

// The flags as a fault shows them.
uint8_t SpiController::faulty_status() const {
  bool empty = outputs_ == 0;
  bool full = outputs_ >= depth();
  bool busy = shifting_;
  bool ready = input_ready_;
  switch (fault_) {
    case Fault::BusyStuck:
      busy = true;
      break;
    case Fault::FifoStaysFull:
      full = true;
      empty = false;
      break;
    case Fault::FifoNeverDrains:
      empty = false;
      break;
    case Fault::NoInput:
      ready = false;
      break;
    case Fault::StaleInput:
      ready = true;
      break;
    case Fault::None:
      break;
  }
  uint8_t s = 0;
  if (empty) s |= kStatusFifoEmpty;
  if (ready) s |= kStatusInputReady;
  if (full) s |= kStatusFifoFull;
  if (busy) s |= kStatusBusy;
  return s;
}

// A byte that ended lazily is ended first; the rest of the access is the register's.
// Kept apart so that the common access, with no byte due, saves no registers for a call.
uint8_t SpiController::read8(uint16_t port) {
  if (bytes_due()) [[unlikely]]
    return end_bytes_and_read(port);
  return read_register(port);
}

uint8_t SpiController::end_bytes_and_read(uint16_t port) {
  end_bytes();
  // Nearly always a status read, whose flags the end of the byte has just put together;
  // shown, the status holds until a write.
  if (port == mapped_base_ + kStatus && status_shown_) {
    board_.clock.hold_until(Clock::kForever);
    return plain_status_;
  }
  return read_register(port);
}

void SpiController::write8(uint16_t port, uint8_t value) {
  if (bytes_due()) [[unlikely]]
    return end_bytes_and_write(port, value);
  write_register(port, value);
}

void SpiController::end_bytes_and_write(uint16_t port, uint8_t value) {
  end_bytes();
  write_register(port, value);
}

inline uint8_t SpiController::read_register(uint16_t port) {
  Clock& clock = board_.clock;
  // Everything but the input register changes only at a write or when a byte is done.
  switch (static_cast<unsigned>(port - mapped_base_)) {
    case kInputData:
      if (fault_ == Fault::StaleInput) return input_;  // stays "ready", the same old byte
      if (!input_ready_) error_ |= kErrUnderrun;
      input_ready_ = false;
      // Of the status only the ready flag moves, whatever fault is set (a stale input has
      // returned above); while the status is hidden, showing it again works it out anew.
      plain_status_ = static_cast<uint8_t>(plain_status_ & ~kStatusInputReady);
      return input_;
    case kControl:
      clock.hold_until(Clock::kForever);
      return control_;
    case kStatus:
      clock.hold_until(shifting_ ? shift_done_ : Clock::kForever);
      return status();
    case kChipSelect:
      clock.hold_until(Clock::kForever);
      return chip_select_;
    case kError:
      clock.hold_until(Clock::kForever);
      return error_;
    default:
      ++bad_accesses_;
      board_.guest.report("spi: read at offset %#x, where the controller has no register",
                          static_cast<unsigned>(port - mapped_base_));
      return kUnclaimedRead;
  }
}

[[gnu::always_inline]] inline void SpiController::write_register(uint16_t port, uint8_t value) {
  switch (static_cast<unsigned>(port - mapped_base_)) {
    case kOutputData:
      if (fault_ == Fault::FifoStaysFull || outputs_ >= depth()) {
        error_ |= kErrOverrun;
        return;
      }
      push_job({value, false});
      ++outputs_;
      start_next(board_.clock.now());
      show_status();
      return;
    case kInputData:
      if (input_ready_ || reception_pending_ || fault_ == Fault::StaleInput) {
        error_ |= kErrInputOverlap;
        return;
      }
      push_job({value, true});
      reception_pending_ = true;
      start_next(board_.clock.now());
      show_status();
      return;
    case kControl:
      if (shifting_) error_ |= kErrBusy;
      control_ = value;
      depth_ = (control_ & kFifoEnable) ? kFifoDepth : 1;
      work_out_byte_time();  // for the next byte
      show_status();
      return;
    case kChipSelect:
      if (shifting_) error_ |= kErrBusy;
      chip_select_ = value & kChipSelectReleased;
      bus_.set_controller_select(chip_select_ == 0);
      return;
    case kError:
      error_ = static_cast<uint8_t>(error_ & ~(value & kErrFlags));
      return;
    default:
      ++bad_accesses_;
      board_.guest.report("spi: write of %#04x at offset %#x, where the controller has no register",
                          value, static_cast<unsigned>(port - mapped_base_));
      return;
  }
}

void SpiController::push_job(Job job) {
  jobs_[(jobs_first_ + jobs_queued_) & kJobMask] = job;
  ++jobs_queued_;
}

// The next byte starts at `at`: now, or the end of the byte before, which the bus may
// work out later than it was. Inline: most calls find nothing to start.
inline void SpiController::start_next(Time at) {
  if (shifting_ || jobs_queued_ == 0 || fault_ == Fault::FifoNeverDrains) return;
  begin_next(at);
}

inline void SpiController::begin_next(Time at) {
  shifting_ = true;
  Time t = byte_time_;
  shift_done_ = at + t;
  bus_.begin_byte(jobs_[jobs_first_].byte, t, at);
}

// A byte the bus runs lazily has no event at its end: the controller's own accesses end
// what is due first (the bus does the same for everyone else). A byte whose end is booked
// as an event is left to it.
inline bool SpiController::bytes_due() const {
  return shifting_ && bus_.lazy_end() <= board_.clock.now();
}

[[gnu::always_inline]] inline void SpiController::end_bytes() {
  Time now = board_.clock.now();
  do {
    finish_job(shift_done_);
  } while (shifting_ && bus_.lazy_end() <= now);
}

void SpiController::on_byte_done(void* controller, Time at) {
  static_cast<SpiController*>(controller)->finish_job(at);
}

[[gnu::always_inline]] inline void SpiController::finish_job(Time at) {
  Job job = jobs_[jobs_first_];
  jobs_first_ = (jobs_first_ + 1) & kJobMask;
  --jobs_queued_;
  shifting_ = false;
  uint8_t in = bus_.exchange_byte(job.byte, at);
  if (job.reception) {
    reception_pending_ = false;
    if (fault_ != Fault::NoInput) {
      input_ = in;
      input_ready_ = true;
    }
  } else {
    --outputs_;
  }
  start_next(at);
  show_status_here();
}

void SpiController::set_fault(Fault f) {
  bus_.settle();
  fault_ = f;
  start_next(board_.clock.now());  // a FIFO that stopped draining moves again
  show_status();
}

void install_spi_controller(Board& b) {
  auto& bus = b.attach<SpiBus>(b);
  b.attach<SpiController>(b, bus);
}

}  // namespace tarnix::sim
