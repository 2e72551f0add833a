// SPDX-License-Identifier: MIT
// A bus that a device still holds: the bus clear of an opening (clocks on the module pins
// as GPIO, ending in a stop, never more than nine), the software start that refuses a
// stuck bus, and the hardware start that clears what an earlier transaction left behind.
#include <string>

#include "i2c_fixture.h"

namespace tarnix::test {
namespace {

constexpr uint8_t kEeprom = 0x50;
constexpr uint8_t kRanger = 0x70;
constexpr uint8_t kRangerRevision = 11;  // what an SRF08 answers at register 0
constexpr uint8_t kScl = 0x10;
constexpr uint8_t kSda = 0x20;
constexpr unsigned kSclBit = 4;
constexpr unsigned kSdaBit = 5;

uint8_t module0_levels() {
  return static_cast<uint8_t>(sim::board().gpio.levels(3) & (kScl | kSda));
}

// Counts the rising edges of module 0's SCL while it lives, and how many of them the
// controller made rather than GPIO.
class SclClocks {
 public:
  SclClocks() : wire_(sim::board().gpio.pin(3, kSclBit)) {
    token_ = wire_.subscribe([this](const sim::Wire&, bool level) {
      if (!level) return;
      ++clocks_;
      if (sim::board().gpio.peripheral(3, kSclBit)) ++by_controller_;
    });
  }
  ~SclClocks() { wire_.unsubscribe(token_); }
  SclClocks(const SclClocks&) = delete;
  SclClocks& operator=(const SclClocks&) = delete;
  int clocks() const { return clocks_; }
  int by_controller() const { return by_controller_; }

 private:
  sim::Wire& wire_;
  int token_ = 0;
  int clocks_ = 0;
  int by_controller_ = 0;
};

// A dead device on module 0's bus: holds the given lines low until released.
class HeldLines {
 public:
  explicit HeldLines(uint8_t lines) {
    for (unsigned bit : {kSclBit, kSdaBit}) {
      sim::Wire& w = sim::board().gpio.pin(3, bit);
      drivers_[bit - kSclBit] = w.add_driver();
      if ((lines >> bit) & 1) w.drive(drivers_[bit - kSclBit], sim::Drive::Low);
    }
  }
  void release() {
    for (unsigned bit : {kSclBit, kSdaBit})
      sim::board().gpio.pin(3, bit).drive(drivers_[bit - kSclBit], sim::Drive::Z);
  }

 private:
  int drivers_[2] = {};
};

class I2cBusRecovery : public I2cTest, public ::testing::WithParamInterface<Mode> {
 protected:
  void SetUp() override {
    I2cTest::SetUp();
    ASSERT_TRUE(simi2c_AttachEEPROM(0, kEeprom));
    ASSERT_TRUE(simi2c_EepromPoke(0, kEeprom, 0x10, 0x5A));
  }
  // The first transfer works.
  void expect_transfer() {
    uint8_t b = 0;
    EXPECT_TRUE(i2c_SensorRead(kEeprom, 0x10, &b, 1)) << err_msg();
    EXPECT_EQ(b, 0x5A);
  }
};

// The reproducer: a read opened and abandoned by closing leaves the ranger driving the
// first bit of its answer, a 0, on SDA. Without a bus clear every later start loses
// arbitration until enough failed attempts have clocked the byte out.
TEST_P(I2cBusRecovery, RangerLeftHoldingSdaIsFreedByTheNextOpening) {
  ASSERT_TRUE(simi2c_AttachSRF08(0, kRanger));
  ASSERT_TRUE(open_module0(GetParam()));
  ASSERT_TRUE(i2cmaster_Start(0, kRanger, 1)) << err_msg();
  i2c_Close();
  ASSERT_EQ(module0_levels(), kScl);  // SCL released, SDA held low by the ranger

  simi2c_LogClear(0);
  {
    SclClocks clocks;
    ASSERT_TRUE(open_module0(GetParam())) << err_msg();
    EXPECT_GE(clocks.clocks(), 1);
    EXPECT_LE(clocks.clocks(), 9);
    EXPECT_EQ(clocks.by_controller(), 0);  // all of them on the pins as GPIO
  }
  EXPECT_EQ(module0_levels(), kScl | kSda);
  EXPECT_EQ(bus_log(0), "P");  // the ranger's transaction ended by a stop

  // The first transfer after the opening works.
  uint8_t revision = 0;
  EXPECT_TRUE(i2c_SensorRead(kRanger, 0, &revision, 1)) << err_msg();
  EXPECT_EQ(revision, kRangerRevision);
}

TEST_P(I2cBusRecovery, FreeBusGetsNoClockAtOpening) {
  SclClocks clocks;
  ASSERT_TRUE(open_module0(GetParam()));
  EXPECT_EQ(clocks.clocks(), 0);
  EXPECT_EQ(bus_log(0), "");
  EXPECT_EQ(module0_levels(), kScl | kSda);
}

// A device that never lets go gets the nine clocks of the bus clear and no more; the
// opening still succeeds and the first start says what is wrong. (No ranger on this bus:
// the dead device's low SDA turns the clocks into a general call, which a ranger would
// acknowledge.)
TEST_P(I2cBusRecovery, DeadDeviceHoldingSdaGetsNineClocksAtOpening) {
  HeldLines dead(kSda);
  SclClocks clocks;
  ASSERT_TRUE(open_module0(GetParam())) << err_msg();
  EXPECT_EQ(clocks.clocks(), 9);
  EXPECT_EQ(module0_levels(), kScl);
  EXPECT_FALSE(i2cmaster_Start(0, kEeprom, 0));
  EXPECT_EQ(tarnix_GetErrCode(), 621);
  EXPECT_EQ(I2C_action[0], I2C_STATE_IDLE);
  dead.release();
  expect_transfer();
}

INSTANTIATE_TEST_SUITE_P(Modes, I2cBusRecovery, ::testing::Values(Mode::Hardware, Mode::Software),
                         ModeName());

using I2cStuckBus = I2cBusRecovery;

// The reproducer: with SDA held low every address read as acknowledged.
TEST_F(I2cStuckBus, SoftwareScanOfAStuckBusFindsNobodyAndNamesTheLine) {
  struct Case {
    uint8_t held;
    const char* msg;
  };
  const Case cases[] = {
      {kSda, "I2C0 bus is stuck: SDA is held low"},
      {kScl, "I2C0 bus is stuck: SCL is held low"},
      {kScl | kSda, "I2C0 bus is stuck: SCL and SDA are held low"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.msg);
    simboard_Reset();
    ASSERT_TRUE(simi2c_AttachEEPROM(0, kEeprom));
    ASSERT_TRUE(simi2c_EepromPoke(0, kEeprom, 0x10, 0x5A));
    HeldLines dead(c.held);
    ASSERT_TRUE(i2c_InitSW(1, 2));
    simi2c_LogClear(0);
    int present = 0;
    for (uint8_t addr = 0x08; addr < 0x78; ++addr) {
      if (i2cmaster_Start(0, addr, 0)) {
        ++present;
        i2cmaster_WriteLast(0, 0);
      }
      EXPECT_EQ(tarnix_GetErrCode(), 621);
      EXPECT_EQ(err_msg(), c.msg);
    }
    EXPECT_EQ(present, 0);
    EXPECT_EQ(I2C_action[0], I2C_STATE_IDLE);
    EXPECT_EQ(sim::board().gpio.direction(3) & (kScl | kSda), 0u);  // both lines released
    EXPECT_EQ(bus_log(0), "");                                      // not even a start

    dead.release();
    simi2c_LogClear(0);
    expect_transfer();
    EXPECT_EQ(bus_log(0), "S A:A0+ D:10+ R A:A1+ D:5A- P");
    i2c_Close();
  }
}

// The reproducer: an address written straight to the register went unanswered; its
// acknowledge error and transmit done stayed set, the next start took them for its own
// and failed, and the following read took the start's late flags for its own.
TEST_F(I2cStuckBus, StaleFlagsOfARawAddressWriteDoNotReachTheNextStart) {
  ASSERT_TRUE(simi2c_AttachSRF08(0, kRanger));
  ASSERT_TRUE(i2c_Init(I2C_SPEED_STANDARD, 100000));
  i2cmaster_WriteAddrREG(0, 0x33, 0);  // nobody there
  delay_ms(1);
  ASSERT_EQ(i2c_ReadStatREG(0) & 0x30, 0x30);  // acknowledge error and transmit done
  simi2c_LogClear(0);
  EXPECT_TRUE(i2cmaster_Start(0, kRanger, 0)) << err_msg();
  EXPECT_TRUE(i2cmaster_WriteLast(0, 0x00)) << err_msg();
  uint8_t revision = 0;
  EXPECT_TRUE(i2c_SensorRead(kRanger, 0, &revision, 1)) << err_msg();
  EXPECT_EQ(revision, kRangerRevision);
  EXPECT_EQ(bus_log(0), "S A:E0+ D:00+ P S A:E0+ D:00+ R A:E1+ D:0B- P");
}

// A stop request that never completed is cleared by a reset at the next start; the reset
// must not cost the module the settings the program gave it.
TEST_F(I2cStuckBus, ResetAtAStartKeepsTheModuleSettings) {
  ASSERT_TRUE(i2c_Init(I2C_SPEED_FAST, 400000));
  ASSERT_TRUE(simboard_SetCpuModel(23));  // with the filter and HSM switches
  i2cslave_SetAddr(0, 0x33);
  i2cslave_EnableNAK(0);
  i2c_EnableINT(0, 0x0C);
  i2c_EnableNoiseFilter(0);
  auto settings = [] {
    std::vector<uint32_t> v;
    for (unsigned off : {0u, 2u, 5u, 6u, 7u})
      v.push_back(simport_Peek(static_cast<uint16_t>(kModule0Base + off), 1));
    return v;
  };
  const std::vector<uint32_t> before = settings();
  ASSERT_TRUE(simi2c_SetFault(0, SIMI2C_FAULT_STOP_STUCK));
  uint8_t b = 0;
  ASSERT_FALSE(i2c_SensorRead(kEeprom, 0, &b, 1));
  ASSERT_EQ(err_msg(), "fail to stop the transaction");
  ASSERT_EQ(i2cmaster_CheckStopBit(0), 1);
  ASSERT_TRUE(simi2c_SetFault(0, SIMI2C_FAULT_NONE));
  auto writes =
      writes_of(accesses_during([] { EXPECT_TRUE(i2cmaster_Start(0, kEeprom, 1)) << err_msg(); }));
  bool reset = false;
  for (const SIM_PortAccess& a : writes)
    reset = reset || (a.port == kModule0Base + 7 && (a.value & 0x80) != 0);
  EXPECT_TRUE(reset);
  EXPECT_NE(i2cmaster_ReadLast(0), I2C_READ_FAILED) << err_msg();
  EXPECT_EQ(settings(), before);
}

}  // namespace
}  // namespace tarnix::test
