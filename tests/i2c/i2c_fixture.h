// SPDX-License-Identifier: MIT
// A fresh simulated board per test with the I2C library closed again afterwards, plus
// small readers for the port log and the bus transaction log.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "board_fixture.h"
#include "board_regs.h"
#include "i2c.h"
#include "i2c_log.h"
#include "i2c_state.h"
#include "port_bus.h"
#include "sim_regs.h"
#include "simi2c.h"

namespace tarnix::test {

inline constexpr uint16_t kModule0Base = 0xFB00;

inline std::string err_msg() {
  return tarnix_GetErrMsg();
}

// A module's eight registers as plain bytes, put over the simulated controller where a
// test wants a flag combination that a bus scene rarely produces. Status flags 2-7 clear
// when written with 1; the reset bit completes at once; everything else keeps what was
// written. Every access is logged by register offset.
inline constexpr unsigned kRegControl = 0;
inline constexpr unsigned kRegStatus = 1;
inline constexpr unsigned kRegMasterAddr = 3;
inline constexpr unsigned kRegData = 4;
inline constexpr unsigned kRegExtControl = 7;
inline constexpr unsigned kModuleRegisters = 8;

struct RegAccess {
  bool write;
  unsigned offset;
  uint8_t value;
  bool operator==(const RegAccess&) const = default;
};

class ScriptedModule : public sim::BytePortDevice {
 public:
  uint8_t regs[kModuleRegisters] = {};
  std::vector<RegAccess> log;

  void map(uint16_t base) {
    base_ = base;
    sim::board().ports.map(base, kModuleRegisters, this);
  }
  void unmap() { sim::board().ports.unmap(this); }

  std::vector<uint8_t> writes_to(unsigned offset) const {
    std::vector<uint8_t> out;
    for (const RegAccess& a : log)
      if (a.write && a.offset == offset) out.push_back(a.value);
    return out;
  }

 protected:
  uint8_t read8(uint16_t port) override {
    unsigned off = static_cast<unsigned>(port - base_);
    log.push_back({false, off, regs[off]});
    return regs[off];
  }
  void write8(uint16_t port, uint8_t value) override {
    constexpr uint8_t kClearableFlags = 0xFC;
    constexpr uint8_t kResetBit = 0x80;
    unsigned off = static_cast<unsigned>(port - base_);
    log.push_back({true, off, value});
    if (off == kRegStatus)
      regs[off] = static_cast<uint8_t>(regs[off] & ~(value & kClearableFlags));
    else if (off == kRegExtControl)
      regs[off] = static_cast<uint8_t>(value & ~kResetBit);
    else
      regs[off] = value;
  }

 private:
  uint16_t base_ = 0;
};

class I2cTest : public BoardTest {
 protected:
  void TearDown() override {
    i2c_Close();
    BoardTest::TearDown();
  }
};

// Opens module 0 in hardware or software mode, as a test parameter chooses.
enum class Mode { Hardware, Software };
inline const char* mode_name(Mode m) {
  return m == Mode::Hardware ? "Hardware" : "Software";
}

struct ModeName {
  std::string operator()(const ::testing::TestParamInfo<Mode>& p) const {
    return mode_name(p.param);
  }
};

inline bool open_module0(Mode m) {
  return m == Mode::Hardware ? i2c_Init(I2C_SPEED_FAST, 400000) : i2c_InitSW(1, 2);
}

}  // namespace tarnix::test
