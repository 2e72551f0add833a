// SPDX-License-Identifier: MIT
// Sends, receives, queue control and the servo-bus exchange on the simulated board, with
// the time-outs in virtual time.
#include <string>
#include <vector>

#include "com_fixture.h"

namespace tarnix::test {
namespace {

// Only this port and kBus are opened outside the per-port test. Everything here runs on the
// simulated clock, so a five-second wait costs no real time, and a delay can be checked to within
// microseconds.
constexpr int kPlain = 1;  // COM2: plain on every board
constexpr int kBus = 3;    // COM4: self-feedback on board 100, RTS-switched on 99
constexpr uint64_t kTimeout = 5000 * kMs;

// Base for the plain and the RTS tests. open() starts a fresh call log once the port is ready, so
// writes() reports only what the test itself caused; bytes() supplies data whose order can be
// checked on the line.
class ComTransferTest : public ComTest {
 protected:
  // The ASSERT leaves only this helper when com_Init fails, not the calling test, which carries on
  // with the port closed. The log is cleared after the init so that calls made while opening don't
  // count.
  void open(int port, int duplex = 0) {
    ASSERT_TRUE(com_Init(port, duplex)) << error();
    simcom_CallLogEnable(true);
    simcom_CallLogClear(port);
  }
  // The sizes of the writes the driver was asked for.
  static std::vector<uint32_t> writes(int port) {
    // The log mixes all driver calls, so the writes are picked out by kind and kept in call order;
    // arg is the size asked for. A 600-byte send gives 256, 256, 88.
    std::vector<uint32_t> out;
    for (size_t i = 0; i < simcom_CallLogCount(port); ++i) {
      SIMCOM_CallRecord r{};
      simcom_CallLogGet(port, i, &r);
      if (r.call == SIMCOM_WRITE) out.push_back(r.arg);
    }
    return out;
  }
  static std::vector<uint8_t> bytes(size_t n, uint8_t first = 0) {
    std::vector<uint8_t> v(n);
    // Steps of 7 modulo 256 run through every byte value before repeating, so a lost or swapped
    // byte within a chunk changes the result. From first = 0, index 36 holds 252 and index 37
    // wraps to 3.
    for (size_t i = 0; i < n; ++i) v[i] = static_cast<uint8_t>(first + i * 7);
    return v;
  }
};

TEST_F(ComTransferTest, ALongSendGoesInChunksOf256AndTakesItsLineTime) {
  open(kPlain);
  ASSERT_TRUE(com_SetBaud(kPlain, COM_UBAUD_9600));
  std::vector<uint8_t> data = bytes(600);
  uint64_t start = simtime_Now();
  ASSERT_TRUE(com_Send(kPlain, data.data(), static_cast<int>(data.size())));
  EXPECT_EQ(writes(kPlain), (std::vector<uint32_t>{256, 256, 88}));
  // The send returns once the driver holds the bytes; the line takes 600 frames.
  EXPECT_LT(simtime_Now() - start, 10 * kMs);
  // At 10 bits a frame, 600 bytes take about 625 ms at 9600 baud, so 700 ms lets the last one
  // leave before the line is read.
  simtime_Advance(700 * kMs);
  EXPECT_EQ(sent(kPlain), data);
  SIMCOM_TxByte first{}, last{};
  ASSERT_TRUE(simcom_TxGetRecord(kPlain, 0, &first));
  ASSERT_TRUE(simcom_TxGetRecord(kPlain, 599, &last));
  // From the end of the first byte to the end of the last there are 599 frames. Equality means the
  // line never idled between chunks; a late refill would stretch the span.
  EXPECT_EQ(last.time_ns - first.time_ns, 599 * frame_ns(9600));
  // time_ns marks the end of a byte's frame, so one frame plus 100 us allows the first start bit
  // to come at most 100 us after the call.
  EXPECT_LE(first.time_ns - start, frame_ns(9600) + 100 * kUs);
}

TEST_F(ComTransferTest, ADriverThatAcceptsNothingTimesTheSendOutAfter5000ms) {
  open(kPlain);
  simcom_SetWriteStall(kPlain, true);
  uint64_t start = simtime_Now();
  EXPECT_FALSE(com_Write(kPlain, 0x41));
  uint64_t took = simtime_Now() - start;
  EXPECT_EQ(tarnix_GetErrCode(), 730);
  EXPECT_EQ(error(), "time-out to write bytes");
  // Both bounds matter: the send may not give up before the full 5000 ms, and it must notice the
  // limit within 2 ms.
  EXPECT_GT(took, kTimeout);
  EXPECT_LT(took, kTimeout + 2 * kMs);
  EXPECT_EQ(simcom_TxCount(kPlain), 0u);
}

TEST_F(ComTransferTest, DriverFailuresEndTransfersWithTheirMessages) {
  struct Case {
    const char* name;
    SIMCOM_Call call;
    bool (*run)();
    int code;
    const char* message;
  } cases[] = {
      {"write", SIMCOM_WRITE, [] { return com_printf(kPlain, "abc"); }, 730, "WriteFile() fails"},
      {"count", SIMCOM_WAITING, [] { return com_Read(kPlain) != COM_READ_FAILED; }, 720,
       "fail to check read FIFO"},
      {"read", SIMCOM_READ,
       [] {
         unsigned char b[2];
         return com_Receive(kPlain, b, 2);
       },
       720, "ReadFile() fails"},
      {"query", SIMCOM_WAITING, [] { return com_QueryRFIFO(kPlain) >= 0; }, 704,
       "fail to query read FIFO"},
      {"clear rx", SIMCOM_PURGE, [] { return com_ClearRFIFO(kPlain); }, 704,
       "fail to clear read FIFO"},
      {"clear tx", SIMCOM_PURGE, [] { return com_ClearWFIFO(kPlain); }, 704,
       "fail to clear write FIFO"},
      {"drain", SIMCOM_DRAIN, [] { return com_FlushWFIFO(kPlain); }, 704,
       "FlushFileBuffers() fails"},
      // The stale bytes 1, 2 would come back as the reply: the exchange ends before it
      // sends anything.
      {"purge before an exchange", SIMCOM_PURGE,
       [] {
         unsigned char cmd[1] = {0x42}, reply[2] = {};
         return com_ServoTRX(kPlain, cmd, 1, reply, 2);
       },
       704, "fail to clear read FIFO"},
  };
  open(kPlain);
  for (const auto& c : cases) {
    feed(kPlain, {1, 2});
    simcom_SetFault(kPlain, c.call, 1);
    EXPECT_FALSE(c.run()) << c.name;
    EXPECT_EQ(tarnix_GetErrCode(), c.code) << c.name;
    EXPECT_EQ(error(), c.message) << c.name;
    simcom_SetFault(kPlain, c.call, 0);
    ASSERT_TRUE(com_ClearRFIFO(kPlain));
  }
  simtime_Advance(10 * kMs);
  EXPECT_EQ(simcom_TxCount(kPlain), 0u);  // the failed printf and exchange sent nothing
}

TEST_F(ComTransferTest, ASendThatTheDriverTakesWholeAfterALongWaitIsASuccess) {
  // At 50 baud a chunk of 256 bytes is 51 s of line time: once the driver's queue is full,
  // each chunk waits that long for room, and is taken whole in the end.
  open(kPlain);
  ASSERT_TRUE(com_SetBaud(kPlain, COM_UBAUD_50));
  std::vector<uint8_t> data = bytes(8192 + 300);
  uint64_t start = simtime_Now();
  err_SetMsg(0, "none");
  EXPECT_TRUE(com_Send(kPlain, data.data(), static_cast<int>(data.size()))) << error();
  EXPECT_EQ(tarnix_GetErrCode(), 0);
  EXPECT_GT(simtime_Now() - start, 51 * kSecond);  // a chunk waited longer than 5000 ms
  com_Close(kPlain);
  EXPECT_EQ(sent(kPlain), data);  // each byte once: nothing to send again
}

TEST_F(ComTransferTest, AReceiveShortOfOneByteTimesOutAfter5000msAndReadsNothing) {
  open(kPlain);
  // Nine bytes start after 1 ms and follow 100 us apart, so all are in within 2 ms and the rest of
  // the wait is for the missing tenth.
  feed(kPlain, bytes(9), 1 * kMs, 100 * kUs);
  unsigned char buf[10] = {};
  uint64_t start = simtime_Now();
  EXPECT_FALSE(com_Receive(kPlain, buf, 10));
  uint64_t took = simtime_Now() - start;
  EXPECT_EQ(tarnix_GetErrCode(), 720);
  EXPECT_EQ(error(), "time-out to read bytes");
  EXPECT_GT(took, kTimeout);
  EXPECT_LT(took, kTimeout + 2 * kMs);
  // The receive waits until the whole chunk is queued before it reads, so a time-out makes no read
  // call and leaves the nine bytes for the caller to fetch or clear.
  EXPECT_EQ(simcom_CallCount(kPlain, SIMCOM_READ), 0u);
  EXPECT_EQ(simcom_RxCount(kPlain), 9u);  // all still waiting

  // One byte read the same way: 0xFFFF after the same wait.
  ASSERT_TRUE(com_ClearRFIFO(kPlain));
  start = simtime_Now();
  EXPECT_EQ(com_Read(kPlain), COM_READ_FAILED);
  EXPECT_GT(simtime_Now() - start, kTimeout);
  EXPECT_EQ(error(), "time-out to read bytes");
}

TEST_F(ComTransferTest, EachChunkOfAReceiveHasItsOwnTimeOut) {
  open(kPlain);
  // 300 bytes, one every 19 ms: 5.7 s in all, yet no chunk waits 5 s.
  std::vector<uint8_t> data = bytes(300, 3);
  // The first chunk of 256 bytes needs about 4.86 s and the other 44 about 0.84 s. A gap of 20 ms
  // would push the first chunk to 5.12 s, past its limit.
  feed(kPlain, data, 0, 19 * kMs);
  simcom_CallLogEnable(false);  // the polls would push the reads out of the log
  std::vector<unsigned char> buf(300);
  uint64_t start = simtime_Now();
  ASSERT_TRUE(com_Receive(kPlain, buf.data(), 300)) << error();
  // The whole receive outlasts one time-out and still succeeds, which a single limit over all 300
  // bytes would not allow.
  EXPECT_GT(simtime_Now() - start, kTimeout);
  EXPECT_EQ(std::vector<uint8_t>(buf.begin(), buf.end()), data);
  // The call counters go on counting while the log is switched off.
  EXPECT_EQ(simcom_CallCount(kPlain, SIMCOM_READ), 2u);  // 256, then 44
}

TEST_F(ComTransferTest, SingleBytesAndTheQueueCount) {
  open(kPlain);
  EXPECT_FALSE(com_kbhit(kPlain));
  EXPECT_EQ(com_QueryRFIFO(kPlain), 0);
  feed(kPlain, {0x00, 0xFF, 0x7E});
  EXPECT_TRUE(com_kbhit(kPlain));
  EXPECT_EQ(com_QueryRFIFO(kPlain), 3);
  EXPECT_EQ(com_Read(kPlain), 0x00u);  // a zero byte is a byte, not a failure
  EXPECT_EQ(com_getch(kPlain), 0xFFu);
  EXPECT_EQ(com_Read(kPlain), 0x7Eu);
  // getch waits as long as it takes, longer than any transfer's time-out.
  feed(kPlain, {0x42}, 6 * kSecond);
  EXPECT_EQ(com_getch(kPlain), 0x42u);

  // A queue that cannot be read: kbhit says no and getch fails, neither records anything.
  feed(kPlain, {1});
  // Put a known code in the slot first, so the check for 0 at the end shows that neither call
  // wrote to it.
  err_SetMsg(0, "none");
  // With -1 the fault stays on for both calls below; a count of 1 would be used up by kbhit and
  // leave getch working.
  simcom_SetFault(kPlain, SIMCOM_WAITING, -1);
  EXPECT_FALSE(com_kbhit(kPlain));
  EXPECT_EQ(com_getch(kPlain), COM_READ_FAILED);
  EXPECT_EQ(tarnix_GetErrCode(), 0);
}

TEST_F(ComTransferTest, PrintfSendsTheTextWithoutItsZeroAndCutsItAt511) {
  open(kPlain);
  ASSERT_TRUE(com_printf(kPlain, "%s=%02d", "ab", 7));  // "ab=07", 5 characters
  ASSERT_TRUE(com_printf(kPlain, "%c", 'x'));
  // 600 characters exceed the 511 that com_printf passes on, so the tail is dropped while the call
  // still returns true.
  std::string longer(600, 'z');
  ASSERT_TRUE(com_printf(kPlain, "%s", longer.c_str()));
  ASSERT_TRUE(com2_printf("[%d]", 12));  // the per-port form of the same port
  simtime_Advance(200 * kMs);
  std::vector<uint8_t> out = sent(kPlain);
  std::string text(out.begin(), out.end());
  EXPECT_EQ(text, "ab=07x" + std::string(511, 'z') + "[12]");
  // Each printf makes its own writes and nothing is merged across calls. The cut text of 511 goes
  // as 256 and 255, and "[12]" as 4.
  EXPECT_EQ(writes(kPlain), (std::vector<uint32_t>{5, 1, 256, 255, 4}));
}

TEST_F(ComTransferTest, TheServoExchangeReadsTheReplyAfterTheEcho) {
  open(kBus, COM_HDUPLEX);
  ASSERT_EQ(COM_duplex[kBus], COM_HDUPLEX);
  ASSERT_TRUE(simcom_SetBus(kBus, SIMCOM_BUS_ECHO));
  ASSERT_TRUE(simcom_AttachServo(kBus, 5));
  ASSERT_TRUE(simcom_ServoPlace(kBus, 5, 0x1A7));
  feed(kBus, {9, 9, 9});  // stale bytes: the exchange discards them

  std::vector<uint8_t> cmd = servo_read(5, 0x24, 2);
  unsigned char reply[8] = {};
  ASSERT_TRUE(com_ServoTRX(kBus, cmd.data(), static_cast<int>(cmd.size()), reply, 8)) << error();
  // The position comes back low byte first: 0x1A7 is A7 01. With its two data bytes the status
  // packet fills the 8 bytes asked for.
  EXPECT_EQ(std::vector<uint8_t>(reply, reply + 8), servo_status(5, 0, {0xA7, 0x01}));
  // An empty queue shows that the stale bytes, the echo and the reply were all used up, with
  // nothing left to confuse a later exchange.
  EXPECT_EQ(simcom_RxCount(kBus), 0u);

  // No reply wanted: done once the echo checked out (the servo's answer stays queued).
  std::vector<uint8_t> ping = servo_ping(5);
  // A null reply buffer means no reply is read, even with a length of 6.
  EXPECT_TRUE(com_ServoTRX(kBus, ping.data(), 6, nullptr, 6));
  // The next command waits for that answer to end: sent over it, the echo would collide.
  simtime_Advance(2 * kMs);
  // A length of 0 has the same effect with a real buffer. The first ping's answer is still queued
  // here and is discarded at the start, or it would be taken for the echo.
  EXPECT_TRUE(com_ServoTRX(kBus, ping.data(), 6, reply, 0)) << error();
}

TEST_F(ComTransferTest, AServoStillAnswersAfterABrokenCommand) {
  open(kBus, COM_HDUPLEX);
  ASSERT_TRUE(simcom_SetBus(kBus, SIMCOM_BUS_ECHO));
  ASSERT_TRUE(simcom_AttachServo(kBus, 2));
  const std::vector<uint8_t> broken[] = {
      {0xFF, 0xFF, 0xFF, 0x02, 0x02, 0x00},  // no checksum: cut short
      {0xFF, 0xFF, 0x02, 0x40, 0x01, 0xBC},  // a ping with a false length
  };
  std::vector<uint8_t> ping = servo_ping(2);
  for (const auto& b : broken) {
    ASSERT_TRUE(com_ServoTRX(kBus, b.data(), static_cast<int>(b.size()), nullptr, 0)) << error();
    unsigned char reply[6] = {};
    ASSERT_TRUE(com_ServoTRX(kBus, ping.data(), 6, reply, 6)) << error();
    EXPECT_EQ(std::vector<uint8_t>(reply, reply + 6), servo_status(2, 0, {}));
  }
}

TEST_F(ComTransferTest, AWrongEchoByteEndsTheExchangeBeforeTheReply) {
  open(kBus, COM_HDUPLEX);
  ASSERT_TRUE(simcom_SetBus(kBus, SIMCOM_BUS_ECHO));
  ASSERT_TRUE(simcom_AttachServo(kBus, 1));
  std::vector<uint8_t> cmd = servo_ping(1);
  // Cutting the 6-byte ping to 4 leaves an incomplete packet, so the servo has nothing to answer
  // and any later byte can only be echo.
  cmd.resize(4);  // a 4-byte command: FF FF 01 02
  // The third byte comes back wrong; the servo never sees a whole packet.
  ASSERT_TRUE(simcom_CorruptRx(kBus, 2, 0x10));
  unsigned char reply[6] = {};
  EXPECT_FALSE(com_ServoTRX(kBus, cmd.data(), 4, reply, 6));
  EXPECT_EQ(tarnix_GetErrCode(), 704);
  EXPECT_EQ(error(), "receive a wrong self-feedback byte");
  std::vector<uint32_t> reads;
  for (size_t i = 0; i < simcom_CallLogCount(kBus); ++i) {
    SIMCOM_CallRecord r{};
    simcom_CallLogGet(kBus, i, &r);
    if (r.call == SIMCOM_READ) reads.push_back(r.arg);
  }
  // The echo is read and compared one byte at a time, so the exchange stops at the bad byte and
  // the fourth is never fetched.
  EXPECT_EQ(reads, (std::vector<uint32_t>{1, 1, 1}));  // three echo bytes, no reply
  simtime_Advance(5 * kMs);
  EXPECT_EQ(simcom_RxCount(kBus), 1u);  // the fourth echo, and no answer to a half packet
}

TEST_F(ComTransferTest, ServoFaultsShowAsReceiveFailures) {
  struct Case {
    const char* name;
    SIMCOM_ServoFault fault;
    bool ok;
    const char* message;
  } cases[] = {
      {"silent", SIMCOM_SERVO_SILENT, false, "time-out to read bytes"},
      {"short reply", SIMCOM_SERVO_SHORT_REPLY, false, "time-out to read bytes"},
      // The library checks the echo, not the reply: a bad checksum is the caller's to see.
      {"bad checksum", SIMCOM_SERVO_BAD_CHECKSUM, true, ""},
  };
  for (const auto& c : cases) {
    com_Close(kBus);  // closed on the board it was opened on
    simboard_Reset();
    open(kBus, COM_HDUPLEX);
    ASSERT_TRUE(simcom_SetBus(kBus, SIMCOM_BUS_ECHO));
    ASSERT_TRUE(simcom_AttachServo(kBus, 2));
    ASSERT_TRUE(simcom_ServoSetFault(kBus, 2, c.fault));
    std::vector<uint8_t> ping = servo_ping(2);
    unsigned char reply[6] = {};
    EXPECT_EQ(com_ServoTRX(kBus, ping.data(), 6, reply, 6), c.ok) << c.name;
    if (!c.ok) {
      EXPECT_EQ(error(), c.message) << c.name;
    } else {
      std::vector<uint8_t> good = servo_status(2, 0, {});
      EXPECT_EQ(std::vector<uint8_t>(reply, reply + 5),
                std::vector<uint8_t>(good.begin(), good.begin() + 5));
      EXPECT_NE(reply[5], good[5]) << c.name;
    }
  }
}

// --- RTS-switched ports ---------------------------------------------------------------------

class ComRtsTest : public ComTransferTest {
 protected:
  // The board version has to be set before the port opens, because it decides the duplex mode: 0
  // is passed, yet the port comes up as COM_HDUPLEX_RTS. RTS and bus records from opening are
  // cleared so that tests count from zero.
  void SetUp() override {
    ComTransferTest::SetUp();
    board_version(99);  // COM4 is RTS-switched
    open(kBus, 0);
    ASSERT_EQ(COM_duplex[kBus], COM_HDUPLEX_RTS);
    ASSERT_TRUE(simcom_SetBus(kBus, SIMCOM_BUS_RTS));
    simcom_RtsClear(kBus);
    simcom_BusClear(kBus);
  }
  static std::vector<SIMCOM_RtsEvent> rts_events() {
    std::vector<SIMCOM_RtsEvent> out(simcom_RtsCount(kBus));
    for (size_t i = 0; i < out.size(); ++i) simcom_RtsGet(kBus, i, &out[i]);
    return out;
  }
  // Bytes the devices sent themselves are left out, as are those that arrived with errors, so a
  // frame damaged by switching RTS at the wrong moment is missing from the result.
  static std::vector<uint8_t> heard_by_devices() {
    std::vector<uint8_t> out;
    for (size_t i = 0; i < simcom_BusCount(kBus); ++i) {
      SIMCOM_BusByte b{};
      simcom_BusGet(kBus, i, &b);
      if (!b.device && b.errors == 0) out.push_back(b.byte);
    }
    return out;
  }
};

TEST_F(ComRtsTest, RtsHoldsTheLineFromTheFirstStartBitUntilTheTransmitterIsEmpty) {
  for (uint32_t code : {COM_UBAUD_115200, COM_UBAUD_9600}) {
    ASSERT_TRUE(com_SetBaud(kBus, code));
    uint32_t baud = code == COM_UBAUD_9600 ? 9600 : 115200;
    SIMCOM_Line bus_line{baud, 8, SIMCOM_PARITY_NONE, SIMCOM_STOP_ONE};
    // The bus listens at its own line setting, which must follow the port's rate; otherwise the
    // devices would not read the bytes correctly and the comparison below would fail.
    ASSERT_TRUE(simcom_SetBusLine(kBus, &bus_line));
    uint64_t frame = frame_ns(baud);
    simcom_RtsClear(kBus);
    simcom_BusClear(kBus);
    simcom_TxClear(kBus);
    std::vector<uint8_t> data = bytes(100, 1);  // more than the FIFO holds
    uint64_t start = simtime_Now();
    ASSERT_TRUE(com_Send(kBus, data.data(), 100)) << error();
    uint64_t end = simtime_Now();

    std::vector<SIMCOM_RtsEvent> rts = rts_events();
    ASSERT_EQ(rts.size(), 2u);
    EXPECT_TRUE(rts[0].active);
    EXPECT_FALSE(rts[1].active);
    SIMCOM_TxByte first{}, last{};
    ASSERT_TRUE(simcom_TxGetRecord(kBus, 0, &first));
    ASSERT_TRUE(simcom_TxGetRecord(kBus, 99, &last));
    // time_ns is the end of the frame, so subtracting one frame gives the moment the start bit
    // begins.
    EXPECT_LE(rts[0].time_ns, first.time_ns - frame);  // before the first start bit
    EXPECT_GE(rts[1].time_ns, last.time_ns);           // after the last stop bit
    // RTS must also drop soon, since a device may answer right after the last byte. 100 us is
    // little more than one frame at 115200 baud and about a tenth of one at 9600.
    EXPECT_LT(rts[1].time_ns, last.time_ns + 100 * kUs);
    EXPECT_GE(end - start, 100 * frame);  // the send lasts the whole line time
    EXPECT_EQ(heard_by_devices(), data);  // not one byte lost on the line
    // Compared with the whole mask, because a plain non-zero test would pass with only one of the
    // two bits set.
    EXPECT_EQ(simcom_LineStatus(kBus) & 0x60, 0x60);
  }
}

TEST_F(ComRtsTest, TheThreadRunsAtTheHighestPriorityForTheSendAndGetsItsOwnBack) {
  ASSERT_TRUE(simthread_SetPriority(10));
  unsigned char b[3] = {1, 2, 3};
  ASSERT_TRUE(com_Send(kBus, b, 3));
  // A count of 1 fails just the next write, so the later send in this test works without the fault
  // being cleared.
  simcom_SetFault(kBus, SIMCOM_WRITE, 1);
  EXPECT_FALSE(com_Send(kBus, b, 3));  // the failure exit restores it too
  EXPECT_EQ(error(), "WriteFile() fails");
  // Two sends, each with a raise and a restore. The priority the test set itself is not in this
  // log, as the first entry is already the highest one.
  ASSERT_EQ(simthread_LogCount(), 4u);
  int p[4];
  for (size_t i = 0; i < 4; ++i) simthread_LogGet(i, &p[i]);
  EXPECT_EQ(p[0], simthread_HighestPriority());
  EXPECT_EQ(p[1], 10);
  EXPECT_EQ(p[2], simthread_HighestPriority());
  EXPECT_EQ(p[3], 10);
  EXPECT_FALSE(simcom_GetRts(kBus));
  // One raise and one release for each send, the failed one included; a missing release would keep
  // the bus occupied.
  EXPECT_EQ(rts_events().size(), 4u);

  // A priority that cannot be read is neither raised nor restored.
  simthread_FailReads(true);
  // Without the old value there would be nothing to restore and the thread would stay at the
  // highest priority, so the count of settings must not move.
  unsigned long sets = simthread_SetCount();
  ASSERT_TRUE(com_Send(kBus, b, 3));
  EXPECT_EQ(simthread_SetCount(), sets);
}

TEST_F(ComRtsTest, AnEmptySendStillRaisesAndReleasesRtsAroundAFlush) {
  unsigned long drains = simcom_CallCount(kBus, SIMCOM_DRAIN);
  // With length 0 the null pointer is accepted, and no byte is needed for the RTS sequence to run.
  ASSERT_TRUE(com_Send(kBus, nullptr, 0));
  EXPECT_EQ(rts_events().size(), 2u);
  EXPECT_EQ(simcom_CallCount(kBus, SIMCOM_DRAIN), drains + 1);
}

TEST_F(ComRtsTest, AStuckTransmitterEndsTheWaitAndReleasesRts) {
  ASSERT_TRUE(simcom_SetUartStuck(kBus, true));
  unsigned char b[2] = {1, 2};
  uint64_t start = simtime_Now();
  // The bytes went out: the send reports success, the flush's failure stands recorded.
  EXPECT_TRUE(com_Send(kBus, b, 2));
  uint64_t took = simtime_Now() - start;
  EXPECT_EQ(tarnix_GetErrCode(), 704);
  EXPECT_EQ(error(), "the transmitter of COM4 doesn't become empty");
  EXPECT_GT(took, kTimeout);
  // Only the flush runs into the limit, once; the margin of 20 ms covers sending the two bytes.
  EXPECT_LT(took, kTimeout + 20 * kMs);
  EXPECT_FALSE(simcom_GetRts(kBus));
  EXPECT_EQ(simthread_GetPriority(), 0);
}

TEST_F(ComRtsTest, AnEchoOnABusTheBoardCallsRtsSwitchedIsNoReply) {
  // The scene wires COM4 as a self-feedback bus while board 99 says RTS-switched: the
  // echo of the command would be read as the servo's answer.
  ASSERT_TRUE(simcom_SetBus(kBus, SIMCOM_BUS_ECHO));
  ASSERT_TRUE(simcom_AttachServo(kBus, 7));
  std::vector<uint8_t> ping = servo_ping(7);
  unsigned char reply[6] = {};
  EXPECT_FALSE(com_ServoTRX(kBus, ping.data(), 6, reply, 6));
  EXPECT_EQ(tarnix_GetErrCode(), 704);
  EXPECT_EQ(error(), "receive self-feedback bytes on RTS-switched COM4");
  EXPECT_EQ(std::vector<uint8_t>(reply, reply + 6), std::vector<uint8_t>(6, 0));
  EXPECT_FALSE(simcom_GetRts(kBus));  // the line is released all the same
  // The same exchange on the bus the board describes works.
  ASSERT_TRUE(simcom_SetBus(kBus, SIMCOM_BUS_RTS));
  simtime_Advance(5 * kMs);
  ASSERT_TRUE(com_ServoTRX(kBus, ping.data(), 6, reply, 6)) << error();
  EXPECT_EQ(std::vector<uint8_t>(reply, reply + 6), servo_status(7, 0, {}));
}

TEST_F(ComRtsTest, TheExchangeReadsNoEchoOnAnRtsSwitchedBus) {
  ASSERT_TRUE(simcom_AttachServo(kBus, 7));
  std::vector<uint8_t> ping = servo_ping(7);
  unsigned char reply[6] = {};
  ASSERT_TRUE(com_ServoTRX(kBus, ping.data(), 6, reply, 6)) << error();
  EXPECT_EQ(std::vector<uint8_t>(reply, reply + 6), servo_status(7, 0, {}));
  // The single read is the 6-byte reply. Checking an echo would have added one read for each byte
  // sent.
  EXPECT_EQ(simcom_CallCount(kBus, SIMCOM_READ), 1u);
}

// --- Per-port forms ---------------------------------------------------------------------------

// Each port's forms, written out here on their own, so a wrong entry in the library's
// list shows up as a call landing on another port.
struct Forms {
  bool (*Init)(int);
  void (*Close)(void);
  bool (*InUse)(void);
  bool (*SetBaud)(unsigned);
  bool (*SetFormat)(int, int, int);
  void (*EnableTurboMode)(void);
  void (*DisableTurboMode)(void);
  bool (*IsTurboMode)(void);
  bool (*Send)(const unsigned char*, int);
  bool (*Write)(unsigned char);
  bool (*Receive)(unsigned char*, int);
  unsigned (*Read)(void);
  int (*QueryRFIFO)(void);
  bool (*ClearRFIFO)(void);
  bool (*ClearWFIFO)(void);
  bool (*FlushWFIFO)(void);
  bool (*kbhit)(void);
  unsigned (*getch)(void);
  bool (*ServoTRX)(const unsigned char*, int, unsigned char*, int);
};
// Indexed by port number from 0, so com1 is entry 0. The initialisers go by position: members of
// the same type, such as ClearRFIFO and ClearWFIFO, can be swapped without a compile error, so
// keep the order of the struct.
const Forms kForms[4] = {
    {com1_Init, com1_Close, com1_InUse, com1_SetBaud, com1_SetFormat, com1_EnableTurboMode,
     com1_DisableTurboMode, com1_IsTurboMode, com1_Send, com1_Write, com1_Receive, com1_Read,
     com1_QueryRFIFO, com1_ClearRFIFO, com1_ClearWFIFO, com1_FlushWFIFO, com1_kbhit, com1_getch,
     com1_ServoTRX},
    {com2_Init, com2_Close, com2_InUse, com2_SetBaud, com2_SetFormat, com2_EnableTurboMode,
     com2_DisableTurboMode, com2_IsTurboMode, com2_Send, com2_Write, com2_Receive, com2_Read,
     com2_QueryRFIFO, com2_ClearRFIFO, com2_ClearWFIFO, com2_FlushWFIFO, com2_kbhit, com2_getch,
     com2_ServoTRX},
    {com3_Init, com3_Close, com3_InUse, com3_SetBaud, com3_SetFormat, com3_EnableTurboMode,
     com3_DisableTurboMode, com3_IsTurboMode, com3_Send, com3_Write, com3_Receive, com3_Read,
     com3_QueryRFIFO, com3_ClearRFIFO, com3_ClearWFIFO, com3_FlushWFIFO, com3_kbhit, com3_getch,
     com3_ServoTRX},
    {com4_Init, com4_Close, com4_InUse, com4_SetBaud, com4_SetFormat, com4_EnableTurboMode,
     com4_DisableTurboMode, com4_IsTurboMode, com4_Send, com4_Write, com4_Receive, com4_Read,
     com4_QueryRFIFO, com4_ClearRFIFO, com4_ClearWFIFO, com4_FlushWFIFO, com4_kbhit, com4_getch,
     com4_ServoTRX},
};
bool (*const kPrintf[4])(const char*, ...) = {com1_printf, com2_printf, com3_printf, com4_printf};

TEST_F(ComTransferTest, EachPerPortFormActsOnItsOwnPortOnly) {
  board_version(101);
  for (int port = 0; port < 4; ++port) {
    // The reset also brings the call counters back to zero, which only_here relies on: the calls
    // of the previous port would otherwise count as calls on another port.
    simboard_Reset();
    board_version(101);
    const Forms& f = kForms[port];
    // True only if this port saw the call and the other three did not, so a form that does nothing
    // fails as well as one that reaches the wrong port.
    auto only_here = [port](SIMCOM_Call call) {
      for (int other = 0; other < 4; ++other)
        if (other != port && simcom_CallCount(other, call) != 0) return false;
      return simcom_CallCount(port, call) != 0;
    };
    ASSERT_TRUE(f.Init(COM_HDUPLEX)) << port;
    EXPECT_TRUE(f.InUse());
    EXPECT_TRUE(only_here(SIMCOM_OPEN)) << port;
    ASSERT_TRUE(f.SetBaud(0x8006));
    EXPECT_TRUE(f.IsTurboMode()) << port;
    EXPECT_NE(config_of(port) & kTurboBit[port], 0u) << port;
    f.DisableTurboMode();
    EXPECT_EQ(config_of(port) & kTurboBit[port], 0u) << port;
    f.EnableTurboMode();
    EXPECT_NE(config_of(port) & kTurboBit[port], 0u) << port;
    ASSERT_TRUE(f.SetFormat(7, 1, 2));
    SIMCOM_Line line{};
    ASSERT_TRUE(simcom_GetLine(port, &line));
    EXPECT_EQ(line.data_bits, 7) << port;
    // Back to 8 data bits before any transfer, since the 0xAB used as a reply below does not fit
    // in 7.
    ASSERT_TRUE(f.SetFormat(8, 1, 0));
    unsigned char b[2] = {0x31, 0x32};
    ASSERT_TRUE(f.Send(b, 2));
    ASSERT_TRUE(f.Write(0x33));
    ASSERT_TRUE(kPrintf[port]("%d", 4));
    ASSERT_TRUE(f.FlushWFIFO());
    simtime_Advance(10 * kMs);
    // The text "4" from printf arrives as 0x34, so one comparison covers Send, Write and printf,
    // and their order.
    EXPECT_EQ(sent(port), (std::vector<uint8_t>{0x31, 0x32, 0x33, 0x34})) << port;
    EXPECT_TRUE(only_here(SIMCOM_WRITE)) << port;
    feed(port, {5, 6, 7, 8});
    EXPECT_TRUE(f.kbhit());
    EXPECT_EQ(f.QueryRFIFO(), 4);
    EXPECT_EQ(f.Read(), 5u);
    EXPECT_EQ(f.getch(), 6u);
    ASSERT_TRUE(f.Receive(b, 2));
    // Read and getch took 5 and 6, which leaves 7 and 8 for the receive; b now holds these and
    // supplies the command byte for the exchange below.
    EXPECT_EQ(b[1], 8);
    feed(port, {1});
    ASSERT_TRUE(f.ClearRFIFO());
    EXPECT_EQ(simcom_RxCount(port), 0u);
    ASSERT_TRUE(f.ClearWFIFO());
    EXPECT_TRUE(only_here(SIMCOM_PURGE)) << port;
    // COM1 and COM2 are plain on this board, COM3 and COM4 self-feedback buses: the
    // exchange reads the echo there, then the reply.
    if (COM_duplex[port] == COM_HDUPLEX) {
      ASSERT_TRUE(simcom_SetBus(port, SIMCOM_BUS_ECHO));
    }
    // The reply is due 1 ms later because the exchange first discards what is queued; a byte
    // already waiting would be lost and the reply would time out.
    feed(port, {0xAB}, 1 * kMs);
    unsigned char r = 0;
    ASSERT_TRUE(f.ServoTRX(b, 1, &r, 1)) << port << ": " << error();
    EXPECT_EQ(r, 0xAB) << port;
    f.Close();
    EXPECT_FALSE(f.InUse());
    EXPECT_FALSE(simcom_IsOpen(port));
  }
}

}  // namespace
}  // namespace tarnix::test
