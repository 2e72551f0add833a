// SPDX-License-Identifier: MIT
// The board writes down what the hardware would drop: each provocation below leaves one
// report naming what went wrong, and the fixture (which fails any test that leaves a
// report behind) is satisfied only because each case clears it.
#include <cstring>
#include <functional>
#include <string>

#include "board_fixture.h"

namespace tarnix::test {
namespace {

constexpr uint16_t kAddress = 0xCF8;
constexpr uint16_t kData = 0xCFC;
constexpr uint32_t kNorthId = 0x80000000u;  // bus 0, device 0, register 0: identification
constexpr uint16_t kPwmBase = 0xFE00;       // where the firmware leaves the PWM block
constexpr uint16_t kI2c0Base = 0xFB00;      // the I2C controller's first module
constexpr uint16_t kSpiBase = 0xFC00;       // the SPI controller at power-on

struct Provocation {
  const char* name;
  std::function<void()> act;
  const char* report;  // a part of the text the board writes down
};
// Named in test output: gtest would print the object's bytes, padding included, otherwise.
void PrintTo(const Provocation& c, std::ostream* os) {
  *os << c.name;
}

const Provocation kProvocations[] = {
    {"DataReadWithTheEnableBitClear",
     [] {
       io_outpdw(kAddress, 0x00000000u);
       io_inpdw(kData);
     },
     "data read with the enable bit clear"},
    {"DataWriteWithTheEnableBitClear",
     [] {
       io_outpdw(kAddress, 0x00000040u);
       io_outpdw(kData, 1);
     },
     "data write with the enable bit clear"},
    {"NarrowAccessToTheAddressRegister", [] { io_outpb(kAddress, 0x80); },
     "narrow access to the address register"},
    {"WriteToTheReadOnlyIdentification",
     [] {
       io_outpdw(kAddress, kNorthId);
       io_outpdw(kData, 0x12345678u);
     },
     "read-only bits"},
    {"NarrowPwmRegisterRead", [] { io_inpb(kPwmBase + 1); }, "pwm: 1-byte read"},
    {"I2cDataOutsideATransaction", [] { io_outpb(kI2c0Base + 4, 0x5A); },
     "i2c0: data byte 0x5a written outside a transaction"},
    {"SpiReadWhereNoRegisterIs", [] { io_inpb(kSpiBase + 2); },
     "spi: read at offset 0x2, where the controller has no register"},
    {"SpiWriteWhereNoRegisterIs", [] { io_outpb(kSpiBase + 14, 0x01); },
     "spi: write of 0x01 at offset 0xe"},
};

class GuestErrors : public BoardTest, public ::testing::WithParamInterface<Provocation> {};

TEST_P(GuestErrors, TheHardwareWouldDropItAndTheBoardSaysWhat) {
  const Provocation& p = GetParam();
  ASSERT_EQ(simboard_GuestErrorCount(), 0u);
  p.act();
  ASSERT_EQ(simboard_GuestErrorCount(), 1u);
  EXPECT_NE(std::strstr(simboard_GuestError(0), p.report), nullptr) << simboard_GuestError(0);
  simboard_GuestErrorsClear();
  EXPECT_EQ(simboard_GuestErrorCount(), 0u);
}

INSTANTIATE_TEST_SUITE_P(Cases, GuestErrors, ::testing::ValuesIn(kProvocations),
                         [](const auto& c) { return std::string(c.param.name); });

TEST_F(BoardTest, WhatTheHardwareTakesLeavesNoReport) {
  io_outpdw(kAddress, kNorthId);
  uint32_t id = io_inpdw(kData);
  io_outpdw(kData, id);  // writing back what is there changes no read-only bit
  io_inpdw(kPwmBase);
  EXPECT_EQ(simboard_GuestErrorCount(), 0u);
}

}  // namespace
}  // namespace tarnix::test
