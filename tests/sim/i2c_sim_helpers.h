// SPDX-License-Identifier: MIT
// Raw register access to the simulated I2C controllers and a little master driver made
// of it, for the simulator's own tests (no library code in between).
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "board_fixture.h"
#include "i2c_log.h"
#include "simboard.h"
#include "simi2c.h"

namespace tarnix::test {

// Register offsets and bits, as the hardware manual names them.
namespace i2creg {
constexpr uint16_t kControl = 0, kStatus = 1, kSlaveAddress = 2, kMasterAddress = 3, kData = 4,
                   kDivisor = 5, kClockControl = 6, kExtended = 7;
constexpr uint8_t kNakSelect = 0x01, kStop = 0x02;
constexpr uint8_t kMaster = 0x01, kBusy = 0x02, kSlaveEnd = 0x04, kArbLost = 0x08, kAckErr = 0x10,
                  kTxDone = 0x20, kRxReady = 0x40, kSlaveWreq = 0x80, kClearable = 0xFC;
constexpr uint8_t kReset = 0x80;
constexpr uint16_t kDefaultBase = 0xFB00;
constexpr uint32_t kSouthBridge = 0x80003800;  // bus 0, device 7, function 0
constexpr uint8_t kBaseRegister = 0xD4, kPinRegister = 0xCC;
constexpr uint16_t kGpio3Data = 0x7B, kGpio3Dir = 0x9B;
}  // namespace i2creg

class I2cSimTest : public BoardTest {
 protected:
  // The pins start as GPIO pins; like the library's opening, hand both pairs to their
  // modules.
  void SetUp() override {
    BoardTest::SetUp();
    uint32_t pins = simpci_Peek(i2creg::kSouthBridge | i2creg::kPinRegister, 1);
    simpci_Poke(i2creg::kSouthBridge | i2creg::kPinRegister, 1, pins | 0x06u);
  }
  uint16_t base(int m) const { return static_cast<uint16_t>(base0_ + 8 * m); }
  uint8_t rd(int m, uint16_t off) {
    return static_cast<uint8_t>(board().ports.read(base(m) + off, 1));
  }
  void wr(int m, uint16_t off, uint8_t v) {
    board().ports.write(static_cast<uint16_t>(base(m) + off), 1, v);
  }
  uint64_t now() { return simtime_Now(); }

  // Divisors for 33 MHz / (d1 x d2); the first processor variant takes d1 - 2.
  void set_divisors(int m, unsigned d1, unsigned d2) {
    unsigned reg = simboard_GetCpuModel() == 21 ? d1 - 2 : d1;
    wr(m, i2creg::kDivisor, static_cast<uint8_t>(reg));
    wr(m, i2creg::kClockControl, static_cast<uint8_t>(d2 - 1));
  }

  // Polls the status register until all of `bits` are set, for at most `limit` ns.
  bool wait_status(int m, uint8_t bits, uint64_t limit = 10'000'000) {
    uint64_t end = now() + limit;
    while (now() < end)
      if ((rd(m, i2creg::kStatus) & bits) == bits) return true;
    return false;
  }
  bool wait_stop_sent(int m, uint64_t limit = 10'000'000) {
    uint64_t end = now() + limit;
    while (now() < end)
      if ((rd(m, i2creg::kControl) & i2creg::kStop) == 0) return true;
    return false;
  }
  // Waits for transmit done, clears the flags; the status seen, 0 on a time-out.
  uint8_t finish_tx(int m) {
    if (!wait_status(m, i2creg::kTxDone)) return 0;
    uint8_t s = rd(m, i2creg::kStatus);
    wr(m, i2creg::kStatus, i2creg::kTxDone | i2creg::kArbLost | i2creg::kAckErr);
    return s;
  }
  bool address(int m, uint8_t addr, bool read) {
    wr(m, i2creg::kMasterAddress, static_cast<uint8_t>(addr << 1 | (read ? 1 : 0)));
    uint8_t s = finish_tx(m);
    return (s & i2creg::kTxDone) && !(s & (i2creg::kAckErr | i2creg::kArbLost));
  }
  bool send(int m, uint8_t v) {
    wr(m, i2creg::kData, v);
    uint8_t s = finish_tx(m);
    return (s & i2creg::kTxDone) && !(s & (i2creg::kAckErr | i2creg::kArbLost));
  }
  void request_stop(int m) {
    wr(m, i2creg::kControl, static_cast<uint8_t>(rd(m, i2creg::kControl) | i2creg::kStop));
  }
  bool write_bytes(int m, uint8_t addr, const std::vector<uint8_t>& bytes) {
    if (!address(m, addr, false)) return false;
    for (uint8_t b : bytes)
      if (!send(m, b)) return false;
    request_stop(m);
    return wait_stop_sent(m);
  }
  // The controller's receive protocol: a data read starts the next byte; the stop is
  // requested before the second-last byte is taken, so the last one gets NAK.
  bool read_bytes(int m, uint8_t addr, size_t n, std::vector<uint8_t>& out) {
    out.clear();
    if (!address(m, addr, true)) return false;
    if (n == 1) request_stop(m);
    (void)rd(m, i2creg::kData);
    for (size_t i = 0; i < n; ++i) {
      if (!wait_status(m, i2creg::kRxReady)) return false;
      wr(m, i2creg::kStatus, i2creg::kRxReady);
      if (i + 2 == n) request_stop(m);
      out.push_back(rd(m, i2creg::kData));
    }
    return wait_stop_sent(m);
  }

  std::vector<SIM_I2cEvent> log(int bus) {
    std::vector<SIM_I2cEvent> v(simi2c_LogCount(bus));
    for (size_t i = 0; i < v.size(); ++i) simi2c_LogGet(bus, i, &v[i]);
    return v;
  }
  // The log as text: "S A:E0+ D:02+ R A:E1+ D:12- P" (+ ACK, - NAK).
  std::string log_text(int bus) { return bus_log(bus); }

  uint16_t base0_ = i2creg::kDefaultBase;
};

}  // namespace tarnix::test
