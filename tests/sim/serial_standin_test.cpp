// SPDX-License-Identifier: MIT
// The serial driver stand-in, through the platform's serial functions (as the library
// calls them) and the scene's C API.
#include "serial_standin.h"

#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "board_fixture.h"
#include "platform/platform.h"
#include "simcom.h"

namespace tarnix::test {
namespace {

namespace plat = tarnix::platform;

// The tests drive the simulated serial driver from both ends: the platform's serial calls act as
// the program on port 2, while the simcom calls feed bytes, inject faults and read back what
// reached the line. Both ends share one board and its virtual clock, so durations are compared to
// the nanosecond instead of within a tolerance. The fixture opens the port before a test and
// closes it afterwards; a test that resets the board or closes the port has to open it again
// before further driver calls. Queued bytes leave as the clock advances, so tests step to the
// transmitter's done time before they inspect the records.
constexpr int kPort = 2;
constexpr uint64_t kCallCost = 2000;  // ns, the power-on cost of a driver call
constexpr uint64_t kMs = 1000000;
// As a read interval this is a mode, not a duration: with zero totals a read returns at once with
// whatever has arrived. With the multiplier at this value too and a constant set, it waits up to
// the constant for the first bytes.
constexpr uint32_t kNoLimit = 0xFFFFFFFFu;

class SerialStandinTest : public BoardTest {
 protected:
  // The base set-up comes first because the port is opened on the board. A fatal failure here
  // makes the test framework skip the test body, so bodies can rely on an open port.
  void SetUp() override {
    BoardTest::SetUp();
    handle = plat::serial_open(kPort);
    ASSERT_EQ(handle, kPort);
  }
  void TearDown() override {
    plat::serial_close(handle);
    BoardTest::TearDown();
  }
  // The first byte arrives after delay ns and the following ones gap ns apart, so a delay of 5 ms
  // and a gap of 10 ms put three bytes at 5, 15 and 25 ms. Feeding takes no virtual time. An empty
  // list has to be accepted, since the time-out table passes one.
  void feed(std::vector<uint8_t> bytes, uint64_t delay = 0, uint64_t gap = 0) {
    ASSERT_TRUE(simcom_FeedLater(kPort, bytes.data(), bytes.size(), delay, gap));
  }
  int handle = -1;
};

TEST_F(SerialStandinTest, APortOpensOnceAndOutOfRangePortsNever) {
  EXPECT_TRUE(simcom_IsOpen(kPort));
  EXPECT_EQ(plat::serial_open(kPort), -1);  // no sharing
  EXPECT_EQ(plat::serial_open(-1), -1);
  EXPECT_EQ(plat::serial_open(4), -1);
  // Refused calls count as well: one open from the set-up and one turned down for sharing. The
  // attempts on ports -1 and 4 do not show up in this port's count.
  EXPECT_EQ(simcom_CallCount(kPort, SIMCOM_OPEN), 2u);
  plat::serial_close(handle);
  EXPECT_FALSE(simcom_IsOpen(kPort));
  EXPECT_FALSE(plat::serial_set_rts(handle, true));  // closed: every call fails
  EXPECT_EQ(plat::serial_waiting(handle), -1);
  // Reopened so that the tear-down closes an open port, and to show that closing released it.
  handle = plat::serial_open(kPort);
  EXPECT_EQ(handle, kPort);
}

TEST_F(SerialStandinTest, LineSettingsAndTimeOutsAreKeptAsSet) {
  plat::SerialLine found{};
  ASSERT_TRUE(plat::serial_get_line(handle, &found));  // power-on: 9600 8N1
  EXPECT_EQ(found.baud, 9600u);
  EXPECT_EQ(found.data_bits, 8);
  EXPECT_EQ(found.parity, plat::Parity::None);
  EXPECT_EQ(found.stop_bits, plat::StopBits::One);

  // The rows respect the pairing of stop bits and data bits: one and a half go with 5 data bits,
  // two with more than 5. Between them they cover the four parities other than none.
  const plat::SerialLine lines[] = {
      {115200, 7, plat::Parity::Even, plat::StopBits::Two},
      {50, 5, plat::Parity::Mark, plat::StopBits::OneHalf},
      {57600, 6, plat::Parity::Space, plat::StopBits::One},
      {1200, 8, plat::Parity::Odd, plat::StopBits::Two},
  };
  for (const auto& l : lines) {
    ASSERT_TRUE(plat::serial_set_line(handle, l));
    plat::SerialLine got{};
    ASSERT_TRUE(plat::serial_get_line(handle, &got));
    EXPECT_EQ(got.baud, l.baud);
    EXPECT_EQ(got.data_bits, l.data_bits);
    EXPECT_EQ(got.parity, l.parity);
    EXPECT_EQ(got.stop_bits, l.stop_bits);
  }
  // The scene's view is compared with the last row set, 1200 baud with odd parity and two stop
  // bits, so both interfaces must report the same port state and not separate copies.
  SIMCOM_Line scene{};
  ASSERT_TRUE(simcom_GetLine(kPort, &scene));
  EXPECT_EQ(scene.baud, 1200u);
  EXPECT_EQ(scene.parity, SIMCOM_PARITY_ODD);
  EXPECT_EQ(scene.stop_bits, SIMCOM_STOP_TWO);

  // Five different values, so that two fields swapped on the way in or out would show.
  const plat::SerialTimeouts t{kNoLimit, 3, 4, 5, 6};
  ASSERT_TRUE(plat::serial_set_timeouts(handle, t));
  plat::SerialTimeouts back{};
  ASSERT_TRUE(plat::serial_get_timeouts(handle, &back));
  EXPECT_EQ(back.read_interval, kNoLimit);
  EXPECT_EQ(back.read_multiplier, 3u);
  EXPECT_EQ(back.read_constant, 4u);
  EXPECT_EQ(back.write_multiplier, 5u);
  EXPECT_EQ(back.write_constant, 6u);
}

// Each row has one thing wrong: no baud rate, too few or too many data bits, stop bits that do not
// go with the data bits, or an enum value outside its range.
TEST_F(SerialStandinTest, FramesTheUartCannotSendAreRefused) {
  const plat::SerialLine bad[] = {
      {0, 8, plat::Parity::None, plat::StopBits::One},
      {9600, 4, plat::Parity::None, plat::StopBits::One},
      {9600, 9, plat::Parity::None, plat::StopBits::One},
      {9600, 8, plat::Parity::None, plat::StopBits::OneHalf},
      {9600, 5, plat::Parity::None, plat::StopBits::Two},
      {9600, 8, static_cast<plat::Parity>(5), plat::StopBits::One},
      {9600, 8, plat::Parity::None, static_cast<plat::StopBits>(3)},
  };
  for (const auto& l : bad) {
    EXPECT_FALSE(plat::serial_set_line(handle, l));
    // A refused setting must leave the old one whole. The row with 4 data bits, for example, must
    // still find 8 here.
    SIMCOM_Line now{};
    ASSERT_TRUE(simcom_GetLine(kPort, &now));
    EXPECT_EQ(now.baud, 9600u);
    EXPECT_EQ(now.data_bits, 8);
  }
  EXPECT_EQ(simcom_CallCount(kPort, SIMCOM_SET_LINE), std::size(bad));
}

TEST_F(SerialStandinTest, ReadsEndAsTheirTimeOutsSayInVirtualTime) {
  // When a deadline ends the read, the expected time includes the call cost; when an arrival ends
  // it, the cost is already covered by the wait. The multiplier row gives 4 bytes * 10 ms + 5 ms =
  // 45 ms plus the cost. The interval row has its last byte at 25 ms and ends 20 ms later, at 45
  // ms, with no cost added.
  struct Case {
    const char* name;
    plat::SerialTimeouts t;
    std::vector<uint8_t> bytes;
    uint64_t delay, gap;  // when the bytes arrive
    std::size_t size;
    std::size_t expect_done;
    uint64_t expect_ns;  // from the feed to the read's return
  } cases[] = {
      // A deadline runs from the start of the read, after the call's cost; an arrival
      // counts from the feed.
      {"no time-outs, nothing there", {0, 0, 0, 0, 0}, {}, 0, 0, 4, 0, kCallCost},
      {"no time-outs, later bytes not waited for", {0, 0, 0, 0, 0}, {1}, kMs, 0, 4, 0, kCallCost},
      {"interval without limit", {kNoLimit, 0, 0, 0, 0}, {1, 2, 3}, 0, 0, 8, 3, kCallCost},
      {"total constant", {0, 0, 100, 0, 0}, {1, 2}, 10 * kMs, 0, 4, 2, kCallCost + 100 * kMs},
      {"total multiplier", {0, 10, 5, 0, 0}, {}, 0, 0, 4, 0, kCallCost + 45 * kMs},
      {"complete before the total",
       {0, 0, 1000, 0, 0},
       {1, 2, 3, 4},
       10 * kMs,
       10 * kMs,
       4,
       4,
       40 * kMs},
      {"interval after the last byte",
       {20, 0, 0, 0, 0},
       {1, 2, 3},
       5 * kMs,
       10 * kMs,
       8,
       3,
       45 * kMs},
      {"interval ends before the total", {20, 0, 500, 0, 0}, {1}, 30 * kMs, 0, 8, 1, 50 * kMs},
      {"first bytes", {kNoLimit, kNoLimit, 500, 0, 0}, {7, 8}, 30 * kMs, 0, 8, 2, 30 * kMs},
      {"first bytes, none come",
       {kNoLimit, kNoLimit, 500, 0, 0},
       {},
       0,
       0,
       8,
       0,
       kCallCost + 500 * kMs},
  };
  for (const auto& c : cases) {
    // A fresh board per row keeps leftover bytes and time-outs out of the next one. The handle
    // from the set-up stays usable because the reopened port is asserted to return the same
    // number.
    simboard_Reset();
    ASSERT_EQ(plat::serial_open(kPort), kPort);
    ASSERT_TRUE(plat::serial_set_timeouts(handle, c.t));
    uint64_t start = simtime_Now();
    feed(c.bytes, c.delay, c.gap);
    uint8_t buf[16] = {};
    // A value no row expects, so a read that ends with nothing must still store its 0.
    std::size_t done = 99;
    ASSERT_TRUE(plat::serial_read(handle, buf, c.size, &done)) << c.name;
    EXPECT_EQ(done, c.expect_done) << c.name;
    EXPECT_EQ(simtime_Now() - start, c.expect_ns) << c.name;
    for (std::size_t i = 0; i < done; ++i) EXPECT_EQ(buf[i], c.bytes[i]) << c.name;
  }
}

TEST_F(SerialStandinTest, BytesLeaveOneFrameApartAtTheLineRate) {
  // A frame is the start bit, data bits, parity bit if there is one, and stop bits, in whole
  // nanoseconds rounded down. For 7 data bits with even parity and two stop bits that is 1 + 7 + 1
  // + 2 = 11 bits, and 11 / 9600 s is 1145833 ns.
  struct Case {
    plat::SerialLine line;
    uint64_t frame_ns;
  } cases[] = {
      {{115200, 8, plat::Parity::None, plat::StopBits::One}, 86805},      // 10 bits
      {{9600, 7, plat::Parity::Even, plat::StopBits::Two}, 1145833},      // 11 bits
      {{50, 5, plat::Parity::None, plat::StopBits::OneHalf}, 150000000},  // 7.5 bits
  };
  const uint8_t data[] = {0x55, 0x00, 0xFF, 0x0D};
  for (const auto& c : cases) {
    simboard_Reset();
    ASSERT_EQ(plat::serial_open(kPort), kPort);
    ASSERT_TRUE(plat::serial_set_line(handle, c.line));
    std::size_t done = 0;
    uint64_t before = simtime_Now();
    ASSERT_TRUE(plat::serial_write(handle, data, sizeof data, &done));
    uint64_t start = simtime_Now();
    EXPECT_EQ(start - before, kCallCost);  // the write only queues
    EXPECT_EQ(done, sizeof data);
    EXPECT_EQ(simcom_TxCount(kPort), 0u);
    EXPECT_EQ(simcom_TxPending(kPort), sizeof data);
    // The finish time is known as soon as the bytes are queued: at 115200 baud four frames end 4 *
    // 86805 = 347220 ns after the write returns.
    EXPECT_EQ(simcom_TxDoneTime(kPort), start + sizeof data * c.frame_ns);

    // Four bytes fit the UART's FIFO: the driver has handed them over at once.
    ASSERT_TRUE(plat::serial_drain(handle));
    EXPECT_EQ(simtime_Now(), start + kCallCost);
    // The difference is unsigned, so the finish time must still lie ahead. Here the drain has used
    // 2000 ns of at least 347220.
    simtime_Advance(simcom_TxDoneTime(kPort) - simtime_Now());
    EXPECT_EQ(simtime_Now(), start + sizeof data * c.frame_ns);
    ASSERT_EQ(simcom_TxCount(kPort), sizeof data);
    for (std::size_t i = 0; i < sizeof data; ++i) {
      SIMCOM_TxByte b{};
      ASSERT_TRUE(simcom_TxGetRecord(kPort, i, &b));
      EXPECT_EQ(b.byte, data[i]);
      // A record's time is the end of its frame, not the start: byte 0 is stamped one frame after
      // the write returned.
      EXPECT_EQ(b.time_ns, start + (i + 1) * c.frame_ns) << c.line.baud;
      // The record says in what format the byte reached the line.
      EXPECT_EQ(b.line.baud, c.line.baud);
      EXPECT_EQ(b.line.data_bits, c.line.data_bits) << c.line.baud;
      EXPECT_EQ(b.line.parity, static_cast<uint8_t>(c.line.parity)) << c.line.baud;
      EXPECT_EQ(b.line.stop_bits, static_cast<uint8_t>(c.line.stop_bits)) << c.line.baud;
    }
    // An index one past the last byte gives -1, which no byte value can be mistaken for.
    EXPECT_EQ(simcom_TxGet(kPort, sizeof data), -1);
  }
}

TEST_F(SerialStandinTest, ANewFormatReachesTheBytesStillQueuedAndEachRecordSaysSo) {
  // The driver applies settings at once, as a real one does: the frame on the line ends
  // at its rate, the queued bytes start at the new one.
  const uint8_t data[] = {1, 2, 3};
  std::size_t done = 0;
  ASSERT_TRUE(plat::serial_set_line(handle, {115200, 8, plat::Parity::None, plat::StopBits::One}));
  ASSERT_TRUE(plat::serial_write(handle, data, sizeof data, &done));
  // This call costs 2000 ns while a frame at 115200 baud lasts 86805 ns, so the first byte is
  // still on the line when the format changes. That is why one record shows the old format and two
  // the new.
  ASSERT_TRUE(plat::serial_set_line(handle, {9600, 7, plat::Parity::Even, plat::StopBits::One}));
  simtime_Advance(simcom_TxDoneTime(kPort) - simtime_Now());
  ASSERT_EQ(simcom_TxCount(kPort), 3u);
  const uint32_t expect_baud[] = {115200, 9600, 9600};
  const uint8_t expect_bits[] = {8, 7, 7};
  for (std::size_t i = 0; i < 3; ++i) {
    SIMCOM_TxByte b{};
    ASSERT_TRUE(simcom_TxGetRecord(kPort, i, &b));
    EXPECT_EQ(b.line.baud, expect_baud[i]) << i;
    EXPECT_EQ(b.line.data_bits, expect_bits[i]) << i;
  }
}

TEST_F(SerialStandinTest, EachByteCarriesTheRtsLevelOfTheMomentItLeft) {
  const uint8_t data[] = {1, 2, 3};
  std::size_t done = 0;
  // Released once the line is idle: every byte went out with RTS active.
  ASSERT_TRUE(plat::serial_set_rts(handle, true));
  ASSERT_TRUE(plat::serial_write(handle, data, sizeof data, &done));
  simtime_Advance(simcom_TxDoneTime(kPort) - simtime_Now());
  ASSERT_TRUE(plat::serial_set_rts(handle, false));
  // Released after the drain, which returns with the bytes in the UART's FIFO: too early.
  ASSERT_TRUE(plat::serial_set_rts(handle, true));
  ASSERT_TRUE(plat::serial_write(handle, data, sizeof data, &done));
  ASSERT_TRUE(plat::serial_drain(handle));
  // At the power-on 9600 baud a frame takes about 1 ms, and the drain and this call take a few
  // microseconds. RTS therefore drops during the first of the three frames, and all three are
  // recorded with it inactive.
  ASSERT_TRUE(plat::serial_set_rts(handle, false));
  simtime_Advance(simcom_TxDoneTime(kPort) - simtime_Now());

  ASSERT_EQ(simcom_TxCount(kPort), 6u);
  for (std::size_t i = 0; i < 6; ++i) {
    SIMCOM_TxByte b{};
    ASSERT_TRUE(simcom_TxGetRecord(kPort, i, &b));
    EXPECT_EQ(b.rts, i < 3) << i;
  }
  // One event per change made above: on, off, on, off. Opening the port adds none.
  ASSERT_EQ(simcom_RtsCount(kPort), 4u);
  SIMCOM_RtsEvent e[4];
  for (std::size_t i = 0; i < 4; ++i) ASSERT_TRUE(simcom_RtsGet(kPort, i, &e[i]));
  EXPECT_TRUE(e[0].active);
  EXPECT_FALSE(e[1].active);
  EXPECT_GT(e[1].time_ns, e[0].time_ns);
  EXPECT_FALSE(simcom_GetRts(kPort));
}

TEST_F(SerialStandinTest, AnEchoingBusReturnsEveryByteAsItLeaves) {
  simcom_SetEcho(kPort, true);
  const uint8_t data[] = {0xFF, 0xFF, 0x01, 0x02};
  std::size_t done = 0;
  ASSERT_TRUE(plat::serial_write(handle, data, sizeof data, &done));
  EXPECT_EQ(plat::serial_waiting(handle), 0);  // nothing has left yet
  // The echo arrives as frames end, so the clock must pass the last frame before all four bytes
  // can be read back.
  simtime_Advance(simcom_TxDoneTime(kPort) - simtime_Now());
  EXPECT_EQ(plat::serial_waiting(handle), 4);
  uint8_t back[4] = {};
  ASSERT_TRUE(plat::serial_read(handle, back, sizeof back, &done));
  EXPECT_EQ(done, 4u);
  EXPECT_EQ(std::vector<uint8_t>(back, back + 4), std::vector<uint8_t>(data, data + 4));
}

// The two flags of a purge are independent: the first clears received bytes, the second those
// waiting to be sent.
TEST_F(SerialStandinTest, PurgeDropsWhatArrivedAndWhatTheUartHasNotStarted) {
  feed({1, 2, 3});
  feed({9}, 50 * kMs);
  EXPECT_EQ(plat::serial_waiting(handle), 3);
  ASSERT_TRUE(plat::serial_purge(handle, true, false));
  EXPECT_EQ(plat::serial_waiting(handle), 0);
  simtime_Advance(60 * kMs);
  EXPECT_EQ(plat::serial_waiting(handle), 1);  // a byte still on its way is not purged

  const uint8_t data[] = {4, 5, 6, 7};
  std::size_t done = 0;
  ASSERT_TRUE(plat::serial_write(handle, data, sizeof data, &done));
  simtime_Advance(1000);  // the first byte is in the UART's shifter now
  ASSERT_TRUE(plat::serial_purge(handle, false, true));
  // Of the four bytes, the one being shifted out survives and the three behind it are dropped, so
  // the line later shows just the 4.
  EXPECT_EQ(simcom_TxPending(kPort), 1u);
  simtime_Advance(simcom_TxDoneTime(kPort) - simtime_Now());
  ASSERT_EQ(simcom_TxCount(kPort), 1u);
  EXPECT_EQ(simcom_TxGet(kPort, 0), 4);
}

TEST_F(SerialStandinTest, AFullDriverQueueHoldsAWriteUntilItsTimeOut) {
  ASSERT_TRUE(plat::serial_set_line(handle, {115200, 8, plat::Parity::None, plat::StopBits::One}));
  constexpr std::size_t kQueue = 8192;
  constexpr uint64_t kFrame = 86805;
  std::vector<uint8_t> data(kQueue + 100, 0x5A);
  // 1 ms of write time-out: the transmitter takes one byte at once, the queue 8192, and
  // room for 11 more frees within it.
  ASSERT_TRUE(plat::serial_set_timeouts(handle, {0, 0, 0, 0, 1}));
  std::size_t done = 0;
  uint64_t start = simtime_Now() + kCallCost;
  ASSERT_TRUE(plat::serial_write(handle, data.data(), data.size(), &done));
  // 1 ms / 86805 ns is 11.5, so 11 whole frames end in time and each frees one place: 1 + 8192 +
  // 11 = 8204 of the 8292 bytes. A write that times out still succeeds and reports the part it
  // took.
  EXPECT_EQ(done, 1 + kQueue + 11);
  EXPECT_EQ(simtime_Now(), start + kMs);

  // Without write time-outs the write lasts until the driver took every byte.
  ASSERT_TRUE(plat::serial_purge(handle, false, true));
  // The purge leaves the byte on the line, whose twelfth frame ends 41660 ns after the time-out.
  // Letting it finish leaves the transmitter idle, so the next write again hands over one byte at
  // once.
  simtime_Advance(simcom_TxDoneTime(kPort) - simtime_Now());
  ASSERT_TRUE(plat::serial_set_timeouts(handle, {0, 0, 0, 0, 0}));
  start = simtime_Now() + kCallCost;
  ASSERT_TRUE(plat::serial_write(handle, data.data(), data.size(), &done));
  EXPECT_EQ(done, data.size());
  // One byte goes to the transmitter and 8192 to the queue, so the last 99 of 8292 each wait for a
  // frame to end.
  EXPECT_EQ(simtime_Now(), start + 99 * kFrame);
}

// What each driver call needs to run once.
struct CallArgs {
  uint8_t buf[4] = {1, 2, 3, 4};
  std::size_t done = 0;
  plat::SerialLine line{9600, 8, plat::Parity::None, plat::StopBits::One};
  plat::SerialTimeouts timeouts{};
};

// A positive count fails that many calls and then wears off, -1 fails calls until it is replaced,
// and 0 clears the fault. Open has no row, because these calls need a port that is already open.
TEST_F(SerialStandinTest, FaultsFailTheChosenCallsAndThenStop) {
  struct Case {
    SIMCOM_Call call;
    bool (*run)(int h, CallArgs& a);
  } cases[] = {
      {SIMCOM_GET_LINE, [](int h, CallArgs& a) { return plat::serial_get_line(h, &a.line); }},
      {SIMCOM_SET_LINE, [](int h, CallArgs& a) { return plat::serial_set_line(h, a.line); }},
      {SIMCOM_GET_TIMEOUTS,
       [](int h, CallArgs& a) { return plat::serial_get_timeouts(h, &a.timeouts); }},
      {SIMCOM_SET_TIMEOUTS,
       [](int h, CallArgs& a) { return plat::serial_set_timeouts(h, a.timeouts); }},
      {SIMCOM_PURGE, [](int h, CallArgs&) { return plat::serial_purge(h, true, true); }},
      {SIMCOM_WAITING, [](int h, CallArgs&) { return plat::serial_waiting(h) >= 0; }},
      {SIMCOM_READ, [](int h, CallArgs& a) { return plat::serial_read(h, a.buf, 4, &a.done); }},
      {SIMCOM_WRITE, [](int h, CallArgs& a) { return plat::serial_write(h, a.buf, 4, &a.done); }},
      {SIMCOM_DRAIN, [](int h, CallArgs&) { return plat::serial_drain(h); }},
      {SIMCOM_SET_RTS, [](int h, CallArgs&) { return plat::serial_set_rts(h, true); }},
  };
  CallArgs args;
  for (const auto& c : cases) {
    ASSERT_TRUE(simcom_SetFault(kPort, c.call, 2));
    EXPECT_FALSE(c.run(handle, args)) << c.call;
    EXPECT_FALSE(c.run(handle, args)) << c.call;
    EXPECT_TRUE(c.run(handle, args)) << c.call;
    ASSERT_TRUE(simcom_SetFault(kPort, c.call, -1));
    for (int i = 0; i < 3; ++i) EXPECT_FALSE(c.run(handle, args)) << c.call;
    ASSERT_TRUE(simcom_SetFault(kPort, c.call, 0));
    EXPECT_TRUE(c.run(handle, args)) << c.call;
  }
  // A call kind or port number just past the end is refused.
  EXPECT_FALSE(simcom_SetFault(kPort, SIMCOM_CALL_KINDS, 1));
  EXPECT_FALSE(simcom_SetFault(4, SIMCOM_READ, 1));
}

// A failed write returns false, whereas a stalled one returns true with 0 bytes taken, so callers
// have to look at the count as well as the result.
TEST_F(SerialStandinTest, AFailedWriteSendsNothingAndAStalledOneTakesNothing) {
  const uint8_t data[] = {1, 2};
  // Starts at a nonzero value so that the failing write has to clear it.
  std::size_t done = 9;
  simcom_SetFault(kPort, SIMCOM_WRITE, 1);
  EXPECT_FALSE(plat::serial_write(handle, data, sizeof data, &done));
  EXPECT_EQ(done, 0u);
  simcom_SetWriteStall(kPort, true);
  uint64_t before = simtime_Now();
  EXPECT_TRUE(plat::serial_write(handle, data, sizeof data, &done));
  EXPECT_EQ(done, 0u);
  EXPECT_EQ(simtime_Now() - before, kCallCost);  // at once, without a time-out of its own
  ASSERT_TRUE(plat::serial_drain(handle));
  EXPECT_EQ(simcom_TxCount(kPort), 0u);
}

TEST_F(SerialStandinTest, AFailedOpenLeavesThePortClosed) {
  plat::serial_close(handle);
  // The count of 1 is used up by the next open, which lets the retry succeed without clearing the
  // fault.
  simcom_SetFault(kPort, SIMCOM_OPEN, 1);
  EXPECT_EQ(plat::serial_open(kPort), -1);
  EXPECT_FALSE(simcom_IsOpen(kPort));
  handle = plat::serial_open(kPort);
  EXPECT_EQ(handle, kPort);
}

TEST_F(SerialStandinTest, TheCallLogRecordsArgumentsAndResults) {
  // Switched on after the set-up's open, so the log holds just the three calls below. Feeding is a
  // scene action and leaves no record.
  simcom_CallLogEnable(true);
  feed({1, 2, 3});
  uint8_t buf[8];
  std::size_t done = 0;
  ASSERT_TRUE(plat::serial_read(handle, buf, 8, &done));
  ASSERT_TRUE(plat::serial_write(handle, buf, 2, &done));
  ASSERT_TRUE(plat::serial_purge(handle, false, true));
  ASSERT_EQ(simcom_CallLogCount(kPort), 3u);
  SIMCOM_CallRecord r[3];
  for (std::size_t i = 0; i < 3; ++i) ASSERT_TRUE(simcom_CallLogGet(kPort, i, &r[i]));
  EXPECT_EQ(r[0].call, SIMCOM_READ);
  EXPECT_EQ(r[0].arg, 8u);
  EXPECT_EQ(r[0].done, 3u);
  EXPECT_EQ(r[1].call, SIMCOM_WRITE);
  EXPECT_EQ(r[1].done, 2u);
  EXPECT_EQ(r[2].call, SIMCOM_PURGE);
  // The argument packs the purge flags as bits: transmit alone gives 2.
  EXPECT_EQ(r[2].arg, 2u);
  EXPECT_TRUE(r[2].ok);
  EXPECT_LT(r[0].time_ns, r[1].time_ns);
}

TEST_F(SerialStandinTest, AResetBoardHasClosedQuietPorts) {
  feed({1});
  plat::serial_set_rts(handle, true);
  // A null pointer for the count is accepted when the caller does not need it.
  ASSERT_TRUE(plat::serial_write(handle, "a", 1, nullptr));
  simboard_Reset();
  EXPECT_FALSE(simcom_IsOpen(kPort));
  EXPECT_EQ(simcom_RxCount(kPort), 0u);
  EXPECT_EQ(simcom_TxPending(kPort), 0u);
  EXPECT_EQ(simcom_RtsCount(kPort), 0u);
  EXPECT_FALSE(simcom_GetRts(kPort));
  EXPECT_EQ(simcom_CallCount(kPort, SIMCOM_OPEN), 0u);
  // The reset closed the port, so it is opened again for the tear-down to close.
  handle = plat::serial_open(kPort);
  EXPECT_EQ(handle, kPort);
}

TEST_F(SerialStandinTest, APortCanBePointedAtAnotherDeviceWhileClosed) {
  EXPECT_FALSE(plat::serial_set_device(kPort, "/dev/ttyUSB0"));  // open now
  EXPECT_TRUE(plat::serial_set_device(0, "/dev/ttyUSB0"));
  EXPECT_STREQ(simcom_GetDevice(0), "/dev/ttyUSB0");
  // A null device is accepted too, and the scene must then still get a string back, not a null
  // pointer.
  EXPECT_TRUE(plat::serial_set_device(0, nullptr));
  EXPECT_STREQ(simcom_GetDevice(0), "");
  EXPECT_FALSE(plat::serial_set_device(4, "/dev/ttyUSB0"));
}

// Every driver call finds the stand-in of the board it runs on: found once and kept,
// never one that has gone with its board.
TEST(SerialStandinLookup, EachBoardHasItsOwnAndAGoneOneIsNeverHandedOut) {
  simboard_Reset();
  sim::SerialStandin& first = sim::serial_standin(sim::board());
  EXPECT_EQ(&sim::serial_standin(sim::board()), &first);
  {
    auto other = std::make_unique<sim::Board>();
    sim::install_parts(*other);
    sim::SerialStandin& second = sim::serial_standin(*other);
    EXPECT_NE(&second, &first);
    EXPECT_EQ(other->find<sim::SerialStandin>(), &second);
    EXPECT_EQ(&sim::serial_standin(sim::board()), &first);
    EXPECT_EQ(&sim::serial_standin(*other), &second);
  }
  // Asked again after the second board is destroyed, when a pointer remembered from the last
  // lookup would be dangling.
  EXPECT_EQ(&sim::serial_standin(sim::board()), &first);
  simboard_Reset();  // the new board may take the old one's place in memory
  sim::SerialStandin& third = sim::serial_standin(sim::board());
  // Compared with the board's own search and not with the first address, which may be reused. The
  // first reference must not be used after the reset.
  EXPECT_EQ(sim::board().find<sim::SerialStandin>(), &third);
  EXPECT_EQ(plat::serial_open(kPort), kPort);
  EXPECT_TRUE(third.is_open(kPort));
  plat::serial_close(kPort);
}

}  // namespace
}  // namespace tarnix::test
