// SPDX-License-Identifier: MIT
// The library's reading of the controller's flags, against a register block whose status
// the test writes: every flag combination the waits decode, the order of the clears, the
// single-bit tests and the read-modify-writes of the control registers. A real bus
// scene rarely raises two flags at once; a scripted block shows each combination.
#include <functional>

#include "i2c_fixture.h"

namespace tarnix::test {
namespace {

// Status bytes are decoded here without any bus traffic having to produce them. SetUp opens module
// 0 first and only then maps the scripted register block over its base, so what a test calls
// afterwards meets flags the test chose. Most tests set the module state and the status byte
// through script(), make one library call, then compare the result, the recorded error, the next
// state and the logged register writes. The log keeps the order of accesses, which is how the
// order of flag clears is checked. TearDown unmaps the block before the base fixture shuts down.
class I2cStatusDecode : public I2cTest {
 protected:
  void SetUp() override {
    I2cTest::SetUp();
    ASSERT_TRUE(i2c_Initialize(0));
    module_.map(kModule0Base);
  }
  void TearDown() override {
    module_.unmap();
    I2cTest::TearDown();
  }
  // Forces the state directly, so no start or address phase has to run first. The log is emptied
  // and the error reset to 0 and "none", which lets a successful row prove that the call recorded
  // nothing. The data register is left as it was; a test that reads a byte must load it itself.
  void script(int state, uint8_t status) {
    I2C_action[0] = state;
    module_.regs[kRegStatus] = status;
    module_.log.clear();
    err_SetMsg(0, "none");
  }
  ScriptedModule module_;
};

// One status byte and everything the call must make of it. status_writes is compared as an exact
// sequence, so a missing, extra or reordered clear fails the row.
struct DecodeCase {
  uint8_t status;
  bool ok;
  int code;
  const char* msg;
  std::vector<uint8_t> status_writes;  // in order
};

// The done flag 0x20 is cleared first in each row, then the error flags that were found. 0x29 is
// done, loss and master (0x20 + 0x08 + 0x01) and gives 621. 0x28 lacks the master bit yet still
// gives 621, so loss outranks the mode check; 620 is left for 0x20, where no error flag explains
// the missing mode.
TEST_F(I2cStatusDecode, ByteSentIsJudgedByLossThenAcknowledgeThenMasterMode) {
  const DecodeCase cases[] = {
      {0x21, true, 0, "none", {0x20}},
      {0x29, false, 621, "arbitration loss for I2C bus", {0x20, 0x08}},
      {0x31, false, 622, "receive no ACK after transmitting", {0x20, 0x10}},
      // Both: both flags cleared, the missing acknowledge is what stays recorded.
      {0x39, false, 622, "receive no ACK after transmitting", {0x20, 0x08, 0x10}},
      {0x28, false, 621, "arbitration loss for I2C bus", {0x20, 0x08}},
      {0x20, false, 620, "I2C0 module isn't in Master Mode", {0x20}},
  };
  for (const DecodeCase& c : cases) {
    SCOPED_TRACE(::testing::Message() << "status 0x" << std::hex << int{c.status});
    script(I2C_STATE_MASTER_TX, c.status);
    EXPECT_EQ(i2cmaster_Write(0, 0x5A), c.ok);
    EXPECT_EQ(tarnix_GetErrCode(), c.code);
    EXPECT_EQ(err_msg(), c.msg);
    // Has to be an ASSERT, since front() on an empty log would be undefined behaviour.
    ASSERT_FALSE(module_.log.empty());
    EXPECT_EQ(module_.log.front(), (RegAccess{true, kRegData, 0x5A}));  // the byte goes out first
    EXPECT_EQ(module_.writes_to(kRegStatus), c.status_writes);
    EXPECT_EQ(I2C_action[0], c.ok ? I2C_STATE_MASTER_TX : I2C_STATE_IDLE);
  }
}

// 0x51 carries the acknowledge flag 0x10 and still succeeds, and 0x10 is not among the writes.
// With loss added, 0x59 clears 0x40 and 0x08 only, so the acknowledge flag is left set.
TEST_F(I2cStatusDecode, ByteReceivedIgnoresTheAcknowledgeError) {
  const DecodeCase cases[] = {
      {0x41, true, 0, "none", {0x40}},
      {0x51, true, 0, "none", {0x40}},
      {0x49, false, 621, "arbitration loss for I2C bus", {0x40, 0x08}},
      {0x59, false, 621, "arbitration loss for I2C bus", {0x40, 0x08}},
      {0x40, false, 620, "I2C0 module isn't in Master Mode", {0x40}},
  };
  for (const DecodeCase& c : cases) {
    SCOPED_TRACE(::testing::Message() << "status 0x" << std::hex << int{c.status});
    script(I2C_STATE_MASTER_RX, c.status);
    module_.regs[kRegData] = 0xC3;
    EXPECT_EQ(i2cmaster_Read1(0, false), c.ok ? 0xC3u : I2C_READ_FAILED);
    EXPECT_EQ(tarnix_GetErrCode(), c.code);
    EXPECT_EQ(err_msg(), c.msg);
    EXPECT_EQ(module_.writes_to(kRegStatus), c.status_writes);
    EXPECT_EQ(I2C_action[0], c.ok ? I2C_STATE_MASTER_RX : I2C_STATE_IDLE);
  }
}

TEST_F(I2cStatusDecode, StartOutsideMasterModeAddressesNobody) {
  for (int speed : {I2C_SPEED_STANDARD, I2C_SPEED_HIGH}) {
    SCOPED_TRACE(speed);
    // Written straight into the library's state, so both speeds take their own path through the
    // start while the master bit stays clear.
    I2C_speedMode[0] = speed;
    script(I2C_STATE_IDLE, 0x00);
    EXPECT_FALSE(i2cmaster_Start(0, 0x50, 0));
    EXPECT_EQ(tarnix_GetErrCode(), 630);
    EXPECT_EQ(err_msg(), "can't start a transaction in Slave state");
    EXPECT_TRUE(module_.writes_to(kRegMasterAddr).empty());  // not even the master code
    EXPECT_EQ(I2C_action[0], I2C_STATE_IDLE);
  }
}

// Flags are ranked: 0x40 (byte received), then 0x04 (end), then 0x80 (request). 0x84 therefore
// ends the exchange although a request is also set, and 0x3B, which has none of the three, stays
// pending.
TEST_F(I2cStatusDecode, ListenReportsAReceivedByteBeforeTheEndAndTheEndBeforeARequest) {
  struct Case {
    uint8_t status;
    int result;
    int state;
  };
  const Case cases[] = {
      {0x44, I2C_LISTEN_RX_READY, I2C_STATE_SLAVE_RX_READY},
      {0xC0, I2C_LISTEN_RX_READY, I2C_STATE_SLAVE_RX_READY},
      {0x84, I2C_LISTEN_DONE, I2C_STATE_IDLE},
      {0x80, I2C_LISTEN_TX_REQUEST, I2C_STATE_SLAVE_TX_REQ},
      {0x3B, I2C_LISTEN_PENDING, I2C_STATE_SLAVE_LISTEN},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << "status 0x" << std::hex << int{c.status});
    // Listen moves the state on, so each row has to be put back into listening first.
    script(I2C_STATE_SLAVE_LISTEN, c.status);
    EXPECT_EQ(i2cslave_Listen(0), c.result);
    EXPECT_EQ(I2C_action[0], c.state);
    // Only the end of the exchange clears flags, all six of them.
    EXPECT_EQ(module_.writes_to(kRegStatus),
              c.result == I2C_LISTEN_DONE ? std::vector<uint8_t>{0xFC} : std::vector<uint8_t>{});
  }
}

TEST_F(I2cStatusDecode, SlaveReadClearsTheFlagBeforeTakingTheByteAndTheEndFollows) {
  script(I2C_STATE_IDLE, 0x00);
  // From idle the first call only begins listening, so the flags are set after it.
  ASSERT_EQ(i2cslave_Listen(0), I2C_LISTEN_BEGUN);
  module_.regs[kRegStatus] = 0x44;  // last byte and the end of the exchange at once
  module_.regs[kRegData] = 0x99;
  ASSERT_EQ(i2cslave_Listen(0), I2C_LISTEN_RX_READY);
  module_.log.clear();
  EXPECT_EQ(i2cslave_Read(0), 0x99u);
  // Comparing the whole log, reads included, means Read may touch nothing else in the block.
  // Writing 0x40 turns status 0x44 into 0x04, so the next Listen finds the end flag alone and
  // finishes.
  EXPECT_EQ(module_.log,
            (std::vector<RegAccess>{{true, kRegStatus, 0x40}, {false, kRegData, 0x99}}));
  EXPECT_EQ(i2cslave_Listen(0), I2C_LISTEN_DONE);
  EXPECT_EQ(module_.regs[kRegStatus], 0x00);
  EXPECT_EQ(I2C_action[0], I2C_STATE_IDLE);
}

// Each test sees its bit alone, then every bit except its own. For bit 3 that is 0x08, which must
// give exactly 1 and not the mask value, then 0xF7, which must give 0; a mask that is too wide
// fails the second step.
TEST_F(I2cStatusDecode, SingleBitTestsReadTheirOwnBit) {
  struct Case {
    const char* name;
    int (*test)(int);
    unsigned offset;
    unsigned bit;
  };
  const Case cases[] = {
      {"i2c_IsMaster", i2c_IsMaster, kRegStatus, 0},
      {"i2c_CheckBusBusy", i2c_CheckBusBusy, kRegStatus, 1},
      {"i2cmaster_CheckARLoss", i2cmaster_CheckARLoss, kRegStatus, 3},
      {"i2cmaster_CheckAckErr", i2cmaster_CheckAckErr, kRegStatus, 4},
      {"i2c_CheckTXDone", i2c_CheckTXDone, kRegStatus, 5},
      {"i2c_CheckRXRdy", i2c_CheckRXRdy, kRegStatus, 6},
      {"i2cslave_CheckSlaveWREQ", i2cslave_CheckSlaveWREQ, kRegStatus, 7},
      {"i2cmaster_CheckStopBit", i2cmaster_CheckStopBit, kRegControl, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    uint8_t bit = static_cast<uint8_t>(1u << c.bit);
    module_.regs[c.offset] = bit;
    EXPECT_EQ(c.test(0), 1);
    module_.regs[c.offset] = static_cast<uint8_t>(~bit);
    EXPECT_EQ(c.test(0), 0);
    module_.regs[c.offset] = 0;
  }
}

// The starting values hold other bits that must survive, as in 0x54 becoming 0x56 for the stop
// bit. The filter and HSM switches work inverted: enabling clears a bit (0x7F to 0x5F), disabling
// sets it (0x41 to 0x61).
TEST_F(I2cStatusDecode, ControlBitCallsChangeOnlyTheirBits) {
  ASSERT_TRUE(simboard_SetCpuModel(23));  // the filter and HSM switches exist here
  struct Case {
    const char* name;
    std::function<void()> call;
    unsigned offset;
    uint8_t before;
    uint8_t written;
  };
  const Case cases[] = {
      {"i2cmaster_SetStopBit", [] { i2cmaster_SetStopBit(0); }, kRegControl, 0x54, 0x56},
      {"i2cslave_EnableNAK", [] { i2cslave_EnableNAK(0); }, kRegControl, 0xA4, 0xA5},
      {"i2cslave_EnableACK", [] { i2cslave_EnableACK(0); }, kRegControl, 0xAB, 0xAA},
      {"i2c_EnableINT", [] { i2c_EnableINT(0, 0x0C); }, kRegControl, 0x41, 0x4D},
      {"i2c_DisableINT", [] { i2c_DisableINT(0, 0xFC); }, kRegControl, 0xFF, 0x03},
      {"i2c_EnableNoiseFilter", [] { i2c_EnableNoiseFilter(0); }, kRegExtControl, 0x7F, 0x5F},
      {"i2c_DisableNoiseFilter", [] { i2c_DisableNoiseFilter(0); }, kRegExtControl, 0x41, 0x61},
      {"i2c_EnableStandardHSM", [] { i2c_EnableStandardHSM(0); }, kRegExtControl, 0x7F, 0x6F},
      {"i2c_DisableStandardHSM", [] { i2c_DisableStandardHSM(0); }, kRegExtControl, 0x41, 0x51},
      {"i2c_Reset", [] { ASSERT_TRUE(i2c_Reset(0)); }, kRegExtControl, 0x30, 0xB0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    module_.regs[c.offset] = c.before;
    module_.log.clear();
    c.call();
    std::vector<RegAccess> writes;
    // Reads are dropped because a read-modify-write needs them. Exactly one write may remain, so a
    // value built up in two steps would fail.
    for (const RegAccess& a : module_.log)
      if (a.write) writes.push_back(a);
    EXPECT_EQ(writes, (std::vector<RegAccess>{{true, c.offset, c.written}}));
  }
}

}  // namespace
}  // namespace tarnix::test
