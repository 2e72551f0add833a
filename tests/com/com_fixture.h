// SPDX-License-Identifier: MIT
// A fresh simulated board per test with every serial port closed afterwards, and the
// helpers the serial tests share.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "board_fixture.h"
#include "com.h"
#include "com_state.h"
#include "simboard.h"
#include "simcom.h"
#include "simthread.h"

namespace tarnix::test {

inline constexpr uint64_t kUs = 1000;
inline constexpr uint64_t kMs = 1000 * kUs;
inline constexpr uint64_t kSecond = 1000 * kMs;
// Virtual nanoseconds of one 8N1 frame at a rate (10 bits).
inline constexpr uint64_t frame_ns(uint64_t baud) {
  return 10 * kSecond / baud;
}

// South-bridge configuration register of each port, as the board's hardware description
// gives them (COM1's is a byte, the others are doublewords).
inline constexpr uint32_t kSouthBridge = 0x80003800u;
inline constexpr uint8_t kConfigRegister[4] = {0x53, 0xA0, 0xA4, 0xA8};
inline constexpr uint32_t kTurboBit[4] = {0x40, 0x400000, 0x400000, 0x400000};
inline constexpr uint32_t kFifo32Bit[4] = {0x10, 0x200000, 0x200000, 0x200000};
inline constexpr uint32_t kEnableBit[4] = {0x80, 0x800000, 0x800000, 0x800000};

inline uint32_t config_of(int port) {
  return simpci_Peek(kSouthBridge + kConfigRegister[port], port == 0 ? 1 : 4);
}
inline void set_config(int port, uint32_t value) {
  simpci_Poke(kSouthBridge + kConfigRegister[port], port == 0 ? 1 : 4, value);
}

class ComTest : public BoardTest {
 protected:
  void TearDown() override {
    for (int port = 0; port < 4; ++port) com_Close(port);
    BoardTest::TearDown();
  }
  // A board version together with the processor it carries.
  static void board_version(int version) {
    bool v3 = version == 50 || version == 101 || version == 110;
    ASSERT_TRUE(simboard_SetCpuModel(v3 ? 23 : 21));
    ASSERT_TRUE(tarnix_SetVTVer(version));
  }
  static std::vector<uint8_t> sent(int port) {
    std::vector<uint8_t> out;
    for (size_t i = 0; i < simcom_TxCount(port); ++i)
      out.push_back(static_cast<uint8_t>(simcom_TxGet(port, i)));
    return out;
  }
  static void feed(int port, const std::vector<uint8_t>& bytes, uint64_t delay = 0,
                   uint64_t gap = 0) {
    ASSERT_TRUE(simcom_FeedLater(port, bytes.data(), bytes.size(), delay, gap));
  }
  static std::string error() { return tarnix_GetErrMsg(); }
};

// Packets of the servo protocol, built here from its description.
inline uint8_t servo_checksum(const std::vector<uint8_t>& from_id) {
  unsigned sum = 0;
  for (uint8_t b : from_id) sum += b;
  return static_cast<uint8_t>(~sum & 0xFF);
}
inline std::vector<uint8_t> servo_packet(uint8_t id, uint8_t op, std::vector<uint8_t> params) {
  std::vector<uint8_t> body{id, static_cast<uint8_t>(params.size() + 2), op};
  for (uint8_t b : params) body.push_back(b);
  std::vector<uint8_t> p{0xFF, 0xFF};
  for (uint8_t b : body) p.push_back(b);
  p.push_back(servo_checksum(body));
  return p;
}
inline std::vector<uint8_t> servo_ping(uint8_t id) {
  return servo_packet(id, 0x01, {});
}
inline std::vector<uint8_t> servo_read(uint8_t id, uint8_t addr, uint8_t n) {
  return servo_packet(id, 0x02, {addr, n});
}
// A status packet: error byte in place of the instruction.
inline std::vector<uint8_t> servo_status(uint8_t id, uint8_t err, std::vector<uint8_t> params) {
  return servo_packet(id, err, std::move(params));
}

}  // namespace tarnix::test
