// SPDX-License-Identifier: MIT
// The register layer: module bases from the south bridge, interrupt routing, the clock
// registers with their divisor check, the V1 processor's missing filter and HSM
// switches, the reset time-out and the one-value writes of the flag clears.
#include <cstdio>

#include "files.h"
#include "i2c_fixture.h"

namespace tarnix::test {
namespace {

// Calls the register functions directly, without opening the library, and compares the exact port
// writes they cause. Most tests record a call with accesses_during, keep the writes with writes_of
// and narrow them to the two modules with module_writes; others look at the south bridge register
// or at simulated time. The fixture sets the base address first, because the expected port numbers
// are built on it. Tests that depend on the processor choose its model before the call.
class I2cRegisters : public I2cTest {
 protected:
  void SetUp() override {
    I2cTest::SetUp();
    // Nothing here calls i2c_Init, so this is what gives the register functions their base.
    ASSERT_EQ(i2c_SetDefaultBaseAddress(), kModule0Base);
  }
};

// Writes to the two modules' register blocks, as (port, value) pairs.
std::vector<std::pair<uint16_t, uint32_t>> module_writes(const std::vector<SIM_PortAccess>& log,
                                                         uint16_t base) {
  std::vector<std::pair<uint16_t, uint32_t>> out;
  // The filter looks at the port alone, so the log must already be reduced to writes. Sixteen
  // ports cover both modules, 0xFB00 to 0xFB0F for the default base, and leave out the south
  // bridge accesses.
  for (const auto& a : log)
    if (a.port >= base && a.port < base + 16) out.emplace_back(a.port, a.value);
  return out;
}

TEST_F(I2cRegisters, ModulesAnswerEightPortsApartFromTheFirmwareBase) {
  auto log = writes_of(accesses_during([] {
    i2c_WriteDataREG(0, 0x11);
    i2c_WriteDataREG(1, 0x22);
  }));
  EXPECT_EQ(module_writes(log, kModule0Base),
            (std::vector<std::pair<uint16_t, uint32_t>>{{0xFB04, 0x11}, {0xFB0C, 0x22}}));
  // Outside a transaction neither byte goes out, and the board says so for each.
  EXPECT_EQ(simboard_GuestErrorCount(), 2u);
  // Both errors were provoked on purpose and have been counted, so they are removed from the
  // board's record.
  simboard_GuestErrorsClear();
}

TEST_F(I2cRegisters, AnyNonZeroDirectionIsARead) {
  // The values 2 and 0x80 have bit 0 clear, so using the argument's low bit would turn them into
  // writes. All four must give 0x28 shifted left with bit 0 set, 0x51, at module 1's address
  // register, 0xFB00 + 8 + 3.
  for (uint8_t rwbit : {uint8_t{1}, uint8_t{2}, uint8_t{0x80}, uint8_t{0xFF}}) {
    auto log = writes_of(accesses_during([rwbit] { i2cmaster_WriteAddrREG(1, 0x28, rwbit); }));
    EXPECT_EQ(module_writes(log, kModule0Base),
              (std::vector<std::pair<uint16_t, uint32_t>>{{0xFB0B, 0x51}}))
        << "rwbit " << int{rwbit};
  }
}

TEST_F(I2cRegisters, SetBaseAddressMasksTheRegisterButKeepsTheExactBase) {
  sb_poke(kSbI2cConfig, 0x3A5F0000u);
  // The base is deliberately unaligned. The register keeps 0xE120, but the library goes on using
  // 0xE123, so the data registers are at 0xE123 + 4 = 0xE127 and 0xE123 + 12 = 0xE12F. Reading the
  // base back from the register at the end gives the masked value.
  i2c_SetBaseAddress(0xE123);
  EXPECT_EQ(sb_peek(kSbI2cConfig), 0xBA5FE120u);  // bits 16-30 kept, bit 31 set, low bits clear
  auto log = writes_of(accesses_during([] {
    i2c_WriteDataREG(0, 0x33);
    i2c_WriteDataREG(1, 0x44);
  }));
  EXPECT_EQ(module_writes(log, 0xE123),
            (std::vector<std::pair<uint16_t, uint32_t>>{{0xE127, 0x33}, {0xE12F, 0x44}}));
  EXPECT_EQ(i2c_SetDefaultBaseAddress(), 0xE120u);
}

TEST_F(I2cRegisters, SetIrqReplacesOnlyTheTwoRoutingFields) {
  // Both routing fields start as all ones, so the call must clear bits as well as set them. The 5
  // lands in bits 16-19 and the low four bits of 0x1A, which are 0xA, in bits 20-23; everything
  // around them stays.
  sb_poke(kSbI2cConfig, 0xC3FFFB00u);
  i2c_SetIRQ(5, 0x1A);
  EXPECT_EQ(sb_peek(kSbI2cConfig), 0xC3A5FB00u);
}

// One call of i2c_SetCLKREG and its expected outcome. The two written values are not looked at
// when warns is set.
struct ClockCase {
  int cpu;
  int fast;
  uint8_t div1;
  uint8_t div2m1;
  bool warns;
  uint32_t divisor_written;
  uint32_t control_written;
};
// Named by its fields in test output: gtest would print the padding bytes otherwise.
void PrintTo(const ClockCase& c, std::ostream* os) {
  *os << "cpu " << c.cpu << " fast " << c.fast << " div1 " << int{c.div1};
}

class I2cClockRegisters : public I2cRegisters, public ::testing::WithParamInterface<ClockCase> {};

TEST_P(I2cClockRegisters, WritesDivisorThenControlOrOnlyWarns) {
  const ClockCase& c = GetParam();
  ASSERT_TRUE(simboard_SetCpuModel(c.cpu));
  std::string path = temp_path("i2c_clk_warning.txt");
  // The warning is only visible as text in a log file, so the file is opened before the call and
  // closed before it is read.
  ASSERT_TRUE(err_SetLogFile(path.c_str()));
  auto log = writes_of(accesses_during([&] { i2c_SetCLKREG(0, c.fast, c.div1, c.div2m1); }));
  err_CloseLogFile();
  auto writes = module_writes(log, kModule0Base);
  if (c.warns) {
    // A refused divisor must leave both registers alone, not just the one it belongs to.
    EXPECT_TRUE(writes.empty());
    EXPECT_EQ(read_file(path), "WARNING: i2c_SetCLKREG() receives wrong clk divisors!\n");
  } else {
    // The vectors are compared in order, so the divisor register has to be written before the
    // control register.
    EXPECT_EQ(writes, (std::vector<std::pair<uint16_t, uint32_t>>{{0xFB05, c.divisor_written},
                                                                  {0xFB06, c.control_written}}));
    EXPECT_EQ(read_file(path), "");
  }
  std::remove(path.c_str());
}

// The first two rows sit just outside the limits, 9 for div1 and 128 for div2m1; 10 and 127 are
// accepted. On model 21 the written divisor is 2 less than the argument (10 gives 8, 255 gives
// 253), on model 23 it is unchanged. Bit 7 of the control value is set for fast 1, so 127 becomes
// 0xFF, but not for fast 2.
INSTANTIATE_TEST_SUITE_P(Cases, I2cClockRegisters,
                         ::testing::Values(ClockCase{21, 1, 9, 0, true, 0, 0},
                                           ClockCase{21, 0, 10, 128, true, 0, 0},
                                           ClockCase{21, 1, 10, 127, false, 8, 0xFF},
                                           ClockCase{23, 1, 10, 127, false, 10, 0xFF},
                                           ClockCase{23, 2, 165, 1, false, 165, 0x01},
                                           ClockCase{21, 0, 255, 0, false, 253, 0x00}));

TEST_F(I2cRegisters, FilterAndHsmSwitchesAreAbsentOnTheV1Processor) {
  auto log = writes_of(accesses_during([] {
    i2c_DisableNoiseFilter(0);
    i2c_EnableNoiseFilter(0);
    i2c_DisableStandardHSM(0);
    i2c_EnableStandardHSM(0);
  }));
  // No write at all may reach the module, not even one that puts the old value back.
  EXPECT_TRUE(module_writes(log, kModule0Base).empty());
}

TEST_F(I2cRegisters, FilterAndHsmSwitchesChangeOnlyTheirBitElsewhere) {
  ASSERT_TRUE(simboard_SetCpuModel(23));
  std::vector<uint32_t> ext;
  auto log = writes_of(accesses_during([] {
    i2c_DisableNoiseFilter(0);
    i2c_DisableStandardHSM(0);
    i2c_EnableNoiseFilter(0);
    i2c_EnableStandardHSM(0);
  }));
  for (const auto& [port, value] : module_writes(log, kModule0Base)) {
    EXPECT_EQ(port, 0xFB07);
    ext.push_back(value);
  }
  // A set bit means disabled: 0x20 for the filter, 0x10 for HSM. Starting from 0, the four calls
  // give 0x20, then 0x30, then 0x10 once the filter is enabled again, then 0x00.
  EXPECT_EQ(ext, (std::vector<uint32_t>{0x20, 0x30, 0x10, 0x00}));
}

TEST_F(I2cRegisters, OneValueWritesOfTheAddressAndFlagRegisters) {
  struct Case {
    void (*call)();
    uint16_t port;
    uint32_t value;
  };
  // Status flags clear when written with 1, so each clear must write its own bit and nothing else;
  // writing back a value read from the register would also clear other flags that were set. The
  // last two rows show addresses shifted left by one: 0x70 with the read bit is 0xE1, 0x41 is
  // 0x82.
  const Case cases[] = {
      {[] { i2cmaster_ClearARLoss(0); }, 0xFB01, 0x08},
      {[] { i2cmaster_ClearAckErr(0); }, 0xFB01, 0x10},
      {[] { i2c_ClearTXDone(0); }, 0xFB01, 0x20},
      {[] { i2c_ClearRXRdy(0); }, 0xFB01, 0x40},
      {[] { i2cslave_ClearSlaveWREQ(1); }, 0xFB09, 0x80},
      {[] { i2c_ClearSTAT(0, 0xFC); }, 0xFB01, 0xFC},
      {[] { i2cmaster_WriteAddrREG(0, 0x70, 1); }, 0xFB03, 0xE1},
      {[] { i2cslave_SetAddr(0, 0x41); }, 0xFB02, 0x82},
  };
  for (const Case& c : cases) {
    auto writes = module_writes(writes_of(accesses_during(c.call)), kModule0Base);
    EXPECT_EQ(writes, (std::vector<std::pair<uint16_t, uint32_t>>{{c.port, c.value}}))
        << "port " << c.port;
  }
}

TEST_F(I2cRegisters, ResetThatNeverCompletesFailsAfterHalfASecondWithoutSettling) {
  ASSERT_TRUE(simi2c_SetFault(0, SIMI2C_FAULT_RESET_STUCK));
  uint64_t t0 = simtime_Now();
  EXPECT_FALSE(i2c_Reset(0));
  uint64_t elapsed_ms = (simtime_Now() - t0) / 1000000;
  EXPECT_EQ(tarnix_GetErrCode(), 620);
  EXPECT_EQ(err_msg(), "fail to reset I2C module 0");
  EXPECT_GE(elapsed_ms, 500u);
  // The upper limit is what proves the point: 500 ms of waiting plus the settling delay would come
  // to 520.
  EXPECT_LT(elapsed_ms, 520u);  // the 20 ms settling delay is skipped
}

TEST_F(I2cRegisters, ResetThatCompletesSettlesForTwentyMilliseconds) {
  uint64_t t0 = simtime_Now();
  EXPECT_TRUE(i2c_Reset(0));
  // delay_ms counts whole ticks of the millisecond clock, so 20 ms may end a little short.
  EXPECT_GE((simtime_Now() - t0) / 1000000, 19u);
  // The reset bit, 0x80 of the register at offset 7, must have gone back to 0 by the time the call
  // reports success.
  EXPECT_EQ(simport_Peek(0xFB07, 1) & 0x80, 0u);
}

}  // namespace
}  // namespace tarnix::test
