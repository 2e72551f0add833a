// SPDX-License-Identifier: MIT
// Slave mode against the simulator's remote master: receiving, sending, and the usage
// errors of the polling protocol.
#include "i2c_fixture.h"

namespace tarnix::test {
namespace {

// Plays the slave on hardware module 0 while the simulator's remote master writes to it or reads
// from it. Each exchange is queued first, because listening is refused until the module is
// addressed; begin() then polls until listening starts, and serve() polls on, answering requests
// until the exchange is done. The tests step out of that sequence to check which calls each state
// refuses and that a refusal leaves the state alone.
constexpr uint8_t kOwnAddr = 0x42;
// Bounds the polling loops, so that an exchange that gets stuck fails the test instead of hanging
// it.
constexpr int kMaxPolls = 2000000;

class I2cSlave : public I2cTest {
 protected:
  void SetUp() override {
    I2cTest::SetUp();
    ASSERT_TRUE(i2c_Initialize(0));
    i2cslave_SetAddr(0, kOwnAddr);
  }

  // Polls while listening answers `state`; returns the first other answer.
  static int listen_past(int state) {
    // Starting from `state` gets the loop going. If the polls run out, `state` itself is returned,
    // which the callers' comparisons then report as a failure.
    int r = state;
    for (int n = 0; n < kMaxPolls && r == state; ++n) r = i2cslave_Listen(0);
    return r;
  }

  // Listening begins once the module stops reporting master mode, which it does while a
  // remote master addresses it.
  void begin() {
    ASSERT_EQ(listen_past(I2C_LISTEN_REFUSED), I2C_LISTEN_BEGUN) << err_msg();
    ASSERT_EQ(I2C_action[0], I2C_STATE_SLAVE_LISTEN);
  }

  // Polls until the exchange ends, answering every request; returns the bytes received.
  std::vector<uint8_t> serve(const std::vector<uint8_t>& to_send) {
    std::vector<uint8_t> got;
    size_t sent = 0;
    for (int n = 0; n < kMaxPolls; ++n) {
      int r = i2cslave_Listen(0);
      if (r == I2C_LISTEN_DONE) return got;
      if (r == I2C_LISTEN_RX_READY) {
        // Kept as unsigned until checked: I2C_READ_FAILED differs from every byte value, and 0xFF
        // is valid data.
        unsigned v = i2cslave_Read(0);
        EXPECT_NE(v, I2C_READ_FAILED) << err_msg();
        got.push_back(static_cast<uint8_t>(v));
      } else if (r == I2C_LISTEN_TX_REQUEST) {
        EXPECT_LT(sent, to_send.size());
        // A request beyond the prepared bytes is a failure, but it is still answered, with 0,
        // because an unanswered request would block further listening.
        EXPECT_TRUE(i2cslave_Write(0, sent < to_send.size() ? to_send[sent] : 0)) << err_msg();
        ++sent;
      } else {
        EXPECT_EQ(r, I2C_LISTEN_PENDING) << err_msg();
        if (r != I2C_LISTEN_PENDING) return got;
      }
    }
    // ADD_FAILURE and the EXPECT macros are used here because the ASSERT ones need a function
    // returning void.
    ADD_FAILURE() << "the exchange never ended";
    return got;
  }
};

TEST_F(I2cSlave, TakesTheBytesARemoteMasterWrites) {
  const uint8_t data[] = {0x01, 0x80, 0xFF};
  ASSERT_TRUE(simi2c_RemoteWrite(0, kOwnAddr, data, 3));
  begin();
  EXPECT_EQ(serve({}), (std::vector<uint8_t>{0x01, 0x80, 0xFF}));
  EXPECT_EQ(I2C_action[0], I2C_STATE_IDLE);
  // The mask leaves bits 0 and 1 out of the comparison.
  EXPECT_EQ(i2c_ReadStatREG(0) & 0xFC, 0);  // every flag cleared at the end
  EXPECT_TRUE(simi2c_RemoteDone(0));
}

TEST_F(I2cSlave, SuppliesTheBytesARemoteMasterReads) {
  ASSERT_TRUE(simi2c_RemoteRead(0, kOwnAddr, 3));
  begin();
  EXPECT_TRUE(serve({0x12, 0x34, 0x56}).empty());
  uint8_t out[4] = {};
  // Room for four bytes is offered, so a count of 3 shows that no extra byte was sent.
  EXPECT_EQ(simi2c_RemoteReceived(0, out, 4), 3u);
  EXPECT_EQ(out[0], 0x12);
  EXPECT_EQ(out[1], 0x34);
  EXPECT_EQ(out[2], 0x56);
  EXPECT_EQ(I2C_action[0], I2C_STATE_IDLE);
  // Idle again: the module serves as a master.
  ASSERT_TRUE(simi2c_AttachEEPROM(0, 0x50));
  const uint8_t data[] = {0x00, 0x01};
  EXPECT_TRUE(i2c_Send(0x50, data, 2)) << err_msg();
}

TEST_F(I2cSlave, UnansweredRequestBlocksListeningUntilItIsServed) {
  ASSERT_TRUE(simi2c_RemoteRead(0, kOwnAddr, 1));
  begin();
  ASSERT_EQ(listen_past(I2C_LISTEN_PENDING), I2C_LISTEN_TX_REQUEST);
  // Listening again with the request open is an error but does not drop it: the state stays at the
  // request, a read is refused as the wrong answer, and the write of 0x77 still reaches the
  // master.
  EXPECT_EQ(i2cslave_Listen(0), 0xFFFF);
  EXPECT_EQ(tarnix_GetErrCode(), 630);
  EXPECT_EQ(err_msg(), "must deal with the salve read/write request");
  EXPECT_EQ(I2C_action[0], I2C_STATE_SLAVE_TX_REQ);
  EXPECT_EQ(i2cslave_Read(0), I2C_READ_FAILED);
  EXPECT_EQ(err_msg(), "slave must read data only when data is ready");
  EXPECT_TRUE(i2cslave_Write(0, 0x77)) << err_msg();
  EXPECT_TRUE(serve({}).empty());
  uint8_t out = 0;
  EXPECT_EQ(simi2c_RemoteReceived(0, &out, 1), 1u);
  EXPECT_EQ(out, 0x77);
}

TEST_F(I2cSlave, UsageErrorsOutsideTheirStates) {
  // Nobody addresses the module: it stays a master and listening does not begin.
  EXPECT_EQ(i2cslave_Listen(0), I2C_LISTEN_REFUSED);
  EXPECT_EQ(I2C_action[0], I2C_STATE_IDLE);
  const uint8_t data[] = {0x01};
  ASSERT_TRUE(simi2c_RemoteWrite(0, kOwnAddr, data, 1));
  begin();
  // Listening has begun but no poll has reported a byte or a request yet, so neither writing nor
  // reading is allowed.
  EXPECT_FALSE(i2cslave_Write(0, 1));
  EXPECT_EQ(err_msg(), "slave must write data only when being requested");
  EXPECT_EQ(i2cslave_Read(0), I2C_READ_FAILED);
  EXPECT_EQ(err_msg(), "slave must read data only when data is ready");
  EXPECT_EQ(I2C_action[0], I2C_STATE_SLAVE_LISTEN);

  EXPECT_EQ(i2cslave_Listen(1), 0xFFFF);
  EXPECT_EQ(tarnix_GetErrCode(), 630);
  EXPECT_EQ(err_msg(), "must enable the I2C module first");

  // The state is forced by hand to imitate a busy master, then put back to listening, as the
  // queued exchange could not be finished otherwise.
  I2C_action[0] = I2C_STATE_MASTER_TX;
  EXPECT_EQ(i2cslave_Listen(0), 0xFFFF);
  EXPECT_EQ(err_msg(), "can't use i2cslave_Listen() when I2C master is working");
  EXPECT_EQ(I2C_action[0], I2C_STATE_MASTER_TX);
  I2C_action[0] = I2C_STATE_SLAVE_LISTEN;
  EXPECT_EQ(i2c_SetSpeed(0, I2C_SPEED_STANDARD, 100000), 0xFFFFFFFFu);
  // The byte still arrives intact, so none of the refused calls disturbed the exchange.
  EXPECT_EQ(serve({}), (std::vector<uint8_t>{0x01}));
}

TEST_F(I2cSlave, ByteNeverTakenFailsTheWriteAndEndsListening) {
  ASSERT_TRUE(simi2c_RemoteRead(0, kOwnAddr, 1));
  begin();
  ASSERT_EQ(listen_past(I2C_LISTEN_PENDING), I2C_LISTEN_TX_REQUEST);
  // Set only once the request is pending, so that the write alone meets the fault. It must wait at
  // least 500 ms of simulated time (nanoseconds divided by 1000000) before giving up, and the
  // module then returns to idle, not to listening.
  ASSERT_TRUE(simi2c_SetFault(0, SIMI2C_FAULT_NO_TXDONE));
  uint64_t t0 = simtime_Now();
  EXPECT_FALSE(i2cslave_Write(0, 0x55));
  EXPECT_GE((simtime_Now() - t0) / 1000000, 500u);
  EXPECT_EQ(tarnix_GetErrCode(), 620);
  EXPECT_EQ(err_msg(), "the I2C module doesn't respond");
  EXPECT_EQ(I2C_action[0], I2C_STATE_IDLE);
}

}  // namespace
}  // namespace tarnix::test
