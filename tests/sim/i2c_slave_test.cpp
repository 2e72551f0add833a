// SPDX-License-Identifier: MIT
// The controller's slave side driven by the remote master, and the EEPROM model, both
// through raw registers.
#include <gtest/gtest.h>

#include "i2c_sim_helpers.h"

namespace tarnix::test {
namespace {

using namespace i2creg;

// Seven bits, so on the wire it becomes 0xFE for a remote write and 0xFF for a remote read, as the
// logs below show.
constexpr uint8_t kOwnAddress = 0x7F;

class I2cSlaveTest : public I2cSimTest {
 protected:
  void SetUp() override {
    // The base set-up comes first because it hands the pins to the modules; without them nothing
    // on the bus would reach this one.
    I2cSimTest::SetUp();
    set_divisors(0, 165, 2);
    wr(0, kSlaveAddress, kOwnAddress << 1);
  }
  // Polls until the status shows something for the slave side, as a listening
  // program would; the status seen.
  uint8_t next_slave_event() {
    uint64_t end = now() + 10'000'000;
    while (now() < end) {
      uint8_t s = rd(0, kStatus);
      // The flags are left set: the caller must write them back as ones, or the next call returns
      // the same event again.
      if (s & (kRxReady | kSlaveEnd | kSlaveWreq)) return s;
    }
    // Zero can only mean a time-out, since a reported status has at least one of the three bits.
    return 0;
  }
};

TEST_F(I2cSlaveTest, RemoteWriteArrivesByteByByteWithClockStretching) {
  const uint8_t data[] = {0x11, 0x22, 0x33};
  ASSERT_TRUE(simi2c_RemoteWrite(0, kOwnAddress, data, sizeof data));
  EXPECT_FALSE(simi2c_RemoteWrite(0, kOwnAddress, data, 1));  // one exchange at a time
  std::vector<uint8_t> got;
  bool saw_slave_mode = false;
  for (;;) {
    uint8_t s = next_slave_event();
    ASSERT_NE(s, 0);
    saw_slave_mode |= (s & kMaster) == 0;
    // Data is looked at before the end flag, and only kRxReady is cleared, so a slave end seen
    // together with the last byte is still there on the next round.
    if (s & kRxReady) {
      simtime_Advance(1'000'000);  // the remote master waits as long as it takes
      // Clear first, then read: the data read lets the remote master go on, and a later clear
      // could wipe the flag of the following byte.
      wr(0, kStatus, kRxReady);
      got.push_back(rd(0, kData));
      continue;
    }
    ASSERT_EQ(s & kSlaveEnd, kSlaveEnd);
    wr(0, kStatus, kClearable);
    break;
  }
  EXPECT_TRUE(saw_slave_mode);
  EXPECT_EQ(got, std::vector<uint8_t>(data, data + 3));
  EXPECT_EQ(rd(0, kStatus) & (kMaster | kBusy | kClearable), kMaster);  // master again
  EXPECT_TRUE(simi2c_RemoteDone(0));
  EXPECT_EQ(log_text(0), "S A:FE+ D:11+ D:22+ D:33+ P");
}

TEST_F(I2cSlaveTest, NakSelectRefusesTheFirstDataByte) {
  wr(0, kControl, kNakSelect);
  const uint8_t data[] = {0x11, 0x22};
  ASSERT_TRUE(simi2c_RemoteWrite(0, kOwnAddress, data, sizeof data));
  uint8_t s = next_slave_event();
  ASSERT_EQ(s & kRxReady, kRxReady);
  EXPECT_EQ(rd(0, kData), 0x11);  // the byte is there all the same
  simtime_Advance(100'000);
  EXPECT_TRUE(simi2c_RemoteDone(0));
  EXPECT_EQ(rd(0, kStatus) & kSlaveEnd, kSlaveEnd);
  // The refused byte ends the exchange, so 0x22 never reaches the bus.
  EXPECT_EQ(log_text(0), "S A:FE+ D:11- P");
}

TEST_F(I2cSlaveTest, RemoteReadTakesTheBytesTheSlaveWrites) {
  ASSERT_TRUE(simi2c_RemoteRead(0, kOwnAddress, 2));
  const uint8_t answer[] = {0xAA, 0x55};
  for (uint8_t b : answer) {
    uint8_t s = next_slave_event();
    ASSERT_EQ(s & kSlaveWreq, kSlaveWreq);
    EXPECT_EQ(s & kMaster, 0);
    // The request is cleared before the byte is supplied, and only kTxDone after it, so a request
    // for the next byte survives until the next round.
    wr(0, kStatus, kSlaveWreq);
    wr(0, kData, b);
    ASSERT_TRUE(wait_status(0, kTxDone));
    wr(0, kStatus, kTxDone);
  }
  uint8_t s = next_slave_event();
  EXPECT_EQ(s & (kSlaveEnd | kSlaveWreq), kSlaveEnd);  // the last byte got NAK: no request
  EXPECT_TRUE(simi2c_RemoteDone(0));
  // Larger than the two bytes asked for, so the count comes from the exchange and not from the
  // buffer's size.
  uint8_t got[4] = {};
  ASSERT_EQ(simi2c_RemoteReceived(0, got, sizeof got), 2u);
  EXPECT_EQ(got[0], 0xAA);
  EXPECT_EQ(got[1], 0x55);
  EXPECT_EQ(log_text(0), "S A:FF+ D:AA+ D:55- P");
}

TEST_F(I2cSlaveTest, RemoteMasterToAnotherAddressLeavesTheModuleAlone) {
  const uint8_t data[] = {1};
  ASSERT_TRUE(simi2c_RemoteWrite(0, 0x12, data, 1));
  simtime_Advance(200'000);
  EXPECT_TRUE(simi2c_RemoteDone(0));
  // kClearable covers every flag from kSlaveEnd up, so this shows that the foreign address raised
  // none of them.
  EXPECT_EQ(rd(0, kStatus) & (kMaster | kClearable), kMaster);
  EXPECT_EQ(log_text(0), "S A:24- P");
}

TEST_F(I2cSlaveTest, ModuleDoesNotAnswerItsOwnAddressAsMaster) {
  wr(0, kMasterAddress, kOwnAddress << 1);
  EXPECT_EQ(finish_tx(0) & kAckErr, kAckErr);
}

TEST_F(I2cSlaveTest, RemoteMasterWaitsForAFreeBus) {
  ASSERT_TRUE(simi2c_AttachEEPROM(0, 0x50));
  // No stop follows, so the module keeps holding the bus; the remote exchange can start only after
  // the stop requested below.
  ASSERT_TRUE(address(0, 0x50, false));
  const uint8_t data[] = {0x42};
  ASSERT_TRUE(simi2c_RemoteWrite(0, kOwnAddress, data, 1));
  simtime_Advance(1'000'000);
  EXPECT_FALSE(simi2c_RemoteDone(0));
  ASSERT_TRUE(send(0, 0x00));
  request_stop(0);
  ASSERT_TRUE(wait_stop_sent(0));
  ASSERT_EQ(next_slave_event() & kRxReady, kRxReady);
  EXPECT_EQ(rd(0, kData), 0x42);
  simtime_Advance(100'000);
  EXPECT_TRUE(simi2c_RemoteDone(0));
  EXPECT_EQ(log_text(0), "S A:A0+ D:00+ P S A:FE+ D:42+ P");
}

TEST_F(I2cSlaveTest, EepromPageWriteWrapsAndIsBusyDuringTheWriteCycle) {
  ASSERT_TRUE(simi2c_AttachEEPROM(0, 0x50));
  // Read back at the very end: the eight-byte read leaves the EEPROM at 8, and nine more bytes
  // cover 0x08 to 0x10, making this one got[8].
  ASSERT_TRUE(simi2c_EepromPoke(0, 0x50, 0x10, 0x99));
  ASSERT_TRUE(write_bytes(0, 0x50, {0x06, 0xA0, 0xA1, 0xA2, 0xA3}));  // 6, 7, then 0, 1
  uint8_t v = 0;
  ASSERT_TRUE(simi2c_EepromPeek(0, 0x50, 0x07, &v));
  EXPECT_EQ(v, 0xA1);
  ASSERT_TRUE(simi2c_EepromPeek(0, 0x50, 0x08, &v));
  EXPECT_EQ(v, 0xFF);
  wr(0, kMasterAddress, 0x50 << 1);
  EXPECT_EQ(finish_tx(0) & kAckErr, kAckErr);  // writing: silent
  simtime_Advance(5'000'000);
  ASSERT_TRUE(address(0, 0x50, false));
  // Sets the read position to 0 and leaves the transaction open, so read_bytes goes on with a
  // repeated start.
  ASSERT_TRUE(send(0, 0x00));
  std::vector<uint8_t> got;
  ASSERT_TRUE(read_bytes(0, 0x50, 8, got));
  EXPECT_EQ(got, (std::vector<uint8_t>{0xA2, 0xA3, 0xFF, 0xFF, 0xFF, 0xFF, 0xA0, 0xA1}));
  ASSERT_TRUE(read_bytes(0, 0x50, 9, got));  // a current-address read goes on from 8
  EXPECT_EQ(got[8], 0x99);
}

TEST_F(I2cSlaveTest, EepromReadWrapsAtTheEndOfMemory) {
  ASSERT_TRUE(simi2c_AttachEEPROM(1, 0x51));
  ASSERT_TRUE(simi2c_EepromPoke(1, 0x51, 0xFF, 0x12));
  ASSERT_TRUE(simi2c_EepromPoke(1, 0x51, 0x00, 0x34));
  // SetUp programs module 0 only; 33 x 1 cycles of 33 MHz give module 1 a bit time of 1 us.
  set_divisors(1, 33, 1);
  ASSERT_TRUE(address(1, 0x51, false));
  // Starts at the last cell, so the second byte read must come from 0x00.
  ASSERT_TRUE(send(1, 0xFF));
  std::vector<uint8_t> got;
  ASSERT_TRUE(read_bytes(1, 0x51, 2, got));
  EXPECT_EQ(got, (std::vector<uint8_t>{0x12, 0x34}));
  EXPECT_EQ(simi2c_LogCount(0), 0u);  // the other bus saw nothing
}

}  // namespace
}  // namespace tarnix::test
