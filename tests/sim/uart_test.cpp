// SPDX-License-Identifier: MIT
// The simulated UARTs: south-bridge presets, the register block with its line status,
// the transmit and receive wires at the line rate and format.
#include "uart.h"

#include <gtest/gtest.h>

#include <functional>
#include <utility>
#include <vector>

#include "board_fixture.h"
#include "platform/platform.h"
#include "simcom.h"

namespace tarnix::test {
namespace {

namespace plat = tarnix::platform;
constexpr uint32_t kSouthBridge = 0x80003800u;
constexpr uint16_t kBases[4] = {0x3F8, 0x2F8, 0x3E8, 0x2E8};
constexpr uint8_t kTxEmpty = 0x60, kHoldingEmpty = 0x20;

class UartTest : public BoardTest {
 protected:
  void TearDown() override {
    for (int p = 0; p < 4; ++p) plat::serial_close(p);
    BoardTest::TearDown();
  }
  // Level changes of a board wire, from now on.
  std::vector<std::pair<uint64_t, bool>>* record(const char* name) {
    sim::Wire* w = board().wire(name);
    EXPECT_NE(w, nullptr) << name;
    auto* edges = &edges_;
    w->subscribe(
        [edges, w](const sim::Wire&, bool level) { edges->emplace_back(w->clock().now(), level); });
    return edges;
  }
  static bool level_at(const std::vector<std::pair<uint64_t, bool>>& edges, uint64_t t) {
    bool level = true;  // idle
    for (const auto& [when, l] : edges)
      if (when <= t) level = l;
    return level;
  }
  std::vector<std::pair<uint64_t, bool>> edges_;
};

TEST_F(UartTest, PowerOnEnablesEveryPortAtItsBaseWithTurboAndFifo32Off) {
  EXPECT_EQ(simpci_Peek(kSouthBridge + 0x53, 1), 0x80u);
  EXPECT_EQ(simpci_Peek(kSouthBridge + 0x54, 4) & 0xFFF8u, 0x3F8u);
  EXPECT_EQ(simpci_Peek(kSouthBridge + 0xA0, 4), 0x800000u | 0x2F8u);
  EXPECT_EQ(simpci_Peek(kSouthBridge + 0xA4, 4), 0x800000u | 0x3E8u);
  EXPECT_EQ(simpci_Peek(kSouthBridge + 0xA8, 4), 0x800000u | 0x2E8u);
  for (int p = 0; p < 4; ++p) {
    EXPECT_EQ(simcom_UartBase(p), kBases[p]);
    EXPECT_EQ(simport_Peek(static_cast<uint16_t>(kBases[p] + 5), 1), kTxEmpty) << p;
  }
}

TEST_F(UartTest, TheBlockFollowsTheSouthBridgeBaseAndEnableBit) {
  simpci_Poke(kSouthBridge + 0xA0, 4, 0x800000u | 0x2A8u);
  EXPECT_EQ(simport_Peek(0x2A8 + 5, 1), kTxEmpty);
  EXPECT_EQ(simport_Peek(0x2F8 + 5, 1), 0xFFu);  // nothing answers at the old base
  simpci_Poke(kSouthBridge + 0xA0, 4, 0x2A8u);   // disabled by the firmware
  EXPECT_EQ(simport_Peek(0x2A8 + 5, 1), 0xFFu);
  EXPECT_EQ(simcom_UartBase(1), 0);
  simpci_Poke(kSouthBridge + 0x53, 1, 0x00);
  EXPECT_EQ(simport_Peek(0x3F8 + 5, 1), 0xFFu);
  // The scratch register keeps what is written; the driver's registers ignore writes.
  simport_Poke(0x3E8 + 7, 1, 0x5A);
  EXPECT_EQ(simport_Peek(0x3E8 + 7, 1), 0x5Au);
}

TEST_F(UartTest, LineStatusTellsWhenTheLastByteHasStartedAndWhenItHasLeft) {
  constexpr int kPort = 2;
  ASSERT_EQ(plat::serial_open(kPort), kPort);
  ASSERT_TRUE(plat::serial_set_line(kPort, {115200, 8, plat::Parity::None, plat::StopBits::One}));
  const uint8_t data[3] = {1, 2, 3};
  ASSERT_TRUE(plat::serial_write(kPort, data, 3, nullptr));
  uint64_t start = simtime_Now();  // the first start bit began with the write
  constexpr uint64_t kFrame = 86805;
  const uint16_t status = kBases[kPort] + 5;
  EXPECT_EQ(simport_Peek(status, 1), 0u);
  simtime_Advance(2 * kFrame - 1000 + start - simtime_Now());
  EXPECT_EQ(simport_Peek(status, 1), 0u);  // the third byte still waits
  simtime_Advance(2000);
  EXPECT_EQ(simport_Peek(status, 1), kHoldingEmpty);  // it is in the shifter
  simtime_Advance(kFrame);
  EXPECT_EQ(simport_Peek(status, 1), kTxEmpty);
  EXPECT_EQ(simcom_TxCount(kPort), 3u);
}

TEST_F(UartTest, TheTxWireCarriesEachFrameAtTheLineRateAndFormat) {
  struct Case {
    plat::SerialLine line;
    uint8_t byte;
    std::vector<bool> cells;  // start bit, data LSB first, parity, stop bits
  } cases[] = {
      {{115200, 8, plat::Parity::None, plat::StopBits::One}, 0x35, {0, 1, 0, 1, 0, 1, 1, 0, 0, 1}},
      {{9600, 7, plat::Parity::Even, plat::StopBits::Two}, 0x35, {0, 1, 0, 1, 0, 1, 1, 0, 0, 1, 1}},
      {{1200, 5, plat::Parity::Odd, plat::StopBits::OneHalf}, 0x13, {0, 1, 1, 0, 0, 1, 0, 1}},
  };
  for (const auto& c : cases) {
    simboard_Reset();
    edges_.clear();
    auto* edges = record("com1.tx");
    ASSERT_EQ(plat::serial_open(0), 0);
    ASSERT_TRUE(plat::serial_set_line(0, c.line));
    ASSERT_TRUE(plat::serial_write(0, &c.byte, 1, nullptr));
    uint64_t start = edges->front().first;
    EXPECT_FALSE(edges->front().second);
    uint64_t bit = 1000000000ull / c.line.baud;
    simtime_Advance(20 * bit);
    for (size_t k = 0; k < c.cells.size(); ++k)
      EXPECT_EQ(level_at(*edges, start + k * bit + bit / 2), c.cells[k]) << c.line.baud << " " << k;
    EXPECT_TRUE(edges->back().second);  // the line is back at mark
    plat::serial_close(0);
  }
}

TEST_F(UartTest, TheDriverHandsBytesOverUntilTheFifoHoldsTheRest) {
  constexpr int kPort = 3;
  ASSERT_EQ(plat::serial_open(kPort), kPort);
  ASSERT_TRUE(plat::serial_set_line(kPort, {115200, 8, plat::Parity::None, plat::StopBits::One}));
  std::vector<uint8_t> data(80, 0x11);
  ASSERT_TRUE(plat::serial_write(kPort, data.data(), 40, nullptr));
  ASSERT_TRUE(plat::serial_drain(kPort));
  EXPECT_EQ(simcom_TxPending(kPort), 16u + 1);  // the FIFO and the shifter
  simtime_Advance(100 * 86805);
  simpci_Poke(kSouthBridge + 0xA8, 4, simpci_Peek(kSouthBridge + 0xA8, 4) | 0x200000u);
  ASSERT_TRUE(plat::serial_write(kPort, data.data(), 40, nullptr));
  ASSERT_TRUE(plat::serial_drain(kPort));
  EXPECT_EQ(simcom_TxPending(kPort), 32u + 1);  // FIFO32 mode
}

TEST_F(UartTest, TheReceiverReportsParityErrorsAndBreaks) {
  constexpr int kPort = 1;
  ASSERT_EQ(plat::serial_open(kPort), kPort);
  ASSERT_TRUE(plat::serial_set_line(kPort, {9600, 8, plat::Parity::Even, plat::StopBits::One}));
  ASSERT_TRUE(simcom_SetBus(kPort, SIMCOM_BUS_PLAIN));
  sim::Wire* reply = board().wire("com2.reply");
  ASSERT_NE(reply, nullptr);
  sim::FrameWriter device(board().clock, *reply);
  // A device speaking the same format: a clean byte.
  ASSERT_TRUE(device.start(0x41, {9600, 8, sim::SerialParity::Even, sim::SerialStop::One}));
  simtime_Advance(2 * sim::kMs);
  unsigned errors = 99;
  ASSERT_TRUE(plat::serial_clear_errors(kPort, &errors));
  EXPECT_EQ(errors, 0u);
  // Odd parity where even is expected: the byte arrives with a parity error.
  ASSERT_TRUE(device.start(0x41, {9600, 8, sim::SerialParity::Odd, sim::SerialStop::One}));
  simtime_Advance(2 * sim::kMs);
  ASSERT_TRUE(plat::serial_clear_errors(kPort, &errors));
  EXPECT_EQ(errors, plat::kLineParity);
  // A break: the line held at space for longer than a frame. It is no byte.
  device.set_break(true);
  simtime_Advance(3 * sim::kMs);
  device.set_break(false);
  simtime_Advance(1 * sim::kMs);
  ASSERT_TRUE(plat::serial_clear_errors(kPort, &errors));
  EXPECT_EQ(errors, plat::kLineBreak | plat::kLineFraming);
  ASSERT_TRUE(plat::serial_clear_errors(kPort, &errors));
  EXPECT_EQ(errors, 0u);  // cleared by the reading
  uint8_t got[4] = {};
  std::size_t n = 0;
  ASSERT_TRUE(plat::serial_read(kPort, got, 4, &n));
  EXPECT_EQ(n, 2u);
  EXPECT_EQ(got[0], 0x41);
  EXPECT_EQ(got[1], 0x41);
}

TEST_F(UartTest, ABreakHoldsTheTxWireAtSpace) {
  ASSERT_EQ(plat::serial_open(0), 0);
  sim::Wire* tx = board().wire("com1.tx");
  ASSERT_TRUE(plat::serial_set_break(0, true));
  EXPECT_FALSE(tx->level());
  EXPECT_TRUE(simcom_GetBreak(0));
  ASSERT_TRUE(plat::serial_set_break(0, false));
  EXPECT_TRUE(tx->level());
}

TEST_F(UartTest, AFullReceiveQueueLosesBytesAndSaysSo) {
  ASSERT_EQ(plat::serial_open(0), 0);
  ASSERT_TRUE(plat::serial_set_queues(0, 4, 4096));
  const uint8_t six[6] = {1, 2, 3, 4, 5, 6};
  ASSERT_TRUE(simcom_Feed(0, six, 6));
  EXPECT_EQ(plat::serial_waiting(0), 4);
  unsigned errors = 0;
  ASSERT_TRUE(plat::serial_clear_errors(0, &errors));
  EXPECT_EQ(errors, plat::kLineOverrun);
}

// A program polling the line status or the driver's count of bytes waiting, with or
// without the clock, must see each change at the instant it would without the idle
// skip; the UART and the driver say until when what they show holds, and when it is sure
// to change, so that the rounds in between can be left out.
TEST_F(UartTest, PollsOfTheLineStatusAndTheReceiveCountEndWhereTheyWouldWithoutTheSkip) {
  constexpr int kPort = 0;
  const uint16_t status = kBases[kPort] + 5;
  struct Case {
    const char* name;
    bool echo;
    std::vector<uint8_t> sent;
    std::vector<uint8_t> fed;  // 1 ms from now, 0.5 ms apart
    std::function<bool()> done;
    bool servo = false;  // a smart servo with id 1 on the line, which echoes
  } cases[] = {
      {"holding register empty",
       false,
       std::vector<uint8_t>(9, 0x55),
       {},
       [&] { return (plat::port_in8(status) & kHoldingEmpty) != 0; }},
      {"transmitter empty",
       false,
       std::vector<uint8_t>(9, 0x0F),
       {},
       [&] { return (plat::port_in8(status) & kTxEmpty) == kTxEmpty; }},
      {"fed bytes, the count alone",
       false,
       {},
       {4, 5, 6},
       [&] { return plat::serial_waiting(kPort) == 3; }},
      {"echoed bytes, the count and the clock",
       true,
       std::vector<uint8_t>(20, 0xA5),
       {},
       [&] {
         plat::clock_ms();
         return plat::serial_waiting(kPort) == 20;
       }},
      {"echoed bytes, the count and the line status",
       true,
       {1, 2, 3, 4, 5},
       {},
       [&] {
         plat::port_in8(status);
         return plat::serial_waiting(kPort) == 5;
       }},
      // The line is quiet for the servo's return delay before its answer begins.
      {"a servo's first answer byte, the count and the clock",
       true,
       {0xFF, 0xFF, 1, 2, 1, 0xFB},
       {},
       [&] {
         plat::clock_ms();
         return plat::serial_waiting(kPort) > 6;
       },
       true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto run = [&](bool skip) {
      plat::serial_close(kPort);
      simboard_Reset();
      simtime_SetIdleSkip(skip);
      simcom_SetEcho(kPort, c.echo);
      EXPECT_TRUE(!c.servo || simcom_AttachServo(kPort, 1));
      EXPECT_EQ(plat::serial_open(kPort), kPort);
      EXPECT_TRUE(
          plat::serial_set_line(kPort, {115200, 8, plat::Parity::None, plat::StopBits::One}));
      EXPECT_TRUE(simcom_FeedLater(kPort, c.fed.data(), c.fed.size(), 1000000, 500000));
      EXPECT_TRUE(plat::serial_write(kPort, c.sent.data(), c.sent.size(), nullptr));
      while (!c.done()) {
      }
      return std::pair{simtime_Now(), board().clock.skipped_rounds()};
    };
    auto [off_end, off_skipped] = run(false);
    auto [on_end, on_skipped] = run(true);
    EXPECT_EQ(on_end, off_end);
    EXPECT_EQ(off_skipped, 0u);
    EXPECT_GT(on_skipped, 0u);  // the hold let the polls be left out
  }
}

}  // namespace
}  // namespace tarnix::test
