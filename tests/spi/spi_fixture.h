// SPDX-License-Identifier: MIT
// Scenes for the SPI bus and the converter on it: a fresh board, the SPI and converter
// state back at power-on, and whatever a test opened closed again afterwards.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "ad79x8.h"
#include "ad79x8_state.h"
#include "board_fixture.h"
#include "board_regs.h"
#include "sim_regs.h"
#include "simboard.h"
#include "simspi.h"
#include "spi.h"
#include "spi_state.h"

namespace tarnix::test {

inline constexpr uint16_t kDefaultBase = 0xFC00;
// Register offsets of the controller, as its data sheet numbers them.
inline constexpr uint16_t kRegOutput = 8;
inline constexpr uint16_t kRegInput = 9;
inline constexpr uint16_t kRegControl = 10;
inline constexpr uint16_t kRegStatus = 11;
inline constexpr uint16_t kRegCs = 12;
inline constexpr uint16_t kRegError = 13;
inline constexpr uint64_t kMsNs = 1000000;

// The frames the converter has received since the log was last cleared.
inline std::vector<SIM_SpiFrame> frames() {
  std::vector<SIM_SpiFrame> out(simspi_LogCount());
  for (size_t n = 0; n < out.size(); ++n) simspi_LogGet(n, &out[n]);
  return out;
}
inline std::vector<uint16_t> frames_in() {
  std::vector<uint16_t> out;
  for (const auto& f : frames()) out.push_back(f.din);
  return out;
}

// The port writes and accesses since the log was last cleared.
inline std::vector<uint8_t> writes_to(uint16_t port) {
  std::vector<uint8_t> out;
  for (const auto& a : port_log())
    if (a.write && a.port == port) out.push_back(static_cast<uint8_t>(a.value));
  return out;
}
inline size_t accesses_to(uint16_t port) {
  size_t n = 0;
  for (const auto& a : port_log())
    if (a.port == port) ++n;
  return n;
}

class SpiTest : public BoardTest {
 protected:
  void SetUp() override {
    BoardTest::SetUp();
    simspi_SetFault(SIMSPI_FAULT_NONE);
    tarnix::spidx::reset_state();
    tarnix::ad79x8::reset_state();
  }
  void TearDown() override {
    simspi_SetFault(SIMSPI_FAULT_NONE);
    ad79x8_Close();
    spi_Close();
    spi_CloseSW();
    simport_LogEnable(false);
    BoardTest::TearDown();
  }
  static uint16_t reg(uint16_t offset) {
    return static_cast<uint16_t>(tarnix::spidx::BaseAddress + offset);
  }
  static void expect_error(int code, const std::string& msg) {
    EXPECT_EQ(tarnix_GetErrCode(), code);
    EXPECT_EQ(std::string(tarnix_GetErrMsg()), msg);
  }
};

}  // namespace tarnix::test
