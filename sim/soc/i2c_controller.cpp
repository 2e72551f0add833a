// SPDX-License-Identifier: MIT
#include "i2c_controller.h"

#include <algorithm>
#include <utility>

#include "soc.h"

namespace tarnix::sim {

namespace {

// Register offsets within a module's block.
constexpr uint16_t kControl = 0;
constexpr uint16_t kStatus = 1;
constexpr uint16_t kSlaveAddress = 2;
constexpr uint16_t kMasterAddress = 3;
constexpr uint16_t kData = 4;
constexpr uint16_t kDivisor = 5;
constexpr uint16_t kClockControl = 6;
constexpr uint16_t kExtended = 7;
constexpr unsigned kBlockSize = 8;

// Control register.
constexpr uint8_t kNakSelect = 0x01;
constexpr uint8_t kStopRequest = 0x02;

// Status register.
constexpr uint8_t kMasterMode = 0x01;
constexpr uint8_t kBusBusy = 0x02;
constexpr uint8_t kSlaveEnd = 0x04;
constexpr uint8_t kArbLost = 0x08;
constexpr uint8_t kAckError = 0x10;
constexpr uint8_t kTxDone = 0x20;
constexpr uint8_t kRxReady = 0x40;
constexpr uint8_t kSlaveWriteRequest = 0x80;
constexpr uint8_t kClearableStatus = 0xFC;

// Clock control and extended control.
constexpr uint8_t kDivisor2Mask = 0x7F;
constexpr uint8_t kReset = 0x80;

constexpr uint8_t kReadBit = 0x01;
// High-speed master codes are the address bytes 0000 1xxx.
constexpr uint8_t kMasterCodeMask = 0xF8;
constexpr uint8_t kMasterCodeValue = 0x08;

// Bit rate 33 MHz / (d1 x d2); on the first processor variant the divisor register
// holds d1 - 2.
constexpr uint64_t kInputClockHz = 33'000'000;
constexpr int kCpuOffsetDivisor = 21;
constexpr unsigned kCpuDivisorOffset = 2;
constexpr Time kResetTime = 1 * kUs;

// South bridge: 0xD4 holds the I/O base of module 0 in bits 0-15 (bits 0-3 ignored),
// 0xCC bit 1 and bit 2 give modules 0 and 1 their pins.
constexpr uint8_t kBaseRegister = 0xD4;
constexpr unsigned kBaseRegisterBytes = 4;
constexpr uint32_t kBaseMask = 0xFFF0;
constexpr uint32_t kBasePowerOn = 0x8000FB00;  // as the firmware leaves it
constexpr uint8_t kPinRegister = 0xCC;
constexpr std::array<uint8_t, 2> kPinBit{0x02, 0x04};
constexpr unsigned kPinPort = 3;
constexpr unsigned kFirstSclBit = 4;

}  // namespace

I2cController::I2cController(Board& board, I2cBus& bus, int module)
    : board_(board), bus_(bus), module_(module), wire_(board.clock, bus) {
  other_master_driver_ = bus_.sda().add_driver();
  wire_.set_connected(false);
}

I2cController::~I2cController() {
  board_.clock.cancel(reset_event_);
  board_.clock.cancel(loss_event_);
  bus_.disconnect(&slave_);
  other_master(false);
  bus_.set_direct(false);
  board_.ports.unmap(this);
}

Time I2cController::bit_time() const {
  uint64_t d1 = divisor_;
  if (board_.cpu_model() == kCpuOffsetDivisor) d1 += kCpuDivisorOffset;
  if (d1 == 0) d1 = 1;
  uint64_t d2 = (clock_control_ & kDivisor2Mask) + 1u;
  uint64_t ns_per_s = 1000 * kMs;
  return (d1 * d2 * ns_per_s + kInputClockHz / 2) / kInputClockHz;
}

// Like every bridge-placed block, the module never takes a port another device holds:
// a base over the configuration ports leaves them reaching the configuration space.
void I2cController::remap(uint16_t module0_base) {
  long base = long{module0_base} + long{kBlockSize} * module_;
  base_ = static_cast<uint16_t>(base);
  board_.ports.move_block(this, mapped_, module0_base != 0 && base <= 0xFFFF ? base : -1,
                          kBlockSize);
}

void I2cController::set_pins(bool owned) {
  if (owned == has_pins_) return;
  has_pins_ = owned;
  auto scl_bit = kFirstSclBit + 2 * static_cast<unsigned>(module_);
  // With the pins, every driver of the lines is on the bus's side: it needs to listen to
  // the wires only while GPIO may drive them.
  if (!owned) bus_.set_direct(false);
  board_.gpio.set_peripheral(kPinPort, scl_bit, owned);
  board_.gpio.set_peripheral(kPinPort, scl_bit + 1, owned);
  wire_.set_connected(owned);
  if (owned) bus_.set_direct(true);
  if (owned) {
    bus_.connect(&slave_);
  } else {
    bus_.disconnect(&slave_);
    bus_.device_ready();
  }
}

void I2cController::set_fault(I2cFault f) {
  fault_ = f;
  bus_.no_ack = f == I2cFault::NoAck;
}

uint8_t I2cController::status() const {
  uint8_t s = status_flags_;
  if (!slave_active_) s |= kMasterMode;
  if (has_pins_ ? bus_.in_transaction() : owner_) s |= kBusBusy;
  return s;
}

void I2cController::raise(uint8_t bits) {
  if (fault_ == I2cFault::NoTxDone) bits = static_cast<uint8_t>(bits & ~kTxDone);
  status_flags_ |= bits;
}

// The hint a read of control or status gives the idle skip: how long the register reads
// as it does now, and by when it is sure to read differently. Both registers change when
// a bus operation of the module ends (or makes its start or stop condition), when the
// arbitration fault's second master acts, or at any event while another master runs an
// exchange on the bus; nothing is certain while anybody besides the module's own
// operations may act, while someone holds or may hold the clock, or with no operation
// under way. Nearly every read comes from a module alone on its bus, with no loss of
// arbitration to come: then no event is looked at.
[[gnu::always_inline]] inline void I2cController::note_hint(uint16_t reg, uint8_t s) const {
  Clock& clock = board_.clock;
  Time holds = wire_.quiet_until();
  bool others = false;
  if (loss_event_ != 0 || bus_.foreign_masters > 0 || other_master_on_) [[unlikely]] {
    if (loss_event_ != 0) {
      holds = std::min(holds, clock.event_time(loss_event_));
      others = clock.pending(loss_event_);
    }
    if (bus_.foreign_masters > 0 || other_master_on_) {
      holds = std::min(holds, clock.next_event());
      others = true;
    }
  }
  clock.hold_until(holds);
  if (others || bus_.holds_clock() || !wire_.active()) return;
  Time t = reg == kStatus ? status_change(s) : control_change();
  if (t != Clock::kForever) clock.changes_by(t);
}

// When status `s` is sure to read differently by the module's own operations: the end of
// a receive raises receive ready, the end of a send transmit done or, when nobody
// acknowledged, the stop that follows clears bus busy and raises acknowledge error 3/4
// bit later, and a start or stop condition flips bus busy. Nothing is certain without
// transmit done (the fault) or with the bit to be raised already set.
Time I2cController::status_change(uint8_t s) const {
  if (fault_ == I2cFault::NoTxDone) return Clock::kForever;
  Time bit = wire_.bit_time();
  Time after_nak_stop = bit - bit / 4;  // a stop cell ends at its third quarter
  auto after_send = [&](Time end) {
    return (s & kTxDone) != 0 ? Clock::kForever : end + after_nak_stop;
  };
  switch (wire_.op()) {
    case I2cWireMaster::Op::Start: {
      // A first start sets bus busy; a repeated start changes nothing until its address
      // byte, queued behind it, is done.
      if (has_pins_ && (s & kBusBusy) == 0) return wire_.condition_at();
      I2cWireMaster::Op next;
      if (!wire_.next_queued(next) || next != I2cWireMaster::Op::Send) return Clock::kForever;
      return after_send(wire_.queued_byte_end());
    }
    case I2cWireMaster::Op::Send:
      return after_send(wire_.op_end());
    case I2cWireMaster::Op::Receive:
      return (s & kRxReady) != 0 ? Clock::kForever : wire_.op_end();
    case I2cWireMaster::Op::Stop:
      return (s & kBusBusy) != 0 ? wire_.condition_at() : Clock::kForever;
  }
  return Clock::kForever;
}

// The stop request bit clears when the stop the module sends is done (unless the stop
// never comes, by the fault, or a waiting repeated start goes first).
Time I2cController::control_change() const {
  if (!stop_request_ || fault_ == I2cFault::StopStuck || pending_address_) return Clock::kForever;
  return wire_.op() == I2cWireMaster::Op::Stop ? wire_.condition_at() : Clock::kForever;
}

uint8_t I2cController::read8(uint16_t port) {
  wire_.settle(Reach::Registers);  // what fell due while the module's operation ran unseen
  Clock& clock = board_.clock;
  switch (port - base_) {
    case kControl:
      note_hint(kControl, 0);
      return static_cast<uint8_t>(control_ | (stop_request_ ? kStopRequest : 0));
    case kStatus: {
      uint8_t s = status();
      note_hint(kStatus, s);
      return s;
    }
    case kSlaveAddress:
      clock.hold_until(Clock::kForever);
      return slave_address_;
    case kMasterAddress:
      clock.hold_until(Clock::kForever);
      return master_address_;
    case kData: {
      uint8_t v = rx_;
      if (slave_active_ && slave_rx_pending_) {
        slave_rx_pending_ = false;  // the remote master may go on
        bus_.device_ready();
      } else {
        start_reception();
      }
      return v;
    }
    case kDivisor:
      clock.hold_until(Clock::kForever);
      return divisor_;
    case kClockControl:
      clock.hold_until(Clock::kForever);
      return clock_control_;
    case kExtended:
      clock.hold_until(clock.event_time(reset_event_));  // the reset bit clears then
      return extended_;
    default:
      clock.hold_until(Clock::kForever);
      return 0xFF;
  }
}

void I2cController::write8(uint16_t port, uint8_t value) {
  wire_.settle(Reach::Registers);
  switch (port - base_) {
    case kControl:
      control_ = static_cast<uint8_t>(value & ~kStopRequest);
      if (value & kStopRequest) {
        stop_request_ = true;
        continue_master();
      }
      break;
    case kStatus:
      status_flags_ = static_cast<uint8_t>(status_flags_ & ~(value & kClearableStatus));
      break;
    case kSlaveAddress:
      slave_address_ = value;
      break;
    case kMasterAddress:
      write_address(value);
      break;
    case kData:
      tx_ = value;
      if (slave_active_ && slave_sends_) {
        slave_tx_loaded_ = true;
        bus_.device_ready();
      } else if (owner_ && !reading_ && addressed_ && !busy_) {
        busy_ = true;
        wire_.set_bit_time(bit_time());
        wire_.send(value, {[](void* c, bool ack, bool lost) {
                             static_cast<I2cController*>(c)->on_byte_sent(ack, lost);
                           },
                           this});
      } else {
        // Only the data register changes: no byte goes out.
        board_.guest.report("i2c%d: data byte %#04x written outside a transaction it could send in",
                            module_, value);
      }
      break;
    case kDivisor:
      divisor_ = value;
      break;
    case kClockControl:
      clock_control_ = value;
      break;
    case kExtended:
      extended_ = static_cast<uint8_t>((extended_ & kReset) | (value & ~kReset));
      if (value & kReset) reset();
      break;
    default:
      break;
  }
}

// --- Master side ------------------------------------------------------------------------

void I2cController::write_address(uint8_t value) {
  master_address_ = value;
  if (slave_active_) return;
  // Receiving, or busy with a byte: the repeated start waits for its moment.
  if (busy_ || (owner_ && reading_ && addressed_ && !last_read_)) {
    pending_address_ = value;
    return;
  }
  issue_address(value);
}

void I2cController::issue_address(uint8_t value) {
  pending_address_.reset();
  owner_ = true;
  busy_ = true;
  reading_ = (value & kReadBit) != 0;
  addressed_ = false;
  last_read_ = false;
  master_code_ = (value & kMasterCodeMask) == kMasterCodeValue;
  bool fault_master = fault_ == I2cFault::ArbLoss && has_pins_;
  if (fault_ == I2cFault::ArbLoss) fault_ = I2cFault::None;  // one start loses, not all
  wire_.set_bit_time(bit_time());
  // A plain start reports nothing: its end is no moment the status can change at.
  I2cWireMaster::Done rival;
  if (fault_master)
    rival = {[](void* c) { static_cast<I2cController*>(c)->other_master(true); }, this};
  wire_.start(rival);
  rival_ = fault_master;
  wire_.send(value, {[](void* c, bool ack, bool lost) {
                       static_cast<I2cController*>(c)->on_address_sent(ack, lost);
                     },
                     this});
}

void I2cController::other_master(bool hold) {
  // The second master counts as a foreign one: its edges must come out as they happen.
  if (hold && !other_master_on_) bus_.settle(Reach::Watched);
  if (hold != other_master_on_) bus_.foreign_masters += hold ? 1 : -1;
  other_master_on_ = hold;
  bus_.drive_line(bus_.sda(), other_master_driver_, hold ? Drive::Low : Drive::Z);
}

void I2cController::on_address_sent(bool ack, bool lost) {
  if (lost) {
    // The winner finishes its own business: it lets SDA go while SCL is high, a stop.
    // Counted from the byte's end, which a byte played late has behind it.
    loss_event_ = board_.clock.schedule(wire_.ended_at() + wire_.bit_time() / 4, [this] {
      other_master(false);
      owner_ = false;
      busy_ = false;
      raise(kArbLost | kTxDone);
      continue_master();
    });
    return;
  }
  if (rival_) other_master(false);  // an address of zeros cannot lose
  // No device may acknowledge a master code: the module keeps the bus and reports the
  // byte done, and the device's address follows as a repeated start at high speed.
  if (!ack && master_code_) ack = true;
  if (!ack) {
    after_nak();
    return;
  }
  addressed_ = true;
  busy_ = false;
  raise(kTxDone);
  continue_master();
}

void I2cController::on_byte_sent(bool ack, bool lost) {
  if (lost) {
    owner_ = false;
    busy_ = false;
    raise(kArbLost | kTxDone);
    return;
  }
  if (!ack) {
    after_nak();
    return;
  }
  busy_ = false;
  raise(kTxDone);
  continue_master();
}

// Nobody took the byte: the module ends the transaction itself before it reports.
void I2cController::after_nak() {
  wire_.stop({[](void* c) { static_cast<I2cController*>(c)->on_nak_stop(); }, this});
}

void I2cController::on_nak_stop() {
  owner_ = false;
  busy_ = false;
  raise(kAckError | kTxDone);
  continue_master();
}

void I2cController::start_reception() {
  if (!owner_ || !reading_ || !addressed_ || busy_ || last_read_) return;
  rx_ack_ = !stop_request_ && !pending_address_;
  busy_ = true;
  wire_.set_bit_time(bit_time());
  wire_.receive(rx_ack_, {[](void* c, uint8_t value) {
                            static_cast<I2cController*>(c)->on_byte_received(value);
                          },
                          this});
}

void I2cController::on_byte_received(uint8_t value) {
  rx_ = value;
  busy_ = false;
  if (!rx_ack_) last_read_ = true;
  raise(kRxReady);
  continue_master();
}

void I2cController::send_stop() {
  busy_ = true;
  wire_.set_bit_time(bit_time());
  wire_.stop({[](void* c) { static_cast<I2cController*>(c)->on_stop_done(); }, this});
}

void I2cController::on_stop_done() {
  owner_ = false;
  busy_ = false;
  stop_request_ = false;
  continue_master();
}

// What the module does next once its bus operation is over: a waiting repeated start,
// then a waiting stop.
void I2cController::continue_master() {
  if (busy_) return;
  bool receiving = owner_ && reading_ && addressed_ && !last_read_;
  if (pending_address_ && !receiving) {
    issue_address(*pending_address_);
    return;
  }
  if (!stop_request_ || fault_ == I2cFault::StopStuck) return;
  if (!owner_) {
    stop_request_ = false;  // nothing to stop
    return;
  }
  if (receiving) return;  // after the next byte, which gets a NAK
  send_stop();
}

void I2cController::reset() {
  extended_ |= kReset;
  if (owner_)
    wire_.abort_with_stop(kResetTime / 2);
  else
    wire_.abort();
  board_.clock.cancel(loss_event_);
  other_master(false);
  control_ = 0;
  status_flags_ = 0;
  owner_ = busy_ = reading_ = addressed_ = last_read_ = stop_request_ = false;
  pending_address_.reset();
  slave_active_ = slave_sends_ = slave_rx_pending_ = slave_tx_loaded_ = false;
  if (has_pins_) {
    bus_.disconnect(&slave_);
    bus_.connect(&slave_);
    bus_.device_ready();
  }
  board_.clock.cancel(reset_event_);
  reset_event_ = board_.clock.schedule(board_.clock.now() + kResetTime, [this] {
    if (fault_ != I2cFault::ResetStuck) extended_ = static_cast<uint8_t>(extended_ & ~kReset);
  });
}

// --- Slave side -------------------------------------------------------------------------

bool I2cController::Slave::matches(uint8_t addr) const {
  return !c_.owner_ && addr == (c_.slave_address_ >> 1);
}

bool I2cController::Slave::select(uint8_t, bool read) {
  c_.slave_active_ = true;
  c_.slave_sends_ = read;
  c_.slave_rx_pending_ = false;
  c_.slave_tx_loaded_ = false;
  if (read) c_.status_flags_ |= kSlaveWriteRequest;
  return true;
}

bool I2cController::Slave::write(uint8_t value) {
  c_.rx_ = value;
  c_.slave_rx_pending_ = true;
  c_.status_flags_ |= kRxReady;
  return (c_.control_ & kNakSelect) == 0;
}

uint8_t I2cController::Slave::read() {
  c_.slave_tx_loaded_ = false;
  return c_.tx_;
}

void I2cController::Slave::read_ack(bool ack) {
  c_.raise(kTxDone);
  if (ack) c_.status_flags_ |= kSlaveWriteRequest;
}

void I2cController::Slave::stop() {
  if (!c_.slave_active_) return;
  c_.slave_active_ = false;
  c_.slave_rx_pending_ = false;
  c_.status_flags_ |= kSlaveEnd;
}

bool I2cController::Slave::ready() const {
  if (c_.slave_rx_pending_) return false;
  return !(c_.slave_sends_ && !c_.slave_tx_loaded_);
}

// --- Installation -----------------------------------------------------------------------

void install_i2c_controllers(Board& b) {
  auto& all = b.attach<I2cPeripherals>(b);
  for (int m = 0; m < 2; ++m) all.bus[static_cast<size_t>(m)] = &b.attach<I2cBus>(b, m);
  for (int m = 0; m < 2; ++m) {
    auto i = static_cast<size_t>(m);
    all.controller[i] = &b.attach<I2cController>(b, *all.bus[i], m);
  }
  b.south.set(kBaseRegister, kBaseRegisterBytes, kBasePowerOn);
  // The pins stay GPIO pins until a program gives them to a module through 0xCC.
  auto apply = [&b, &all] {
    auto base = static_cast<uint16_t>(b.south.read32(kBaseRegister) & kBaseMask);
    uint8_t pins = b.south.read8(kPinRegister);
    for (size_t m = 0; m < 2; ++m) {
      if (all.controller[m]->base() != base + kBlockSize * m || base == 0)
        all.controller[m]->remap(base);
      all.controller[m]->set_pins((pins & kPinBit[m]) != 0);
    }
  };
  apply();
  all.south_token = b.south.subscribe([apply](uint8_t index) {
    if ((index >= kBaseRegister && index < kBaseRegister + kBaseRegisterBytes) ||
        index == kPinRegister)
      apply();
  });
}

}  // namespace tarnix::sim
