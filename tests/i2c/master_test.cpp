// SPDX-License-Identifier: MIT
// The master state machine: every usage error of every state, the counted calls, the
// hardware bus faults and the way back to idle after each.
#include "i2c_fixture.h"

namespace tarnix::test {
namespace {

// Checks the master calls against the library's state variable I2C_action[0], first for misuse and
// then for faults on the wire. The usage tests walk a table of states and calls: enter() puts
// module 0 into a row's state, fails() makes one call, and the test compares the error text, the
// state and the bus log with what was there before. They run in both hardware and software mode.
// The fault tests open the controller only, switch on a simulator fault, check the error code and
// text, and end by showing that a transfer succeeds again.
constexpr uint8_t kEeprom = 0x50;

// The order is shared with kOpNames and with the columns of kTable, so a new operation has to go
// in at the same place in all three. kOps stays last because it is the count that sizes the
// arrays.
enum Op { kStart, kWrite, kWriteLast, kRead1, kRead1SecondLast, kReadLast, kSetRestart, kOps };
const char* const kOpNames[kOps] = {"Start",      "Write",    "WriteLast", "Read1",
                                    "Read1(2nd)", "ReadLast", "SetRestart"};

// These texts are compared in full with err_msg(), so a change of wording in the library has to be
// repeated here. E1 names I2C0 because the tests use module 0.
const char* const E1 = "can't start a transaction because I2C0 isn't idle";
const char* const E2 = "must start a correct transaction before writing data";
const char* const E3 = "must start a correct transaction before reading data";
const char* const E4 = "wrong time to call i2cmaster_SetRestart()";
const char* const E5 = "set Second-Last-Read before calling i2cmaster_ReadLast()";
const char* const E6 = "call i2cmaster_ReadLast() to read the last byte";
// A null entry marks a call that is legal in that state. The test skips such cells by comparing
// pointers, so there is no text to match.
const char* const OK = nullptr;

// One state and, for each Op in enum order, the message that call must give there.
struct StateRow {
  int state;
  const char* expected[kOps];
};

// Of the 63 cells 11 are legal, which leaves 52 refused calls for each mode. ReadLast is legal
// straight after a read start, for a one-byte read, but once a plain Read1 has run it gives E5
// until a Read1 with the second-last flag has moved the state to MASTER_RX_LAST. From there only
// ReadLast is accepted.
const StateRow kTable[] = {
    {I2C_STATE_OFF, {E1, E2, E2, E3, E3, E3, E4}},
    {I2C_STATE_SLAVE_LISTEN, {E1, E2, E2, E3, E3, E3, E4}},
    {I2C_STATE_SLAVE_TX_REQ, {E1, E2, E2, E3, E3, E3, E4}},
    {I2C_STATE_SLAVE_RX_READY, {E1, E2, E2, E3, E3, E3, E4}},
    {I2C_STATE_IDLE, {OK, E2, E2, E3, E3, E3, E4}},
    {I2C_STATE_MASTER_TX, {E1, OK, OK, E3, E3, E3, OK}},
    {I2C_STATE_MASTER_RX_START, {E1, E2, E2, OK, OK, OK, OK}},
    {I2C_STATE_MASTER_RX, {E1, E2, E2, OK, OK, E5, E4}},
    {I2C_STATE_MASTER_RX_LAST, {E1, E2, E2, E6, E6, OK, E4}},
};

// Brings module 0 into `state` the way a program would; the slave states and OFF are
// only set, since no usage error looks at the bus.
void enter(int state) {
  // The ASSERT macros return from the enclosing function, which is why this one is void. They
  // leave enter() but do not by themselves end the test that called it.
  switch (state) {
    case I2C_STATE_MASTER_TX:
      ASSERT_TRUE(i2cmaster_Start(0, kEeprom, 0)) << err_msg();
      break;
    case I2C_STATE_MASTER_RX_START:
      ASSERT_TRUE(i2cmaster_Start(0, kEeprom, 1)) << err_msg();
      break;
    case I2C_STATE_MASTER_RX:
      ASSERT_TRUE(i2cmaster_Start(0, kEeprom, 1));
      // The flag passed to Read1 decides the state that follows: false stays in MASTER_RX for more
      // bytes, true announces the second-last byte and leads to MASTER_RX_LAST.
      ASSERT_NE(i2cmaster_Read1(0, false), I2C_READ_FAILED) << err_msg();
      break;
    case I2C_STATE_MASTER_RX_LAST:
      ASSERT_TRUE(i2cmaster_Start(0, kEeprom, 1));
      ASSERT_NE(i2cmaster_Read1(0, true), I2C_READ_FAILED) << err_msg();
      break;
    case I2C_STATE_IDLE:
      break;
    default:
      I2C_action[0] = state;
  }
  // Confirms the real calls ended in the wanted state; otherwise a row could be tested from the
  // wrong starting point.
  ASSERT_EQ(I2C_action[0], state);
}

// Runs `op` and reports whether it failed.
bool fails(Op op) {
  // Brings two failure conventions to one bool: starts, writes and restarts return false, while
  // reads return I2C_READ_FAILED. The default branch is kSetRestart.
  switch (op) {
    case kStart:
      return !i2cmaster_Start(0, kEeprom, 0);
    case kWrite:
      return !i2cmaster_Write(0, 0x11);
    case kWriteLast:
      return !i2cmaster_WriteLast(0, 0x11);
    case kRead1:
      return i2cmaster_Read1(0, false) == I2C_READ_FAILED;
    case kRead1SecondLast:
      return i2cmaster_Read1(0, true) == I2C_READ_FAILED;
    case kReadLast:
      return i2cmaster_ReadLast(0) == I2C_READ_FAILED;
    default:
      return !i2cmaster_SetRestart(0, kEeprom, 1);
  }
}

class I2cUsageErrors : public I2cTest, public ::testing::WithParamInterface<Mode> {};

TEST_P(I2cUsageErrors, EveryWrongCallFailsWith630AndChangesNothing) {
  for (const StateRow& row : kTable) {
    for (int op = 0; op < kOps; ++op) {
      if (row.expected[op] == OK) continue;
      SCOPED_TRACE(::testing::Message()
                   << "state 0x" << std::hex << row.state << " " << kOpNames[op]);
      // Each cell gets a new board and a new opening, so nothing left by one refused call can
      // influence the next.
      simboard_Reset();
      ASSERT_TRUE(simi2c_AttachEEPROM(0, kEeprom));
      ASSERT_TRUE(open_module0(GetParam()));
      enter(row.state);
      // Cleared after enter(), whose own start and read put events on the bus. Any event counted
      // below therefore comes from the refused call.
      simi2c_LogClear(0);
      EXPECT_TRUE(fails(static_cast<Op>(op)));
      EXPECT_EQ(tarnix_GetErrCode(), 630);
      EXPECT_EQ(err_msg(), row.expected[op]);
      EXPECT_EQ(I2C_action[0], row.state);
      EXPECT_EQ(simi2c_LogCount(0), 0u);  // nothing reached the bus
      // Some cases have a transaction open or a state that was only written into the variable;
      // closing then begins from idle in every case.
      I2C_action[0] = I2C_STATE_IDLE;
      i2c_Close();
    }
  }
}

TEST_P(I2cUsageErrors, CountedCallsCheckTheCountAndStopWhenItIsUsedUp) {
  ASSERT_TRUE(simi2c_AttachEEPROM(0, kEeprom));
  ASSERT_TRUE(open_module0(GetParam()));
  simi2c_LogClear(0);
  // Zero and a negative count are both refused before anything goes out, as the log check after
  // the loop shows.
  for (int count : {0, -1}) {
    EXPECT_FALSE(i2cmaster_StartN(0, kEeprom, 0, count));
    EXPECT_EQ(tarnix_GetErrCode(), 630);
    EXPECT_EQ(err_msg(), "the number of bytes to read/write must > 0");
  }
  EXPECT_EQ(simi2c_LogCount(0), 0u);

  // A restart recorded without the N form opens a transaction of zero bytes.
  ASSERT_TRUE(i2cmaster_StartN(0, kEeprom, 0, 1));
  ASSERT_TRUE(i2cmaster_SetRestart(0, kEeprom, 1));
  // The only counted byte uses up the count of 1, so this write also carries out the recorded
  // restart. The module is then in a read transaction with a count of 0.
  ASSERT_TRUE(i2cmaster_WriteN(0, 0x00)) << err_msg();
  EXPECT_EQ(I2C_action[0], I2C_STATE_MASTER_RX_START);
  EXPECT_EQ(I2C_count[0], 0);
  // Plants a known error code. If either of the next two calls recorded an error, the code would
  // no longer be 1.
  err_SetMsg(1, "marker");
  size_t events = simi2c_LogCount(0);
  // A plain write in this state is a usage error (E2 in the table). Success here shows that a
  // used-up count makes the call return before the state matters.
  EXPECT_TRUE(i2cmaster_WriteN(0, 0x55));
  EXPECT_EQ(i2cmaster_ReadN(0), 0u);
  EXPECT_EQ(tarnix_GetErrCode(), 1);  // nothing recorded
  EXPECT_EQ(simi2c_LogCount(0), events);
  // The counted calls did nothing, so the restarted read is still open; reading one byte with
  // ReadLast ends it and returns the module to idle.
  EXPECT_NE(i2cmaster_ReadLast(0), I2C_READ_FAILED) << err_msg();
  EXPECT_EQ(I2C_action[0], I2C_STATE_IDLE);
}

INSTANTIATE_TEST_SUITE_P(Modes, I2cUsageErrors, ::testing::Values(Mode::Hardware, Mode::Software),
                         ModeName());

// --- Hardware bus faults -------------------------------------------------------------------
class I2cBusFaults : public I2cTest {
 protected:
  void SetUp() override {
    I2cTest::SetUp();
    ASSERT_TRUE(simi2c_AttachEEPROM(0, kEeprom));
    ASSERT_TRUE(open_module0(Mode::Hardware));
  }
  // After the fault is gone a whole transfer works again.
  void expect_recovered() {
    ASSERT_TRUE(simi2c_SetFault(0, SIMI2C_FAULT_NONE));
    // Checked before the new transfer, so it is the failed call itself that must have brought the
    // state back to idle.
    EXPECT_EQ(I2C_action[0], I2C_STATE_IDLE);
    delay_ms(10);
    const uint8_t data[] = {0x08, 0x99};
    EXPECT_TRUE(i2c_Send(kEeprom, data, 2)) << err_msg();
    EXPECT_EQ(I2C_action[0], I2C_STATE_IDLE);
  }
};

TEST_F(I2cBusFaults, NoAcknowledgeFailsWith622) {
  // Started before the fault is switched on, so the address is acknowledged and the failure falls
  // on the data byte.
  ASSERT_TRUE(i2cmaster_Start(0, kEeprom, 0));
  ASSERT_TRUE(simi2c_SetFault(0, SIMI2C_FAULT_NO_ACK));
  EXPECT_FALSE(i2cmaster_Write(0, 0x01));
  EXPECT_EQ(tarnix_GetErrCode(), 622);
  EXPECT_EQ(err_msg(), "receive no ACK after transmitting");
  // The mask covers lost arbitration (0x08) and acknowledge error (0x10).
  EXPECT_EQ(i2c_ReadStatREG(0) & 0x18, 0);  // flag cleared
  // The module is idle now, so a further write is a usage error.
  EXPECT_FALSE(i2cmaster_Write(0, 0x02));
  EXPECT_EQ(err_msg(), "must start a correct transaction before writing data");
  expect_recovered();
}

TEST_F(I2cBusFaults, LostArbitrationFailsWith621) {
  ASSERT_TRUE(simi2c_SetFault(0, SIMI2C_FAULT_ARB_LOSS));
  const uint8_t data[] = {0x08, 0x01};
  EXPECT_FALSE(i2c_Send(kEeprom, data, 2));
  EXPECT_EQ(tarnix_GetErrCode(), 621);
  EXPECT_EQ(err_msg(), "arbitration loss for I2C bus");
  EXPECT_EQ(i2c_ReadStatREG(0) & 0x08, 0);
  expect_recovered();
}

TEST_F(I2cBusFaults, MissingTransmitDoneFailsWith620AfterTheTimeout) {
  ASSERT_TRUE(simi2c_SetFault(0, SIMI2C_FAULT_NO_TXDONE));
  uint64_t t0 = simtime_Now();
  EXPECT_FALSE(i2cmaster_Start(0, kEeprom, 0));
  // Simulated time is in nanoseconds, so dividing by 1000000 gives milliseconds. The start fails
  // only after waiting at least 500 of them for its address byte.
  EXPECT_GE((simtime_Now() - t0) / 1000000, 500u);
  EXPECT_EQ(tarnix_GetErrCode(), 620);
  EXPECT_EQ(err_msg(), "I2C0 module doesn't respond");
  EXPECT_EQ(I2C_action[0], I2C_STATE_IDLE);
  expect_recovered();
}

TEST_F(I2cBusFaults, StopThatNeverCompletesFailsWith620) {
  ASSERT_TRUE(simi2c_SetFault(0, SIMI2C_FAULT_STOP_STUCK));
  const uint8_t data[] = {0x08, 0x01};
  EXPECT_FALSE(i2c_Send(kEeprom, data, 2));
  EXPECT_EQ(tarnix_GetErrCode(), 620);
  EXPECT_EQ(err_msg(), "fail to stop the transaction");
  // A read whose stop fails reports failure although its byte arrived.
  uint8_t b = 0x42;
  EXPECT_FALSE(i2c_Receive(kEeprom, &b, 1));
  EXPECT_EQ(err_msg(), "fail to stop the transaction");
  // The stuck stop request keeps the controller from starting again until it is reset.
  ASSERT_TRUE(simi2c_SetFault(0, SIMI2C_FAULT_NONE));
  ASSERT_TRUE(i2c_Reset(0));
  expect_recovered();
}

TEST_F(I2cBusFaults, RestartSurvivesAFailedWriteAndIsDroppedByTheNextStart) {
  ASSERT_TRUE(i2cmaster_Start(0, kEeprom, 0));
  ASSERT_TRUE(i2cmaster_SetRestart(0, kEeprom, 1));
  ASSERT_TRUE(simi2c_SetFault(0, SIMI2C_FAULT_NO_ACK));
  EXPECT_FALSE(i2cmaster_Write(0, 0x00));
  // The failed write does not use up the recorded restart. The next start has to drop it, or the
  // WriteLast below would turn into a read instead of ending with a stop.
  EXPECT_TRUE(I2C_rsInfo[0].restart);
  ASSERT_TRUE(simi2c_SetFault(0, SIMI2C_FAULT_NONE));
  ASSERT_TRUE(i2cmaster_Start(0, kEeprom, 0)) << err_msg();
  EXPECT_FALSE(I2C_rsInfo[0].restart);
  simi2c_LogClear(0);
  EXPECT_TRUE(i2cmaster_WriteLast(0, 0x00)) << err_msg();
  EXPECT_EQ(I2C_action[0], I2C_STATE_IDLE);
  // The log was cleared after the start, so it holds just the data byte and the stop. A leftover
  // restart would show up as R followed by the read address A1.
  EXPECT_EQ(bus_log(0), "D:00+ P");
}

TEST_F(I2cBusFaults, OneByteReadArmsTheStopBeforeStartingTheReception) {
  ASSERT_TRUE(i2cmaster_Start(0, kEeprom, 1));
  // Recording begins after the start, so the log holds only the port accesses of ReadLast.
  simport_LogClear();
  simport_LogEnable(true);
  ASSERT_NE(i2cmaster_ReadLast(0), I2C_READ_FAILED) << err_msg();
  simport_LogEnable(false);
  // -1 means not found. The two ASSERT_GE checks are needed because a missing stop at -1 would
  // otherwise pass as earlier than the data read.
  long stop_at = -1, data_read_at = -1;
  const std::vector<SIM_PortAccess> log = port_log();
  for (size_t i = 0; i < log.size(); ++i) {
    const SIM_PortAccess& a = log[i];
    // Bit 0x02 of the control register at the module base requests the stop; the data register is
    // at offset 4. Only the first match of each counts, since the order of those two is what the
    // test compares.
    if (a.write && a.port == kModule0Base && (a.value & 0x02) != 0 && stop_at < 0)
      stop_at = static_cast<long>(i);
    if (!a.write && a.port == kModule0Base + 4 && data_read_at < 0)
      data_read_at = static_cast<long>(i);
  }
  ASSERT_GE(stop_at, 0);
  ASSERT_GE(data_read_at, 0);
  EXPECT_LT(stop_at, data_read_at);
}

}  // namespace
}  // namespace tarnix::test
