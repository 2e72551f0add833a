// SPDX-License-Identifier: MIT
#include "i2c_bus.h"

#include <algorithm>
#include <string>

#include "i2c_wire_master.h"
#include "log_room.h"

namespace tarnix::sim {

namespace {
// The module pins on GPIO port 3: module n has SCL on bit 4 + 2n and SDA on bit 5 + 2n.
constexpr unsigned kPinPort = 3;
constexpr unsigned kFirstSclBit = 4;
constexpr unsigned kBitsPerByte = 8;
constexpr unsigned kAckClock = kBitsPerByte + 1;
constexpr uint16_t kPortData = Gpio::kDataBase + kPinPort;
}  // namespace

I2cBus::I2cBus(Board& board, int index)
    : clock_(board.clock),
      index_(index),
      tap_(board.clock, board.ports, kPortData, board.gpio, *this) {
  auto scl_bit = kFirstSclBit + 2 * static_cast<unsigned>(index);
  scl_ = &board.gpio.pin(kPinPort, scl_bit);
  sda_ = &board.gpio.pin(kPinPort, scl_bit + 1);
  scl_driver_ = scl_->add_driver();
  sda_driver_ = sda_->add_driver();
  listen(true);  // the pins start as GPIO pins
}

I2cBus::~I2cBus() {
  listen(false);
  scl_->set_watch_hook({});
  sda_->set_watch_hook({});
  scl_->drive(scl_driver_, Drive::Z);
  sda_->drive(sda_driver_, Drive::Z);
}

void I2cBus::listen(bool on) {
  if (on == listening_) return;
  listening_ = on;
  if (on) {
    // Bit-banged lines carry an edge at nearly every port write: the plain callback
    // form spares each edge a std::function call.
    scl_token_ = scl_->subscribe(
        [](void* bus, const Wire&, bool level) { static_cast<I2cBus*>(bus)->on_scl(level); }, this);
    sda_token_ = sda_->subscribe(
        [](void* bus, const Wire&, bool level) { static_cast<I2cBus*>(bus)->on_sda(level); }, this);
  } else {
    scl_->unsubscribe(scl_token_);
    sda_->unsubscribe(sda_token_);
  }
}

void I2cBus::set_direct(bool on) {
  if (on == direct_) return;
  settle(Reach::Watched);
  direct_ = on;
  listen(!on);
  // A newcomer to an unwatched line must find it at its true level and see every edge.
  auto hook =
      on ? std::function<void()>([this] { settle(Reach::Watched); }) : std::function<void()>();
  scl_->set_watch_hook(hook);
  sda_->set_watch_hook(hook);
}

void I2cBus::drive_line(Wire& w, int driver, Drive d) {
  if (listening_) {
    w.drive(driver, d);  // the subscription hears it
    return;
  }
  // Every party drives through a slot it took on that wire with add_driver(): the slot
  // needs no range check. The decoder hears a change the listeners (a trace) left standing.
  bool before = w.level();
  if (w.drive_own(driver, d) && w.level() != before) dispatch(w);
}

void I2cBus::dispatch(Wire& w) {
  if (&w == scl_)
    on_scl(w.level());
  else
    on_sda(w.level());
}

Time I2cBus::settle(Reach reach) {
  Time next = Clock::kForever;
  for (I2cWireMaster* m : masters_) next = std::min(next, m->settle(reach));
  return next;
}

// The tap sits on the port only while some master runs lazily (the lines change at the
// masters' next quarters, which are no events of the clock).
void I2cBus::lazy_master(bool on) {
  lazy_masters_ = on ? lazy_masters_ + 1 : lazy_masters_ - 1;
  if (on && lazy_masters_ == 1)
    tap_.put_on();
  else if (!on && lazy_masters_ == 0)
    tap_.take_off();
}

bool I2cBus::can_pass_pulses() const {
  return !listening_ && direct_ && waiting_masters_ == 0;
}

unsigned I2cBus::counting_pulses(unsigned pulses) const {
  // The pulse that brings the count to eight is followed by the byte's hand-over.
  if (in_transaction_ && phase_ != Phase::Ignore)
    pulses = std::min(pulses, bits_ + 1 >= kBitsPerByte ? 0u : kBitsPerByte - 1 - bits_);
  return pulses;
}

bool I2cBus::pass_pulses(unsigned pulses, uint8_t sent, int master_sda, uint8_t& levels) {
  auto mask = static_cast<uint8_t>((1u << pulses) - 1);
  bool decoding = in_transaction_ && phase_ != Phase::Ignore;
  if (decoding && !master_sends()) {
    // The device sends: SDA shows its bits where the master lets the line go.
    if ((sent & mask) != mask || !sda_->level_without(sda_driver_)) return false;
    unsigned shift = kBitsPerByte - bits_ - pulses;
    levels = static_cast<uint8_t>((out_ >> shift) & mask);
    bits_ += pulses;
    drive_sda(((out_ >> (kBitsPerByte - 1 - bits_)) & 1) != 0);  // the next bit, on the last fall
    return true;
  }
  // The master's bits alone, where nothing else pulls the line low.
  if (sda_->driving(sda_driver_) != Drive::Z || !sda_->level_without(master_sda)) return false;
  levels = static_cast<uint8_t>(sent & mask);
  if (decoding) {
    shift_ = static_cast<uint8_t>(shift_ << pulses | levels);
    bits_ += pulses;
  }
  return true;
}

bool I2cBus::pass_byte(const WholeByte& b, uint8_t& seen, bool& acked) {
  if (!in_transaction_ || phase_ != Phase::Bits || bits_ != 0 || master_sends() != b.send)
    return false;
  if (b.send) {
    if (sda_->driving(sda_driver_) != Drive::Z || !sda_->level_without(b.master_sda)) return false;
  } else if (!sda_->level_without(sda_driver_)) {
    return false;  // the master let SDA go for the first bit: nobody else may hold it
  }
  Time ack_rise = b.start + kBitsPerByte * b.bit + 2 * b.bit / 4;
  Time ack_fall = b.start + kAckClock * b.bit;
  bits_ = kBitsPerByte;
  if (b.send) {
    // Eight rises shift the master's bits in; the eighth fall hands the byte over and the
    // acknowledge shows on the ninth rise, where the master has let SDA go.
    shift_ = b.sent;
    seen = b.sent;
    edge_at_ = b.start + kBitsPerByte * b.bit;
    acked_ = deliver();
    edge_at_ = ack_rise;
    record(address_phase_ ? I2cLogEvent::Kind::Address : I2cLogEvent::Kind::Data, shift_, acked_);
  } else {
    // The device's bits show where the master lets SDA go; the master answers on the
    // ninth.
    seen = out_;
    acked_ = b.ack;
    edge_at_ = ack_rise;
    for (I2cDevice* d : selected_) d->read_ack(acked_);
    record(I2cLogEvent::Kind::Data, out_, acked_);
  }
  acked = acked_;
  bits_ = kAckClock;
  edge_at_ = ack_fall;
  decode_scl(false);  // the ninth fall: the next byte, as pulse by pulse
  return true;
}

bool I2cBus::address_taken(uint8_t addr) const {
  return std::any_of(owned_.begin(), owned_.end(), [addr](auto& d) { return d.first == addr; });
}

void I2cBus::own(uint8_t addr, std::unique_ptr<I2cDevice> dev) {
  connect(dev.get());
  owned_.emplace_back(addr, std::move(dev));
}

// A device that reads the clock itself must hear every mark at its instant: what fell due
// is played before it comes, and a master that ran without events books them from here.
void I2cBus::connect(I2cDevice* dev) {
  settle(Reach::Lines);
  devices_.push_back(dev);
  if (!dev->takes_bus_time()) {
    ++clock_readers_;
    settle(Reach::Lines);
  }
}

void I2cBus::disconnect(I2cDevice* dev) {
  auto before = devices_.size();
  std::erase(devices_, dev);
  std::erase(selected_, dev);
  if (devices_.size() != before && !dev->takes_bus_time()) --clock_readers_;
}

void I2cBus::record(I2cLogEvent::Kind kind, uint8_t value, bool ack) {
  make_log_room(log);
  if (log.size() < kLogLimit) {
    log.push_back({edge_at_ != Clock::kForever ? edge_at_ : clock_.now(), kind, value, ack});
  } else {
    ++log_dropped;
  }
}

void I2cBus::drive_sda(bool level) {
  drive_line(*sda_, sda_driver_, level ? Drive::Z : Drive::Low);
}
void I2cBus::hold_scl(bool hold) {
  drive_line(*scl_, scl_driver_, hold ? Drive::Low : Drive::Z);
}

void I2cBus::end_exchange(bool restart) {
  // The devices are told from a copy: a device may disconnect itself as it hears the
  // news. The copy lives in a member so that this allocates nothing; a nested call (a
  // device whose answer ends another exchange) takes a copy of its own.
  if (ending_) {
    auto selected = selected_;
    selected_.clear();
    for (I2cDevice* d : selected) restart ? d->restart() : d->stop();
    return;
  }
  ending_ = true;
  ending_devices_.assign(selected_.begin(), selected_.end());
  selected_.clear();
  for (I2cDevice* d : ending_devices_) restart ? d->restart() : d->stop();
  ending_devices_.clear();
  ending_ = false;
}

// SDA moving while SCL is high is a start (falling) or a stop (rising); while SCL is
// low it is just the next data bit being set up.
void I2cBus::on_sda(bool level) {
  if (!scl_->level()) return;
  if (!level) {
    bool restart = in_transaction_;
    end_exchange(restart);
    record(restart ? I2cLogEvent::Kind::Restart : I2cLogEvent::Kind::Start);
    in_transaction_ = true;
    phase_ = Phase::Bits;
    address_phase_ = true;
    reading_ = false;
    bits_ = 0;
    shift_ = 0;
    stretching_ = false;
    hold_scl(false);
    return;
  }
  if (!in_transaction_) return;
  end_exchange(false);
  record(I2cLogEvent::Kind::Stop);
  in_transaction_ = false;
  phase_ = Phase::Ignore;
  stretching_ = false;
  drive_sda(true);
  hold_scl(false);
}

void I2cBus::on_scl(bool level) {
  decode_scl(level);
  if (!level || waiting_masters_ == 0) return;
  for (std::size_t i = 0; i < masters_.size(); ++i) masters_[i]->on_scl(level);
}

// SCL rising: the receiver samples SDA. SCL falling: whoever sends next sets SDA up.
void I2cBus::decode_scl(bool level) {
  if (!in_transaction_ || phase_ == Phase::Ignore) return;
  if (level) {
    bool sda = sda_->level();
    if (bits_ < kBitsPerByte) {
      if (master_sends()) shift_ = static_cast<uint8_t>(shift_ << 1 | (sda ? 1 : 0));
    } else if (bits_ == kBitsPerByte) {
      // The acknowledge clock: log what the wire says, whoever drove it.
      if (master_sends()) {
        record(address_phase_ ? I2cLogEvent::Kind::Address : I2cLogEvent::Kind::Data, shift_, !sda);
      } else {
        acked_ = !sda;
        for (I2cDevice* d : selected_) d->read_ack(acked_);
        record(I2cLogEvent::Kind::Data, out_, acked_);
      }
    }
    ++bits_;
    return;
  }
  if (bits_ == 0) return;
  if (bits_ < kBitsPerByte) {
    if (!master_sends()) drive_sda((out_ >> (kBitsPerByte - 1 - bits_)) & 1);
  } else if (bits_ == kBitsPerByte) {
    if (master_sends()) {
      acked_ = deliver();
      drive_sda(!acked_);
    } else {
      drive_sda(true);  // the master answers
    }
  } else if (bits_ == kAckClock) {
    drive_sda(true);
    if (address_phase_) {
      address_phase_ = false;
      reading_ = (shift_ & 1) != 0;
    }
    // Unanswered address, refused byte or a read the master ended with NAK: the
    // devices keep quiet until the next start or stop.
    if (!acked_ || selected_.empty()) {
      phase_ = Phase::Ignore;
      return;
    }
    bits_ = 0;
    shift_ = 0;
    begin_byte();
  }
}

bool I2cBus::deliver() {
  if (address_phase_) {
    selected_.clear();
    if (no_ack) return false;
    auto addr = static_cast<uint8_t>(shift_ >> 1);
    bool read = (shift_ & 1) != 0;
    for (I2cDevice* d : devices_)
      if (d->matches(addr) && d->select(addr, read)) selected_.push_back(d);
    return !selected_.empty();
  }
  if (no_ack) return false;
  bool ack = false;
  for (I2cDevice* d : selected_) ack = d->write(shift_) || ack;
  return ack;
}

bool I2cBus::devices_ready() const {
  return std::all_of(selected_.begin(), selected_.end(),
                     [](const I2cDevice* d) { return d->ready(); });
}

// SCL is low: a selected device that sends puts the first bit of its byte on SDA.
void I2cBus::load_read_byte() {
  if (!reading_ || selected_.empty()) return;
  out_ = selected_.size() == 1 ? selected_.front()->read() : uint8_t{0xFF};
  drive_sda((out_ & 0x80) != 0);
}

void I2cBus::begin_byte() {
  if (!devices_ready()) {
    stretching_ = true;
    hold_scl(true);
    return;
  }
  load_read_byte();
}

void I2cBus::device_ready() {
  if (!stretching_ || !devices_ready()) return;
  stretching_ = false;
  load_read_byte();
  hold_scl(false);  // SDA first, so the master sees the bit when SCL rises
}

}  // namespace tarnix::sim
