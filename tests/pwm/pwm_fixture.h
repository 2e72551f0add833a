// SPDX-License-Identifier: MIT
// A fresh simulated board per test with the PWM service (and the servo library that
// holds it) closed again afterwards; the controller's registers as the hardware
// description gives them; and readers for the port accesses a call made.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "board_fixture.h"
#include "pwm.h"
#include "pwm_state.h"
#include "pwmdx.h"
#include "pwmdx_state.h"
#include "rcservo.h"
#include "sim_regs.h"
#include "simboard.h"

namespace tarnix::test {

// South-bridge registers of the controller.
inline constexpr uint8_t kSbGpio4Function = 0xC0;  // bit 1: port 4 carries channels 24..31
inline constexpr uint32_t kGpio4PwmBit = 0x2;
inline constexpr uint8_t kSbPinEnable = 0xC8;
inline constexpr uint8_t kSbSetting = 0xD0;
inline constexpr uint32_t kSettingDecode = 1u << 23;
inline constexpr uint32_t kSetting50MHz = 1u << 24;

// The channel block at its power-on base.
inline constexpr uint16_t kBase = 0xFE00;
inline constexpr uint16_t kRegInt = 0x00, kRegFlag = 0x04, kRegSync = 0x08;
inline constexpr uint16_t reg_low(int n) {
  return static_cast<uint16_t>(kBase + 0x0C + 12 * n);
}
inline constexpr uint16_t reg_high(int n) {
  return static_cast<uint16_t>(kBase + 0x10 + 12 * n);
}
inline constexpr uint16_t reg_ctrl(int n) {
  return static_cast<uint16_t>(kBase + 0x14 + 12 * n);
}
inline constexpr uint32_t kCtrlEnable = 1u << 31;
inline constexpr uint32_t kCtrlContinuous = 1u << 30;
inline constexpr uint32_t kCtrlCountMask = 0x0FFFFFFF;
inline constexpr uint16_t kBlockSpan = 0x18C;

// Configuration mechanism #1 ports: a south-bridge access shows there.
inline constexpr uint16_t kConfigAddress = 0xCF8;
inline constexpr uint32_t sb_address(uint8_t reg) {
  return kSouthBridge | reg;
}

inline uint32_t peek32(uint16_t port) {
  return simport_Peek(port, 4);
}
inline void poke32(uint16_t port, uint32_t v) {
  simport_Poke(port, 4, v);
}

inline std::vector<SIM_PortAccess> writes_to(const std::vector<SIM_PortAccess>& log,
                                             uint16_t port) {
  std::vector<SIM_PortAccess> out;
  for (const SIM_PortAccess& a : log)
    if (a.write && a.port == port) out.push_back(a);
  return out;
}

// Whether the program selected a south-bridge register for a configuration cycle.
inline bool selects_sb(const std::vector<SIM_PortAccess>& log, uint8_t reg) {
  for (const SIM_PortAccess& a : log)
    if (a.write && a.port == kConfigAddress && a.value == sb_address(reg)) return true;
  return false;
}

// Any access to the channel block or to the configuration ports.
inline bool touches_pwm(const std::vector<SIM_PortAccess>& log) {
  for (const SIM_PortAccess& a : log) {
    if (a.port >= kBase && a.port < kBase + kBlockSpan) return true;
    if (a.port >= kConfigAddress && a.port < kConfigAddress + 8) return true;
  }
  return false;
}

class PwmFixture : public BoardTest {
 protected:
  void SetUp() override {
    BoardTest::SetUp();
    // Module state survives a board reset; start from the state at load.
    tarnix::pwm::reset_state();
    tarnix::pwmdx::reset_state();
  }
  void TearDown() override {
    rcservo_Close();
    pwm_Close();
    BoardTest::TearDown();
  }
};

inline std::string err_msg() {
  return tarnix_GetErrMsg();
}

}  // namespace tarnix::test
