// Calls that must be refused before they touch anything: module numbers other than 0
// and 1, null buffers with a size, and a sensor read of no bytes.
#include <functional>

#include "i2c_fixture.h"

namespace tarnix::test {
namespace {

// Every test starts with module 0 open and idle and an EEPROM answering at 0x50. A refusal
// therefore comes from the bad argument and not from a closed library or an absent device.
class I2cRefusals : public I2cTest {
 protected:
  void SetUp() override {
    I2cTest::SetUp();
    ASSERT_TRUE(simi2c_AttachEEPROM(0, 0x50));
    ASSERT_TRUE(i2c_Initialize(0));
    // Opening may leave entries behind; from here on, a count of 0 means that the call under test
    // sent nothing.
    simi2c_LogClear(0);
  }
};

TEST_F(I2cRefusals, ModuleNumbersOutsideTheTablesTouchNoPort) {
  struct Case {
    const char* name;
    // Wraps calls of different return types. Functions without a result simply return true here,
    // so for them the proof lies in the port count and the error record.
    std::function<bool(int)> refused;  // true when the call returned its failure value
  };
  // The failure value differs by function: false, 0, 0xFFFF, 0xFFFFFFFF or I2C_READ_FAILED. Where
  // it is 0, as for i2c_ReadStatREG, a register could hold the same value, so only the error code
  // tells a refusal from a real reading.
  const Case cases[] = {
      {"i2c_Reset", [](int d) { return !i2c_Reset(d); }},
      {"i2c_SetSpeed", [](int d) { return i2c_SetSpeed(d, 0, 100000) == 0xFFFFFFFFu; }},
      {"i2c_ReadStatREG", [](int d) { return i2c_ReadStatREG(d) == 0; }},
      {"i2c_IsMaster", [](int d) { return i2c_IsMaster(d) == 0; }},
      {"i2c_ReadDataREG", [](int d) { return i2c_ReadDataREG(d) == 0; }},
      {"i2cmaster_CheckStopBit", [](int d) { return i2cmaster_CheckStopBit(d) == 0; }},
      {"i2c_SetCLKREG",
       [](int d) {
         i2c_SetCLKREG(d, 0, 165, 1);
         return true;
       }},
      {"i2c_WriteDataREG",
       [](int d) {
         i2c_WriteDataREG(d, 1);
         return true;
       }},
      {"i2c_EnableINT",
       [](int d) {
         i2c_EnableINT(d, 0xFC);
         return true;
       }},
      {"i2c_ClearTXDone",
       [](int d) {
         i2c_ClearTXDone(d);
         return true;
       }},
      {"i2cmaster_SetStopBit",
       [](int d) {
         i2cmaster_SetStopBit(d);
         return true;
       }},
      {"i2cmaster_WriteAddrREG",
       [](int d) {
         i2cmaster_WriteAddrREG(d, 0x50, 0);
         return true;
       }},
      {"i2cslave_SetAddr",
       [](int d) {
         i2cslave_SetAddr(d, 0x10);
         return true;
       }},
      {"i2cmaster_Start", [](int d) { return !i2cmaster_Start(d, 0x50, 0); }},
      {"i2cmaster_StartN", [](int d) { return !i2cmaster_StartN(d, 0x50, 0, 1); }},
      {"i2cmaster_Write", [](int d) { return !i2cmaster_Write(d, 1); }},
      {"i2cmaster_WriteLast", [](int d) { return !i2cmaster_WriteLast(d, 1); }},
      {"i2cmaster_WriteN", [](int d) { return !i2cmaster_WriteN(d, 1); }},
      {"i2cmaster_Read1", [](int d) { return i2cmaster_Read1(d, true) == I2C_READ_FAILED; }},
      {"i2cmaster_ReadLast", [](int d) { return i2cmaster_ReadLast(d) == I2C_READ_FAILED; }},
      {"i2cmaster_ReadN", [](int d) { return i2cmaster_ReadN(d) == I2C_READ_FAILED; }},
      {"i2cmaster_SetRestart", [](int d) { return !i2cmaster_SetRestart(d, 0x50, 1); }},
      {"i2cmaster_SetRestartN", [](int d) { return !i2cmaster_SetRestartN(d, 1, 1); }},
      {"i2cslave_Listen", [](int d) { return i2cslave_Listen(d) == 0xFFFF; }},
      {"i2cslave_Read", [](int d) { return i2cslave_Read(d) == I2C_READ_FAILED; }},
      {"i2cslave_Write", [](int d) { return !i2cslave_Write(d, 1); }},
  };
  // One past the last module, one below the first, and a number so large that using it as an index
  // would land far outside the tables.
  for (int dev : {2, -1, 1 << 20}) {
    for (const Case& c : cases) {
      SCOPED_TRACE(::testing::Message() << c.name << "(" << dev << ")");
      // Clears the record, so an error left by the previous case can't satisfy the checks below.
      err_SetMsg(0, "none");
      bool refused = false;
      // Counts reads as well as writes, since reading a controller register can have side effects
      // too. The range check must come before any port address is computed and used.
      EXPECT_EQ(port_accesses([&] { refused = c.refused(dev); }), 0u);
      EXPECT_TRUE(refused);
      EXPECT_EQ(tarnix_GetErrCode(), 630);
      EXPECT_EQ(err_msg(), "I2C module " + std::to_string(dev) + " doesn't exist");
    }
  }
  // Module 0 was open all along, and none of the refused calls may have moved its state.
  EXPECT_EQ(I2C_action[0], I2C_STATE_IDLE);
}

TEST_F(I2cRefusals, NullBuffersWithASizeAreRefusedBeforeTheBus) {
  uint8_t buf[2] = {};
  const uint8_t cmd[] = {0};
  struct Case {
    const char* function;
    std::function<bool()> call;
  };
  // i2c_SensorReadEX takes two buffers, one for the command and one for the result, so it appears
  // twice with a different one null each time.
  const Case cases[] = {
      {"i2c_Send", [] { return i2c_Send(0x50, nullptr, 2); }},
      {"i2c_Receive", [] { return i2c_Receive(0x50, nullptr, 1); }},
      {"i2c_SensorRead", [] { return i2c_SensorRead(0x50, 0, nullptr, 2); }},
      {"i2c_SensorReadEX", [&] { return i2c_SensorReadEX(0x50, nullptr, 1, buf, 2); }},
      {"i2c_SensorReadEX", [&] { return i2c_SensorReadEX(0x50, cmd, 1, nullptr, 2); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.function);
    EXPECT_FALSE(c.call());
    EXPECT_EQ(tarnix_GetErrCode(), 630);
    // The message is built from the name of the function the caller used, for example "i2c_Send()
    // receives a NULL buffer", and not from an inner helper's name.
    EXPECT_EQ(err_msg(), std::string(c.function) + "() receives a NULL buffer");
    EXPECT_EQ(simi2c_LogCount(0), 0u);
    EXPECT_EQ(I2C_action[0], I2C_STATE_IDLE);
  }
  // Without a size the count is what is wrong.
  EXPECT_FALSE(i2c_Send(0x50, nullptr, 0));
  EXPECT_EQ(err_msg(), "the number of bytes to read/write must > 0");
}

TEST_F(I2cRefusals, SensorReadOfNoBytesIsRefusedAndLeavesTheModuleUsable) {
  uint8_t buf[1] = {0xAA};
  for (int size : {0, -3}) {
    EXPECT_FALSE(i2c_SensorRead(0x50, 0x00, buf, size));
    EXPECT_EQ(tarnix_GetErrCode(), 630);
    EXPECT_EQ(err_msg(), "the number of bytes to read/write must > 0");
  }
  // A sensor read first writes a register number and then reads. The size has to be checked before
  // that write, or the device would be left addressed in a transaction with nothing to read.
  EXPECT_EQ(simi2c_LogCount(0), 0u);
  EXPECT_EQ(I2C_action[0], I2C_STATE_IDLE);
  // The same call with one byte works without reopening or resetting anything.
  EXPECT_TRUE(i2c_SensorRead(0x50, 0x00, buf, 1)) << err_msg();
}

TEST_F(I2cRefusals, TransfersNeedModuleZeroEnabled) {
  // TearDown closes the library once more after this, so i2c_Close must tolerate being called when
  // nothing is open.
  i2c_Close();
  uint8_t buf[2] = {};
  EXPECT_FALSE(i2c_Receive(0x50, buf, 2));
  EXPECT_EQ(err_msg(), "can't start a transaction because I2C0 isn't idle");
}

TEST_F(I2cRefusals, WrappersForwardToTheirModule) {
  // The result is the rate really reached, which for 100000 is exact. For the closed module 1 the
  // same call gives 0xFFFFFFFF.
  EXPECT_EQ(i2c0_SetSpeed(I2C_SPEED_STANDARD, 100000), 100000u);
  EXPECT_EQ(i2c1_SetSpeed(I2C_SPEED_STANDARD, 100000), 0xFFFFFFFFu);  // module 1 is off
  EXPECT_EQ(err_msg(), "can only set I2C's speed when it is idle");
  // With a count of 2 there is no separate call for the end: the second i2c0master_WriteN sends
  // the stop by itself, which is the P in the log.
  EXPECT_TRUE(i2c0master_StartN(0x50, 0, 2));
  EXPECT_TRUE(i2c0master_WriteN(0x20));
  EXPECT_TRUE(i2c0master_WriteN(0x21));
  EXPECT_EQ(bus_log(0), "S A:A0+ D:20+ D:21+ P");
  EXPECT_FALSE(i2c1master_Start(0x50, 0));
  EXPECT_EQ(err_msg(), "can't start a transaction because I2C1 isn't idle");
  EXPECT_EQ(i2c1slave_Listen(), 0xFFFF);
  // Module 1's registers begin 8 ports after module 0's and the data register is at offset 4, so
  // the byte must go to 0xFB00 + 8 + 4 = 0xFB0C. The register write works although module 1 is
  // off.
  auto log = port_writes([] { i2c1_WriteDataREG(0x5A); });
  bool wrote = false;
  for (const auto& a : log) wrote = wrote || (a.port == 0xFB0C && a.value == 0x5A);
  EXPECT_TRUE(wrote);
}

}  // namespace
}  // namespace tarnix::test
