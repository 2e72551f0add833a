// SPDX-License-Identifier: MIT
// The I2C controller model through its registers: where it answers, master transfers
// against a range finder, missing devices, byte timing and the faults on demand.
#include "i2c_controller.h"

#include <gtest/gtest.h>

#include "i2c_sim_helpers.h"

namespace tarnix::test {
namespace {

using namespace i2creg;

constexpr uint8_t kRanger = 0x70;

class I2cControllerTest : public I2cSimTest {
 protected:
  void SetUp() override {
    I2cSimTest::SetUp();
    set_divisors(0, 165, 2);  // 100 kHz: 10 us a bit
  }
};

TEST_F(I2cControllerTest, PowerOnBaseAsFirmwareLeavesIt) {
  EXPECT_EQ(simpci_Peek(kSouthBridge | kBaseRegister, 4), 0x8000FB00u);
  wr(0, kSlaveAddress, 0x22);
  wr(1, kSlaveAddress, 0x44);
  EXPECT_EQ(simport_Peek(0xFB02, 1), 0x22u);
  EXPECT_EQ(simport_Peek(0xFB0A, 1), 0x44u);
  EXPECT_EQ(rd(0, kStatus) & (kMaster | kBusy), kMaster);  // idle module, ready to be master
}

TEST_F(I2cControllerTest, BaseRegisterRemapsBothModules) {
  wr(0, kSlaveAddress, 0x22);
  unsigned long unclaimed = simport_UnclaimedCount();
  simpci_Poke(kSouthBridge | kBaseRegister, 4, 0x8000E00Fu);  // low bits are not decoded
  EXPECT_EQ(simport_Peek(0xE002, 1), 0x22u);
  simport_Poke(0xE00A, 1, 0x66);
  EXPECT_EQ(simport_Peek(0xE00A, 1), 0x66u);
  EXPECT_EQ(board().ports.read(0xFB02, 1), 0xFFu);
  EXPECT_EQ(simport_UnclaimedCount(), unclaimed + 1);
  simpci_Poke(kSouthBridge | kBaseRegister, 4, 0x80000000u);  // no base: nothing decoded
  EXPECT_EQ(board().ports.read(0xE002, 1), 0xFFu);
  EXPECT_EQ(board().ports.read(0x0002, 1), 0xFFu);
}

TEST_F(I2cControllerTest, WritesAndReadsARangerWithRepeatedStart) {
  ASSERT_TRUE(simi2c_AttachSRF08(0, kRanger));
  ASSERT_TRUE(simi2c_SetRangerDistance(0, kRanger, 1234));
  ASSERT_TRUE(write_bytes(0, kRanger, {0x00, 0x51}));
  EXPECT_EQ(log_text(0), "S A:E0+ D:00+ D:51+ P");
  simtime_Advance(70'000'000);  // the ranging is over

  simi2c_LogClear(0);
  ASSERT_TRUE(address(0, kRanger, false));
  ASSERT_TRUE(send(0, 0x02));
  std::vector<uint8_t> got;
  ASSERT_TRUE(read_bytes(0, kRanger, 2, got));  // the address write inside makes a repeated start
  ASSERT_EQ(got.size(), 2u);
  EXPECT_EQ(got[0] << 8 | got[1], 123);
  EXPECT_EQ(log_text(0), "S A:E0+ D:02+ R A:E1+ D:00+ D:7B- P");
  EXPECT_EQ(rd(0, kStatus) & kBusy, 0);
}

// Untraced, a module's operations put a tap on GPIO port 3 that brings the lines up to
// date before the port is read. Once the module has nothing more to do the port is
// GPIO's own again, so the SPI bus can run its controller's frames without events.
TEST_F(I2cControllerTest, AnIdleModuleLeavesGpioPort3ToGpio) {
  constexpr uint16_t kPort3Data = 0x7B;
  sim::PortDevice* gpio = board().ports.device_at(kPort3Data);
  ASSERT_TRUE(simi2c_AttachSRF08(0, kRanger));
  ASSERT_TRUE(address(0, kRanger, false));
  wr(0, kData, 0x02);
  EXPECT_NE(board().ports.device_at(kPort3Data), gpio) << "a byte under way";
  ASSERT_NE(finish_tx(0), 0);
  wr(0, kControl, kStop);
  ASSERT_TRUE(wait_stop_sent(0));
  EXPECT_EQ(board().ports.device_at(kPort3Data), gpio);
  EXPECT_EQ(log_text(0), "S A:E0+ D:02+ P");
}

TEST_F(I2cControllerTest, OneByteReadArmsTheStopBeforeTheFirstByte) {
  ASSERT_TRUE(simi2c_AttachSRF10(0, kRanger));
  std::vector<uint8_t> got;
  ASSERT_TRUE(read_bytes(0, kRanger, 1, got));  // register 0: the revision
  EXPECT_EQ(got, std::vector<uint8_t>{5});
  EXPECT_EQ(log_text(0), "S A:E1+ D:05- P");
}

TEST_F(I2cControllerTest, MissingDeviceGivesAckErrorAndAFreeBus) {
  wr(0, kMasterAddress, 0x30 << 1);
  ASSERT_TRUE(wait_status(0, kTxDone));
  uint8_t s = rd(0, kStatus);
  EXPECT_EQ(s & (kAckErr | kTxDone | kBusy | kMaster), kAckErr | kTxDone | kMaster);
  EXPECT_EQ(log_text(0), "S A:60- P");
  wr(0, kStatus, kTxDone | kAckErr);
  EXPECT_EQ(rd(0, kStatus) & kClearable, 0);
  // The next start begins afresh.
  ASSERT_TRUE(simi2c_AttachEEPROM(0, 0x50));
  EXPECT_TRUE(address(0, 0x50, false));
}

TEST_F(I2cControllerTest, StatusBitsClearOnlyWhenWrittenWithOne) {
  wr(0, kMasterAddress, 0x30 << 1);
  ASSERT_TRUE(wait_status(0, kTxDone | kAckErr));
  wr(0, kStatus, 0x00);
  EXPECT_EQ(rd(0, kStatus) & (kTxDone | kAckErr), kTxDone | kAckErr);
  wr(0, kStatus, kTxDone);
  EXPECT_EQ(rd(0, kStatus) & (kTxDone | kAckErr), kAckErr);
}

// A program that writes the base register itself is not checked by the library: the
// modules must still leave the configuration ports (0xCF8..0xCFF) to the configuration
// mechanism, and take them back from nobody when they move on.
TEST_F(I2cControllerTest, ABaseOverTheConfigurationPortsLeavesThemToTheirOwner) {
  simpci_Poke(kSouthBridge | kBaseRegister, 4, 0x80000CF0u);  // module 1 would be 0xCF8
  EXPECT_EQ(simpci_Peek(kSouthBridge | kBaseRegister, 4) & 0xFFF0, 0xCF0u);
  // Module 0 took its free block; a configuration read still reaches the north bridge.
  board().ports.write(0xCF0 + kSlaveAddress, 1, 0x42);
  EXPECT_EQ(board().ports.peek(0xCF0 + kSlaveAddress, 1), 0x42u);
  board().ports.write(0xCF8, 4, 0x80000000u);
  EXPECT_EQ(board().ports.read(0xCFC, 4), simpci_Peek(0x80000000u, 4));
  simpci_Poke(kSouthBridge | kBaseRegister, 4, 0x80000000u | kDefaultBase);
  board().ports.write(0xCF8, 4, 0x80000000u);
  EXPECT_EQ(board().ports.read(0xCFC, 4), simpci_Peek(0x80000000u, 4));
  EXPECT_EQ(board().ports.peek(0xCF0 + kSlaveAddress, 1), 0xFFu);  // nobody's again
}

struct TimingCase {
  int cpu;
  unsigned d1, d2;
  uint64_t bit_ns;
};
// Named in test output by its fields: gtest would print the padding bytes otherwise.
void PrintTo(const TimingCase& c, std::ostream* os) {
  *os << "cpu " << c.cpu << " d1 " << c.d1 << " d2 " << c.d2;
}

class I2cTimingTest : public I2cSimTest, public ::testing::WithParamInterface<TimingCase> {};

// A data byte costs nine bit times, the address byte one more for the start, and a bit
// lasts d1 x d2 cycles of 33 MHz whichever way the processor wants the divisor written.
TEST_P(I2cTimingTest, ByteTakesNineBitTimes) {
  const auto& c = GetParam();
  ASSERT_TRUE(simboard_SetCpuModel(c.cpu));
  ASSERT_TRUE(simi2c_AttachEEPROM(0, 0x50));
  set_divisors(0, c.d1, c.d2);
  ASSERT_TRUE(simtime_SetCosts(0, 1));  // ports free; nothing here reads a clock
  wr(0, kMasterAddress, 0x50 << 1);
  uint64_t t0 = now();
  simtime_Advance(10 * c.bit_ns - 1);
  EXPECT_EQ(rd(0, kStatus) & kTxDone, 0);
  simtime_Advance(1);
  EXPECT_EQ(rd(0, kStatus) & kTxDone, kTxDone);
  wr(0, kStatus, kTxDone);
  wr(0, kData, 0x10);
  t0 = now();
  simtime_Advance(9 * c.bit_ns - 1);
  EXPECT_EQ(rd(0, kStatus) & kTxDone, 0);
  simtime_Advance(1);
  EXPECT_EQ(rd(0, kStatus) & kTxDone, kTxDone);
  EXPECT_EQ(now() - t0, 9 * c.bit_ns);
}

INSTANTIATE_TEST_SUITE_P(Divisors, I2cTimingTest,
                         ::testing::Values(TimingCase{21, 165, 2, 10'000},  // 100 kHz
                                           TimingCase{22, 165, 2, 10'000},
                                           TimingCase{21, 33, 1, 1'000},  // 1 MHz
                                           TimingCase{23, 220, 15, 100'000},
                                           TimingCase{22, 83, 1, 2'515}));  // 397,590 bps

struct FaultCase {
  const char* name;
  int fault;
};

TEST_F(I2cControllerTest, NoAckFaultSilencesPresentDevices) {
  ASSERT_TRUE(simi2c_AttachSRF08(0, kRanger));
  ASSERT_TRUE(simi2c_SetFault(0, SIMI2C_FAULT_NO_ACK));
  wr(0, kMasterAddress, kRanger << 1);
  EXPECT_EQ(finish_tx(0) & kAckErr, kAckErr);
  ASSERT_TRUE(simi2c_SetFault(0, SIMI2C_FAULT_NONE));
  EXPECT_TRUE(address(0, kRanger, false));
}

TEST_F(I2cControllerTest, ArbitrationLossFaultHitsOneStartOnly) {
  ASSERT_TRUE(simi2c_AttachSRF08(0, kRanger));
  ASSERT_TRUE(simi2c_SetFault(0, SIMI2C_FAULT_ARB_LOSS));
  wr(0, kMasterAddress, kRanger << 1);
  uint8_t s = finish_tx(0);
  EXPECT_EQ(s & (kArbLost | kTxDone), kArbLost | kTxDone);
  EXPECT_EQ(s & kBusy, 0);  // the winner has ended with a stop
  EXPECT_EQ(log_text(0), "S P");
  EXPECT_TRUE(write_bytes(0, kRanger, {0x02, 0x10}));
}

TEST_F(I2cControllerTest, NoTxDoneFaultKeepsTheFlagDownButTheBusMoves) {
  ASSERT_TRUE(simi2c_AttachSRF08(0, kRanger));
  ASSERT_TRUE(simi2c_SetFault(0, SIMI2C_FAULT_NO_TXDONE));
  wr(0, kMasterAddress, kRanger << 1);
  EXPECT_FALSE(wait_status(0, kTxDone, 600'000'000));
  EXPECT_EQ(log_text(0), "S A:E0+");
}

TEST_F(I2cControllerTest, ResetCompletesUnlessStuck) {
  wr(0, kExtended, static_cast<uint8_t>(rd(0, kExtended) | kReset | 0x20));
  EXPECT_EQ(rd(0, kExtended), kReset | 0x20);
  simtime_Advance(1'000);
  EXPECT_EQ(rd(0, kExtended), 0x20);  // the other bits are kept

  ASSERT_TRUE(simi2c_SetFault(0, SIMI2C_FAULT_RESET_STUCK));
  wr(0, kExtended, kReset);
  simtime_Advance(1'000'000'000);
  EXPECT_EQ(rd(0, kExtended) & kReset, kReset);
}

TEST_F(I2cControllerTest, ResetAbandonsAnOpenTransaction) {
  ASSERT_TRUE(simi2c_AttachSRF08(0, kRanger));
  ASSERT_TRUE(address(0, kRanger, false));
  EXPECT_EQ(rd(0, kStatus) & kBusy, kBusy);
  wr(0, kExtended, kReset);
  simtime_Advance(1'000);
  EXPECT_EQ(rd(0, kStatus) & kBusy, 0);  // letting go of both lines makes a stop
  EXPECT_EQ(log_text(0), "S A:E0+ P");
  EXPECT_TRUE(write_bytes(0, kRanger, {0x02, 0x20}));
}

TEST_F(I2cControllerTest, StopStuckFaultLeavesStopBitSet) {
  ASSERT_TRUE(simi2c_AttachSRF08(0, kRanger));
  ASSERT_TRUE(simi2c_SetFault(0, SIMI2C_FAULT_STOP_STUCK));
  ASSERT_TRUE(address(0, kRanger, false));
  ASSERT_TRUE(send(0, 0x02));
  request_stop(0);
  EXPECT_FALSE(wait_stop_sent(0, 600'000'000));
  EXPECT_EQ(rd(0, kStatus) & kBusy, kBusy);
  EXPECT_EQ(log_text(0), "S A:E0+ D:02+");
}

TEST_F(I2cControllerTest, StopWithoutTransactionClearsAtOnce) {
  request_stop(0);
  EXPECT_EQ(rd(0, kControl) & kStop, 0);
  EXPECT_EQ(simi2c_LogCount(0), 0u);
}

TEST_F(I2cControllerTest, ModuleWithoutItsPinsReachesNobody) {
  ASSERT_TRUE(simi2c_AttachSRF08(0, kRanger));
  simpci_Poke(kSouthBridge | kPinRegister, 1, simpci_Peek(kSouthBridge | kPinRegister, 1) & ~0x02u);
  wr(0, kMasterAddress, kRanger << 1);
  EXPECT_EQ(finish_tx(0) & kAckErr, kAckErr);
  EXPECT_EQ(simi2c_LogCount(0), 0u);
}

TEST(I2cApiTest, RefusesBadBusesAndTakenAddresses) {
  simboard_Reset();
  EXPECT_FALSE(simi2c_AttachSRF08(2, 0x70));
  EXPECT_FALSE(simi2c_AttachSRF08(-1, 0x70));
  EXPECT_FALSE(simi2c_AttachSRF08(0, 0x80));
  EXPECT_TRUE(simi2c_AttachSRF08(1, 0x70));
  EXPECT_FALSE(simi2c_AttachEEPROM(1, 0x70));
  EXPECT_FALSE(simi2c_SetRangerDistance(0, 0x70, 100));
  EXPECT_FALSE(simi2c_SetFault(2, SIMI2C_FAULT_NONE));
  EXPECT_FALSE(simi2c_SetFault(0, 6));
  uint8_t v;
  EXPECT_FALSE(simi2c_EepromPeek(1, 0x70, 0, &v));
}

}  // namespace
}  // namespace tarnix::test

namespace {

class I2cPowerOn : public tarnix::test::BoardTest {};

TEST_F(I2cPowerOn, PinsStayGpioUntilAModuleIsGivenThem) {
  using tarnix::test::i2creg::kPinRegister;
  using tarnix::test::i2creg::kSouthBridge;
  EXPECT_EQ(simpci_Peek(kSouthBridge | kPinRegister, 1) & 0x06u, 0u);
  // GPIO drives bit 7 (module 1's SDA, also the SPI slave select) until 0xCC bit 2 is set.
  io_outpb(0x9B, 0x80);
  io_outpb(0x7B, 0x00);
  EXPECT_FALSE(board().gpio.pin(3, 7).level());
  simpci_Poke(kSouthBridge | kPinRegister, 1, 0x04);
  EXPECT_TRUE(board().gpio.pin(3, 7).level());  // the idle module releases its SDA
}

TEST_F(I2cPowerOn, DetachedPeripheralsNoLongerFollowTheSouthBridge) {
  using tarnix::test::i2creg::kPinRegister;
  using tarnix::test::i2creg::kSouthBridge;
  board().detach(board().find<tarnix::sim::I2cPeripherals>());
  simpci_Poke(kSouthBridge | kPinRegister, 1, 0x06);
  for (unsigned bit = 4; bit < 8; ++bit) EXPECT_FALSE(board().gpio.peripheral(3, bit)) << bit;
}

}  // namespace
