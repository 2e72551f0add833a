// SPDX-License-Identifier: MIT
// Opening and closing: modules the board permits, the pin hand-over and its undoing, a
// failing reset, the bit-rate search and its speed modes, and the board's reset pin.
#include "i2c_fixture.h"

namespace tarnix::test {
namespace {

using I2cSetup = I2cTest;

// Opens and closes the library on a simulated board, in hardware and software mode, and checks
// what each call leaves in the chip registers, the GPIO latches and the library's own state
// arrays. Registers and faults are set up before the call under test, and values that must survive
// are sampled first and compared afterwards. Refused calls are recognised by their return value
// together with the error code or message. Tests that look at bus traffic clear the log after
// opening, so it holds just the transfer they make.
uint32_t pin_function_bits() {
  // Bit 1 follows module 0 and bit 2 module 1; both stay in the mask so that an unwanted change to
  // module 1's bit shows up too.
  return sb_peek(kSbI2cPinFunction) & 0x06;
}

TEST_F(I2cSetup, HardwareOpeningEnablesModuleZeroOnlyAndRoutesItsInterrupt) {
  uint32_t module1_function = sb_peek(kSbI2cPinFunction) & 0x04;
  // Mask 3 asks for both modules, yet only module 0 comes up, so bit 2 must keep the value sampled
  // before the call.
  ASSERT_TRUE(i2c_Init2(0xFFFF, 3, 5, 9));
  EXPECT_TRUE(i2c_InUse());
  EXPECT_EQ(I2C_action[0], I2C_STATE_IDLE);
  EXPECT_EQ(I2C_action[1], I2C_STATE_OFF);
  EXPECT_EQ((sb_peek(kSbI2cConfig) >> 16) & 0xFF, 0x05u);  // module 1's code forced to 0
  EXPECT_EQ(pin_function_bits(), 0x02u | module1_function);
  EXPECT_EQ(simport_Peek(kModule0Base + 2, 1), 0xFEu);  // own slave address 0x7F

  // Module 1 is off, which is not idle either, so a speed change and a start are both refused on
  // it.
  EXPECT_EQ(i2c_SetSpeed(1, I2C_SPEED_STANDARD, 100000), 0xFFFFFFFFu);
  EXPECT_EQ(tarnix_GetErrCode(), 630);
  EXPECT_EQ(err_msg(), "can only set I2C's speed when it is idle");
  EXPECT_FALSE(i2cmaster_Start(1, 0x50, 0));
  EXPECT_EQ(err_msg(), "can't start a transaction because I2C1 isn't idle");
}

// With the register at zero there is no base to take over. The opening then writes 0xFB00 into the
// low 16 bits and sets bit 31, and module 1's registers follow 8 ports above module 0's.
TEST_F(I2cSetup, UnprogrammedFirmwareBaseFallsBackToFB00) {
  sb_poke(kSbI2cConfig, 0);
  ASSERT_TRUE(i2c_Initialize(0));
  EXPECT_EQ(sb_peek(kSbI2cConfig), 0x8000FB00u);
  EXPECT_EQ(tarnix::i2c::BaseAddress[0], 0xFB00u);
  EXPECT_EQ(tarnix::i2c::BaseAddress[1], 0xFB08u);
}

TEST_F(I2cSetup, CloseGivesBackPinsAndPinFunctionAsOpeningFoundThem) {
  for (Mode m : {Mode::Hardware, Mode::Software}) {
    SCOPED_TRACE(mode_name(m));
    // Both module-0 lines outputs before opening, SCL high and SDA low.
    simport_Poke(kGpio3Dir, 1, 0x30);
    // 0x1A has bit 4 (SCL) set and bit 5 (SDA) clear. Giving the lines different levels lets the
    // check after closing tell a real restore from both lines being driven alike.
    simport_Poke(kGpio3Data, 1, 0x1A);
    sb_poke(kSbI2cPinFunction, sb_peek(kSbI2cPinFunction) & ~0x06u);
    uint32_t sb_before = sb_peek(kSbI2cPinFunction);
    ASSERT_TRUE(open_module0(m));
    EXPECT_EQ(pin_function_bits(), m == Mode::Hardware ? 0x02u : 0x00u);
    if (m == Mode::Software) {
      EXPECT_EQ(board().gpio.direction(3) & 0x30, 0u);  // both lines released
      EXPECT_EQ(I2C_swMode[0], 1);
    }
    // The caller scribbles over the pins while the library is open.
    simport_Poke(kGpio3Dir, 1, 0x00);
    // With direction and data both zeroed, the 0x30 and 0x10 expected below can only come from
    // what the opening saved, not from leftovers.
    simport_Poke(kGpio3Data, 1, 0x00);
    i2c_Close();
    EXPECT_FALSE(i2c_InUse());
    EXPECT_EQ(I2C_action[0], I2C_STATE_OFF);
    EXPECT_EQ(sb_peek(kSbI2cPinFunction), sb_before);
    EXPECT_EQ(board().gpio.direction(3), 0x30u);          // only bits 4-5 restored
    EXPECT_EQ(board().gpio.data_latch(3) & 0x30, 0x10u);  // SCL high, SDA low again
  }
}

// The counterpart of the test above, with bit 1 set beforehand: software mode needs it clear while
// it drives the lines as GPIO, and closing must set it again.
TEST_F(I2cSetup, PinFunctionSetBeforeOpeningIsRestoredSetAfterSoftwareUse) {
  sb_poke(kSbI2cPinFunction, sb_peek(kSbI2cPinFunction) | 0x02u);
  ASSERT_TRUE(i2c_InitSW(1, 5));
  EXPECT_EQ(pin_function_bits() & 0x02u, 0u);
  i2c_CloseSW();
  EXPECT_EQ(pin_function_bits() & 0x02u, 0x02u);
}

TEST_F(I2cSetup, FailingResetClosesTheLibraryAgain) {
  // The fault has to be in place before the opening, which performs the reset. A failure there
  // must also undo the steps already taken, so the I/O section and the pin function are checked as
  // well as the library's state.
  ASSERT_TRUE(simi2c_SetFault(0, SIMI2C_FAULT_RESET_STUCK));
  uint32_t sb_before = sb_peek(kSbI2cPinFunction);
  EXPECT_FALSE(i2c_Initialize(0));
  EXPECT_EQ(tarnix_GetErrCode(), 602);
  EXPECT_EQ(err_msg(), "can't reset the I2C modules");
  EXPECT_FALSE(i2c_InUse());
  EXPECT_FALSE(io_InUse());
  EXPECT_EQ(I2C_action[0], I2C_STATE_OFF);
  EXPECT_EQ(sb_peek(kSbI2cPinFunction), sb_before);
}

TEST_F(I2cSetup, RefusedIoSectionFailsTheOpeningWithItsReason) {
  ASSERT_TRUE(tarnix_SetVTVer(110));  // wants the V3 processor; the board has the V1
  EXPECT_FALSE(i2c_Init(I2C_SPEED_FAST, 400000));
  // Code 800, unlike the 6xx codes of I2C failures elsewhere in these tests, shows that the reason
  // from the lower layer is passed on unchanged.
  EXPECT_EQ(tarnix_GetErrCode(), 800);
  EXPECT_FALSE(i2c_InUse());
}

TEST_F(I2cSetup, ModuleMaskWithoutModuleZeroEnablesNothing) {
  // A mask without bit 0 is no error: the opening succeeds, but module 0 stays off and a later
  // start fails because off is not idle. The software opening further down behaves the same way.
  ASSERT_TRUE(i2c_Init2(0xFFFF, 2, 0, 0));
  EXPECT_EQ(I2C_action[0], I2C_STATE_OFF);
  EXPECT_EQ(I2C_action[1], I2C_STATE_OFF);
  EXPECT_FALSE(i2cmaster_Start(0, 0x50, 0));
  EXPECT_EQ(err_msg(), "can't start a transaction because I2C0 isn't idle");
  i2c_Close();
  ASSERT_TRUE(i2c_InitSW2(2, 1, 0, 1, 0));
  EXPECT_EQ(I2C_action[0], I2C_STATE_OFF);
  EXPECT_EQ(I2C_action[1], I2C_STATE_OFF);
}

// A requested rate, the divisor pair expected for it and the rate returned. The rows fit rate =
// 33000000 / (d1 * d2), rounded down: 165 * 2 = 330 gives 100000.
struct SpeedCase {
  uint32_t bps;
  uint32_t d1;
  uint32_t d2;
  uint32_t rate;
};
// Named by its fields in test output: gtest would print the object's bytes otherwise.
void PrintTo(const SpeedCase& c, std::ostream* os) {
  *os << c.bps << " bit/s";
}

class I2cSpeed : public I2cSetup, public ::testing::WithParamInterface<SpeedCase> {};

TEST_P(I2cSpeed, PicksTheDivisorPairClosestToTheRate) {
  const SpeedCase& c = GetParam();
  ASSERT_TRUE(i2c_Initialize(0));
  uint32_t rate = 0;
  auto log = writes_of(accesses_during([&] { rate = i2c_SetSpeed(0, I2C_SPEED_STANDARD, c.bps); }));
  EXPECT_EQ(rate, c.rate);
  std::vector<std::pair<uint16_t, uint32_t>> clk;
  // Comparing the whole list pins the order and the number of writes: port +5 once, then port +6
  // once. For 100000 bit/s that is 163, then 1.
  for (const auto& a : log)
    if (a.port == kModule0Base + 5 || a.port == kModule0Base + 6) clk.emplace_back(a.port, a.value);
  // The V1 processor's divisor register holds d1 - 2.
  EXPECT_EQ(clk, (std::vector<std::pair<uint16_t, uint32_t>>{{kModule0Base + 5, c.d1 - 2},
                                                             {kModule0Base + 6, c.d2 - 1}}));
}

// For 400000 the divisor 83 gives 397590, slightly nearer than 82 with 402439. Where several pairs
// are exact, the one with the smaller d2 is expected: 220 * 15 rather than 165 * 20. Rates of 0
// and 1000 end at the slowest pair, and the two huge ones at the fastest, which also catches
// signed arithmetic from 2147483648 upwards.
INSTANTIATE_TEST_SUITE_P(
    Table, I2cSpeed,
    ::testing::Values(SpeedCase{0, 255, 128, 1011}, SpeedCase{1000, 255, 128, 1011},
                      SpeedCase{10000, 220, 15, 10000}, SpeedCase{100000, 165, 2, 100000},
                      SpeedCase{400000, 83, 1, 397590}, SpeedCase{1000000, 33, 1, 1000000},
                      SpeedCase{3300000, 10, 1, 3300000}, SpeedCase{0xFFFFFFFFu, 10, 1, 3300000},
                      SpeedCase{2147483648u, 10, 1, 3300000}));

TEST_F(I2cSetup, SpeedModesResolveFromTheRateAndSetTheTimingBit) {
  struct Case {
    int mode;
    uint32_t bps;
    int stored;
    uint32_t control;  // clock control register after the call
  };
  // Bit 7 of the control value depends on the mode and not on the rate: 400000 in standard mode
  // leaves it clear. The low bits hold d2 - 1, hence 0x01 for 100000. Automatic mode switches from
  // fast to high just above 400000, and the unknown mode 7 is stored as given but timed like fast
  // mode.
  const Case cases[] = {
      {I2C_SPEED_FAST, 400000, I2C_SPEED_FAST, 0x80},
      {I2C_SPEED_AUTO, 400000, I2C_SPEED_FAST, 0x80},
      {I2C_SPEED_AUTO, 400001, I2C_SPEED_HIGH, 0x80},
      {I2C_SPEED_AUTO, 100000, I2C_SPEED_STANDARD, 0x01},
      {I2C_SPEED_STANDARD, 400000, I2C_SPEED_STANDARD, 0x00},
      {7, 400000, 7, 0x80},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.mode);
    ASSERT_TRUE(i2c_Init(c.mode, c.bps));
    EXPECT_EQ(I2C_speedMode[0], c.stored);
    EXPECT_EQ(simport_Peek(kModule0Base + 6, 1), c.control);
    i2c_Close();
  }
}

TEST_F(I2cSetup, HighSpeedStartSendsTheMasterCodeThenTheAddress) {
  ASSERT_TRUE(simi2c_AttachEEPROM(0, 0x50));
  ASSERT_TRUE(simi2c_EepromPoke(0, 0x50, 0, 0x5C));
  ASSERT_TRUE(i2c_Init(I2C_SPEED_AUTO, 400001));
  ASSERT_EQ(I2C_speedMode[0], I2C_SPEED_HIGH);
  simi2c_LogClear(0);
  uint8_t byte = 0;
  // Nobody acknowledges a master code; the device's address follows as a repeated start.
  EXPECT_TRUE(i2c_Receive(0x50, &byte, 1));
  EXPECT_EQ(byte, 0x5C);
  // 0E is the master code, refused as expected; R is the repeated start, and A1 is address 0x50
  // shifted left with the read bit set. The minus after 5C is the master refusing the last byte.
  EXPECT_EQ(bus_log(0), "S A:0E- R A:A1+ D:5C- P");
  EXPECT_EQ(I2C_action[0], I2C_STATE_IDLE);
}

TEST_F(I2cSetup, HighSpeedStartWhoseMasterCodeFailsNeverAddressesTheDevice) {
  ASSERT_TRUE(simi2c_AttachEEPROM(0, 0x50));
  ASSERT_TRUE(i2c_Init(I2C_SPEED_AUTO, 400001));
  ASSERT_EQ(I2C_speedMode[0], I2C_SPEED_HIGH);
  // Set after the opening, so that the fault hits the master code, the first byte sent.
  ASSERT_TRUE(simi2c_SetFault(0, SIMI2C_FAULT_NO_TXDONE));
  simi2c_LogClear(0);
  EXPECT_FALSE(i2cmaster_Start(0, 0x50, 0));
  EXPECT_EQ(tarnix_GetErrCode(), 620);
  std::string log = bus_log(0);
  // Only the beginning is fixed, since what matters is that A0, the device's write address, never
  // appears after the failed code.
  EXPECT_EQ(log.substr(0, 7), "S A:0E-");
  EXPECT_EQ(log.find("A:A0"), std::string::npos);
  EXPECT_EQ(I2C_action[0], I2C_STATE_IDLE);
}

TEST_F(I2cSetup, UnknownSpeedModeSendsNoMasterCode) {
  ASSERT_TRUE(simi2c_AttachEEPROM(0, 0x50));
  ASSERT_TRUE(i2c_Init(7, 400000));
  simi2c_LogClear(0);
  uint8_t byte = 0;
  EXPECT_TRUE(i2c_Receive(0x50, &byte, 1));
  // Mode 7 shares fast mode's timing bit, but the master code belongs to high-speed mode alone, so
  // the address comes straight after the start.
  EXPECT_EQ(bus_log(0), "S A:A1+ D:FF- P");
}

TEST_F(I2cSetup, ResetPinExistsOnlyOnBoards110And50) {
  for (int ver : {110, 50, 100, 101}) {
    SCOPED_TRACE(ver);
    ASSERT_TRUE(tarnix_SetVTVer(ver));
    // Bit 0 of the direction and bit 1 of the data are set beforehand to show that the calls touch
    // bit 7 alone: 0x01 becomes 0x81 and 0x02 becomes 0x82. Clearing lowers the data bit but
    // leaves the pin an output.
    simport_Poke(0x9A, 1, 0x01);
    simport_Poke(0x7A, 1, 0x02);
    i2c_SetResetPin();
    bool has_pin = ver == 110 || ver == 50;
    EXPECT_EQ(board().gpio.direction(2), has_pin ? 0x81u : 0x01u);
    EXPECT_EQ(board().gpio.data_latch(2) & 0x82, has_pin ? 0x82u : 0x02u);
    i2c_ClearResetPin();
    EXPECT_EQ(board().gpio.direction(2), has_pin ? 0x81u : 0x01u);
    EXPECT_EQ(board().gpio.data_latch(2) & 0x82, 0x02u);
  }
}

}  // namespace
}  // namespace tarnix::test
