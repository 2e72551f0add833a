// SPDX-License-Identifier: MIT
// Raw register access to the simulated PWM controller, and a recorder of a wire's edges,
// for the PWM controller and servo model tests.
#pragma once

#include <cstdint>
#include <utility>
#include <vector>

#include "board.h"
#include "board_fixture.h"
#include "pwm_controller.h"

namespace tarnix::test {

// The controller's registers, as the hardware description gives them.
inline constexpr uint16_t kPwmPowerOnBase = 0xFE00;
inline constexpr uint16_t kPwmInt = 0x00, kPwmFlags = 0x04, kPwmSync = 0x08;
inline constexpr uint16_t pwm_low(unsigned n) {
  return static_cast<uint16_t>(0x0C + 12 * n);
}
inline constexpr uint16_t pwm_high(unsigned n) {
  return static_cast<uint16_t>(0x10 + 12 * n);
}
inline constexpr uint16_t pwm_ctrl(unsigned n) {
  return static_cast<uint16_t>(0x14 + 12 * n);
}
inline constexpr uint32_t kPwmEnable = 1u << 31, kPwmContinuous = 1u << 30, kPwmWaveform = 1u << 29;
inline constexpr uint8_t kSbFunction = 0xC0, kSbPinEnable = 0xC8, kSbSetting = 0xD0;
inline constexpr uint32_t kSetting50MHz = 1u << 24, kSettingDecode = 1u << 23;

// Every level change of a wire from the moment it is made, with its virtual time.
class EdgeLog {
 public:
  explicit EdgeLog(sim::Wire& w) : wire_(w) {
    token_ = w.subscribe(
        [this](const sim::Wire&, bool level) { edges.emplace_back(wire_.clock().now(), level); });
  }
  ~EdgeLog() { wire_.unsubscribe(token_); }
  EdgeLog(const EdgeLog&) = delete;
  EdgeLog& operator=(const EdgeLog&) = delete;

  std::vector<std::pair<uint64_t, bool>> edges;

 private:
  sim::Wire& wire_;
  int token_;
};

class PwmTest : public BoardTest {
 protected:
  sim::PwmController& pwm() { return *board().find<sim::PwmController>(); }
  uint32_t in(uint16_t reg) { return board().ports.read(static_cast<uint16_t>(base_ + reg), 4); }
  void out(uint16_t reg, uint32_t v) {
    board().ports.write(static_cast<uint16_t>(base_ + reg), 4, v);
  }
  // A south-bridge register through configuration mechanism #1, as the library writes it.
  void sb_write(uint8_t reg, uint32_t v) {
    board().ports.write(0xCF8, 4, 0x80003800u | reg);
    board().ports.write(0xCFC, 4, v);
  }
  uint32_t sb_read(uint8_t reg) { return board().south.read32(reg); }
  // Channel n with high and low times in ticks, then the control word; returns the time
  // the control write took effect.
  uint64_t start(unsigned n, uint32_t high, uint32_t low, uint32_t control) {
    out(pwm_high(n), high);
    out(pwm_low(n), low);
    out(pwm_ctrl(n), control);
    return board().clock.now();
  }
  void advance_to(uint64_t t) { board().clock.advance_to(t); }
  uint16_t base_ = kPwmPowerOnBase;
};

}  // namespace tarnix::test
