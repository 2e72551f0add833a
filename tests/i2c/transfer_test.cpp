// SPDX-License-Identifier: MIT
// Whole transfers against the EEPROM and the SRF08 model, through the controller and
// bit-banged: what reaches the bus, what comes back, and the repeated-start forms.
#include "i2c_fixture.h"

namespace tarnix::test {
namespace {

constexpr uint8_t kEeprom = 0x50;
constexpr uint8_t kRanger = 0x70;
constexpr uint32_t kWriteCycleMs = 10;
constexpr uint32_t kRangingMs = 100;

class I2cTransfer : public I2cTest, public ::testing::WithParamInterface<Mode> {
 protected:
  void SetUp() override {
    I2cTest::SetUp();
    ASSERT_TRUE(simi2c_AttachEEPROM(0, kEeprom));
    ASSERT_TRUE(simi2c_AttachSRF08(0, kRanger));
    ASSERT_TRUE(open_module0(GetParam()));
    simi2c_LogClear(0);
  }
};

TEST_P(I2cTransfer, SendWritesTheEepromAndSensorReadReadsItBack) {
  const uint8_t data[] = {0x10, 0xDE, 0xAD, 0xBE};
  ASSERT_TRUE(i2c_Send(kEeprom, data, 4)) << err_msg();
  EXPECT_EQ(bus_log(0), "S A:A0+ D:10+ D:DE+ D:AD+ D:BE+ P");
  uint8_t cell = 0;
  ASSERT_TRUE(simi2c_EepromPeek(0, kEeprom, 0x11, &cell));
  EXPECT_EQ(cell, 0xAD);
  delay_ms(kWriteCycleMs);

  simi2c_LogClear(0);
  uint8_t buf[3] = {};
  ASSERT_TRUE(i2c_SensorRead(kEeprom, 0x10, buf, 3)) << err_msg();
  EXPECT_EQ(buf[0], 0xDE);
  EXPECT_EQ(buf[1], 0xAD);
  EXPECT_EQ(buf[2], 0xBE);
  EXPECT_EQ(bus_log(0), "S A:A0+ D:10+ R A:A1+ D:DE+ D:AD+ D:BE- P");
  EXPECT_EQ(I2C_action[0], I2C_STATE_IDLE);
}

TEST_P(I2cTransfer, ReceiveReadsOnFromTheDevicePointer) {
  for (uint8_t n = 0; n < 4; ++n) ASSERT_TRUE(simi2c_EepromPoke(0, kEeprom, 0x40 + n, 0x60 + n));
  const uint8_t pointer[] = {0x41};
  ASSERT_TRUE(i2c_Send(kEeprom, pointer, 1));
  uint8_t one = 0;
  ASSERT_TRUE(i2c_Receive(kEeprom, &one, 1)) << err_msg();
  EXPECT_EQ(one, 0x61);
  uint8_t two[2] = {};
  simi2c_LogClear(0);
  ASSERT_TRUE(i2c_Receive(kEeprom, two, 2)) << err_msg();
  EXPECT_EQ(two[0], 0x62);
  EXPECT_EQ(two[1], 0x63);
  EXPECT_EQ(bus_log(0), "S A:A1+ D:62+ D:63- P");
}

TEST_P(I2cTransfer, SensorReadExSendsEveryCommandByteBeforeTheRestart) {
  const uint8_t cmd[] = {0x30, 0x77};  // pointer 0x30 and one byte, then the restart
  uint8_t buf[1] = {};
  ASSERT_TRUE(i2c_SensorReadEX(kEeprom, cmd, 2, buf, 1)) << err_msg();
  EXPECT_EQ(bus_log(0), "S A:A0+ D:30+ D:77+ R A:A1+ D:FF- P");
  EXPECT_EQ(buf[0], 0xFF);  // erased cell 0x31
}

TEST_P(I2cTransfer, RangeFinderMeasuresInCentimetres) {
  ASSERT_TRUE(simi2c_SetRangerDistance(0, kRanger, 3000));
  const uint8_t start[] = {0, 0x51};
  ASSERT_TRUE(i2c_Send(kRanger, start, 2)) << err_msg();
  delay_ms(kRangingMs);
  simi2c_LogClear(0);
  uint8_t result[2] = {};
  ASSERT_TRUE(i2c_SensorRead(kRanger, 2, result, 2)) << err_msg();
  EXPECT_EQ(result[0] * 256 + result[1], 300);
  EXPECT_EQ(bus_log(0), "S A:E0+ D:02+ R A:E1+ D:01+ D:2C- P");
}

TEST_P(I2cTransfer, RangerBusyRangingIsAMissingAcknowledgeAndTheBusRecovers) {
  ASSERT_TRUE(simi2c_SetRangerDistance(0, kRanger, 1000));
  const uint8_t start[] = {0, 0x51};
  ASSERT_TRUE(i2c_Send(kRanger, start, 2));
  uint8_t result[2] = {0xAA, 0xAA};
  EXPECT_FALSE(i2c_SensorRead(kRanger, 2, result, 2));
  EXPECT_EQ(tarnix_GetErrCode(), 622);
  EXPECT_EQ(err_msg(), "receive no ACK after transmitting");
  EXPECT_EQ(I2C_action[0], I2C_STATE_IDLE);
  EXPECT_EQ(result[0], 0xAA);
  delay_ms(kRangingMs);
  ASSERT_TRUE(i2c_SensorRead(kRanger, 2, result, 2)) << err_msg();
  EXPECT_EQ(result[0] * 256 + result[1], 100);
}

TEST_P(I2cTransfer, AbsentDeviceFailsTheStartAndLeavesTheModuleIdle) {
  const uint8_t data[] = {1, 2};
  EXPECT_FALSE(i2c_Send(0x23, data, 2));
  EXPECT_EQ(tarnix_GetErrCode(), 622);
  EXPECT_EQ(I2C_action[0], I2C_STATE_IDLE);
  EXPECT_EQ(bus_log(0).substr(0, 7), "S A:46-");
  if (GetParam() == Mode::Software) {  // no stop of its own, both lines released
    EXPECT_EQ(board().gpio.levels(3) & 0x30, 0x30);
  }
  simi2c_LogClear(0);
  ASSERT_TRUE(i2c_Send(kEeprom, data, 2)) << err_msg();
  // Bit-banged, no stop followed the failure, so the bus sees the next start as a
  // repeated one; the controller ends a refused address with a stop of its own.
  EXPECT_EQ(bus_log(0),
            std::string(GetParam() == Mode::Software ? "R" : "S") + " A:A0+ D:01+ D:02+ P");
}

TEST_P(I2cTransfer, NonZeroDirectionMeansReadWithoutChangingTheAddress) {
  ASSERT_TRUE(i2cmaster_Start(0, kEeprom, 2));
  EXPECT_EQ(I2C_action[0], I2C_STATE_MASTER_RX_START);
  EXPECT_NE(i2cmaster_ReadLast(0), I2C_READ_FAILED);
  EXPECT_EQ(bus_log(0).substr(0, 8), "S A:A1+ ");
}

INSTANTIATE_TEST_SUITE_P(Modes, I2cTransfer, ::testing::Values(Mode::Hardware, Mode::Software),
                         ModeName());

using I2cSoftwareRestart = I2cTest;

TEST_F(I2cSoftwareRestart, RestartByStopModeEndsTheWriteBeforeStartingAgain) {
  ASSERT_TRUE(simi2c_AttachEEPROM(0, kEeprom));
  ASSERT_TRUE(simi2c_EepromPoke(0, kEeprom, 0x05, 0x5C));
  ASSERT_TRUE(i2c_InitSW(I2CSW_RESTART_BY_STOP, 2));
  simi2c_LogClear(0);
  uint8_t b = 0;
  ASSERT_TRUE(i2c_SensorRead(kEeprom, 0x05, &b, 1)) << err_msg();
  EXPECT_EQ(b, 0x5C);
  EXPECT_EQ(bus_log(0), "S A:A0+ D:05+ P S A:A1+ D:5C- P");
}

// SDA while SCL is high, sampled at each rising SCL edge of the software waveform.
TEST_F(I2cSoftwareRestart, WriteShiftsTheByteOutMostSignificantBitFirst) {
  ASSERT_TRUE(simi2c_AttachEEPROM(0, kEeprom));
  ASSERT_TRUE(i2c_InitSW(1, 0));
  ASSERT_TRUE(i2cmaster_Start(0, kEeprom, 0));
  std::vector<int> sda_at_rise;
  simport_LogClear();
  simport_LogEnable(true);
  ASSERT_TRUE(i2cmaster_Write(0, 0xA5));
  simport_LogEnable(false);
  // Open-drain lines: a direction bit of 0 releases the line (high), 1 drives it low.
  bool scl_high = false;
  for (const SIM_PortAccess& a : port_log()) {
    if (!a.write || a.port != kGpio3Dir) continue;
    bool scl = (a.value & 0x10) == 0;
    if (scl && !scl_high) sda_at_rise.push_back((a.value & 0x20) == 0 ? 1 : 0);
    scl_high = scl;
  }
  EXPECT_EQ(sda_at_rise, (std::vector<int>{1, 0, 1, 0, 0, 1, 0, 1, 1}));  // 8 bits + ACK clock
}

}  // namespace
}  // namespace tarnix::test
