// SPDX-License-Identifier: MIT
#include "i2c_remote_master.h"

#include <utility>

namespace tarnix::sim {

namespace {
constexpr uint8_t kReadBit = 0x01;
}

I2cRemoteMaster::I2cRemoteMaster(Board& board, I2cBus& bus)
    : clock_(board.clock), bus_(bus), wire_(board.clock, bus) {
  wire_.set_bit_time(kBitTime);
}

I2cRemoteMaster::~I2cRemoteMaster() {
  // The scheduled poll captures this object, so it must not outlive it.
  clock_.cancel(retry_);
  // Gives back this master's share of foreign_masters if it goes away in mid-exchange.
  set_running(false);
}

bool I2cRemoteMaster::begin_write(uint8_t addr, std::vector<uint8_t> data) {
  if (running_) return false;
  reading_ = false;
  addr_ = addr;
  data_ = std::move(data);
  count_ = data_.size();
  acknowledged_ = 0;
  begin();
  return true;
}

bool I2cRemoteMaster::begin_read(uint8_t addr, size_t count) {
  if (running_) return false;
  reading_ = true;
  addr_ = addr;
  count_ = count;
  received_.clear();
  begin();
  return true;
}

void I2cRemoteMaster::set_running(bool on) {
  // Without this check a repeated call would count the same master twice in foreign_masters, or
  // take it off twice.
  if (on == running_) return;
  if (on) bus_.settle(Reach::Watched);  // the controller's byte under way shows every edge now
  running_ = on;
  bus_.foreign_masters += on ? 1 : -1;
}

void I2cRemoteMaster::begin() {
  set_running(true);
  index_ = 0;
  address_ack_ = false;
  wait_for_bus();
}

void I2cRemoteMaster::wait_for_bus() {
  if (bus_.in_transaction()) {
    retry_ = clock_.schedule(clock_.now() + kBitTime, [this] { wait_for_bus(); });
    return;
  }
  wire_.start({});
  // Address 0x50 goes out as 0xA1 for a read and as 0xA0 for a write.
  auto byte = static_cast<uint8_t>(addr_ << 1 | (reading_ ? kReadBit : 0));
  wire_.send(byte, {[](void* r, bool ack, bool lost) {
                      static_cast<I2cRemoteMaster*>(r)->on_address_sent(ack, lost);
                    },
                    this});
}

void I2cRemoteMaster::on_address_sent(bool ack, bool lost) {
  // No stop here: the wire master has let go of the lines, and the bus now belongs to the winner.
  if (lost) {
    set_running(false);
    return;
  }
  address_ack_ = ack;
  if (!ack) {
    finish();
    return;
  }
  next_byte();
}

void I2cRemoteMaster::next_byte() {
  // A count of 0 gets here straight after the address, so the exchange is just start, address and
  // stop.
  if (index_ == count_) {
    finish();
    return;
  }
  if (reading_) {
    // With a count of 3, indexes 0 and 1 are acknowledged and index 2 gets the NAK.
    bool last = index_ + 1 == count_;
    wire_.receive(!last, {[](void* r, uint8_t value) {
                            static_cast<I2cRemoteMaster*>(r)->on_byte_received(value);
                          },
                          this});
    return;
  }
  wire_.send(data_[index_], {[](void* r, bool ack, bool lost) {
                               static_cast<I2cRemoteMaster*>(r)->on_byte_sent(ack, lost);
                             },
                             this});
}

void I2cRemoteMaster::on_byte_received(uint8_t value) {
  received_.push_back(value);
  ++index_;
  next_byte();
}

void I2cRemoteMaster::on_byte_sent(bool ack, bool lost) {
  if (lost) {
    set_running(false);
    return;
  }
  if (!ack) {
    finish();
    return;
  }
  // Counted after the NAK check, so a refused byte is not included.
  ++acknowledged_;
  ++index_;
  next_byte();
}

void I2cRemoteMaster::finish() {
  // The exchange counts as running until the stop is on the wires, so done() does not turn true
  // while the bus is still held.
  wire_.stop({[](void* r) { static_cast<I2cRemoteMaster*>(r)->set_running(false); }, this});
}

}  // namespace tarnix::sim
