// SPDX-License-Identifier: MIT
// A second master on an I2C bus, as another board would be: it addresses a 7-bit
// address (usually the slave address of the module's own controller), writes bytes or
// reads them, and keeps what it read. It runs at 100 kHz in virtual time once started.
//
// Where the model differs from a real master:
// - It waits for a free bus by looking every bit time, and never contends: it does not
//   start while a transaction is open, so it cannot lose arbitration unless two starts
//   fall in the same instant.
// - A byte that is not acknowledged (address or data) ends the exchange with a stop.
// - A read acknowledges every byte but the last, which gets NAK, then a stop.
#pragma once

#include <cstdint>
#include <vector>

#include "board.h"
#include "i2c_bus.h"
#include "i2c_wire_master.h"

namespace tarnix::sim {

class I2cRemoteMaster : public Component {
 public:
  static constexpr Time kBitTime = 10 * kUs;

  I2cRemoteMaster(Board& board, I2cBus& bus);
  ~I2cRemoteMaster() override;

  // False while an exchange is under way.
  bool begin_write(uint8_t addr, std::vector<uint8_t> data);
  bool begin_read(uint8_t addr, size_t count);
  bool done() const { return !running_; }
  const std::vector<uint8_t>& received() const { return received_; }
  // Data bytes of the last write the addressee acknowledged.
  size_t acknowledged() const { return acknowledged_; }
  bool address_acknowledged() const { return address_ack_; }

 private:
  void set_running(bool on);
  void wait_for_bus();
  void begin();
  void on_address_sent(bool ack, bool lost);
  void next_byte();
  void on_byte_received(uint8_t value);
  void on_byte_sent(bool ack, bool lost);
  void finish();

  Clock& clock_;
  I2cBus& bus_;
  I2cWireMaster wire_;
  Clock::EventId retry_ = 0;
  bool running_ = false;
  bool reading_ = false;
  uint8_t addr_ = 0;
  std::vector<uint8_t> data_;
  size_t count_ = 0;
  size_t index_ = 0;
  std::vector<uint8_t> received_;
  size_t acknowledged_ = 0;
  bool address_ack_ = false;
};

}  // namespace tarnix::sim
