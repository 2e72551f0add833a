// SPDX-License-Identifier: MIT
// What hangs on the serial lines: the self-feedback and RTS-switched buses and the smart
// servos, driven through the platform's serial driver as the library drives it.
#include <gtest/gtest.h>

#include <vector>

#include "board_fixture.h"
#include "platform/platform.h"
#include "ring_log.h"
#include "servo_packet.h"
#include "simcom.h"

namespace tarnix::test {
namespace {

namespace plat = tarnix::platform;
constexpr int kPort = 3;
constexpr uint64_t kFrame = 86805;  // 8N1 at 115200
constexpr uint64_t kMs = 1000000;

class ServoBusTest : public BoardTest {
 protected:
  void SetUp() override {
    BoardTest::SetUp();
    ASSERT_EQ(plat::serial_open(kPort), kPort);
    ASSERT_TRUE(plat::serial_set_line(kPort, {115200, 8, plat::Parity::None, plat::StopBits::One}));
    ASSERT_TRUE(simcom_SetBus(kPort, SIMCOM_BUS_ECHO));
    ASSERT_TRUE(simcom_AttachServo(kPort, 1));
    ASSERT_TRUE(simcom_AttachServo(kPort, 3));
  }
  void TearDown() override {
    plat::serial_close(kPort);
    BoardTest::TearDown();
  }
  // Sends a packet, lets the bus settle and returns what came back after the echo.
  Bytes exchange(const Bytes& out, uint64_t settle = 5 * kMs) {
    plat::serial_purge(kPort, true, false);
    EXPECT_TRUE(plat::serial_write(kPort, out.data(), out.size(), nullptr));
    simtime_Advance(settle);
    Bytes in(300);
    size_t n = 0;
    EXPECT_TRUE(plat::serial_read(kPort, in.data(), in.size(), &n));
    in.resize(n);
    EXPECT_GE(n, out.size());
    EXPECT_EQ(Bytes(in.begin(), in.begin() + static_cast<long>(out.size())), out);  // the echo
    return Bytes(in.begin() + static_cast<long>(out.size()), in.end());
  }
  static std::vector<SIMCOM_BusByte> bus_log() {
    std::vector<SIMCOM_BusByte> out(simcom_BusCount(kPort));
    for (size_t i = 0; i < out.size(); ++i) simcom_BusGet(kPort, i, &out[i]);
    return out;
  }
};

TEST_F(ServoBusTest, AServoAnswersAfterItsReturnDelay) {
  for (int delay : {250, 0, 10}) {
    ASSERT_TRUE(simcom_ServoPoke(kPort, 3, 0x05, static_cast<uint8_t>(delay)));
    simcom_BusClear(kPort);
    EXPECT_EQ(exchange(packet(3, 0x01, {})), packet(3, 0x00, {}));
    auto log = bus_log();
    ASSERT_EQ(log.size(), 12u);
    EXPECT_FALSE(log[5].device);
    EXPECT_TRUE(log[6].device);
    // Both are sampled in their first stop bit: the answer starts `delay` after the end
    // of the instruction's last frame.
    EXPECT_EQ(log[6].time_ns - log[5].time_ns, kFrame + static_cast<uint64_t>(delay) * 2000)
        << delay;
  }
}

TEST_F(ServoBusTest, ReadsAndWritesGoThroughTheControlTable) {
  ASSERT_TRUE(simcom_ServoPlace(kPort, 1, 300));
  EXPECT_EQ(exchange(packet(1, 0x02, {0x24, 2})), packet(1, 0x00, {44, 1}));  // 300
  EXPECT_EQ(exchange(packet(1, 0x02, {0x03, 3})), packet(1, 0x00, {1, 1, 250}));
  // Goal 700 at speed 100: 1000 units per second, so 400 units take 400 ms.
  EXPECT_EQ(exchange(packet(1, 0x03, {0x20, 100, 0})), packet(1, 0x00, {}));
  EXPECT_EQ(exchange(packet(1, 0x03, {0x1E, 0xBC, 0x02})), packet(1, 0x00, {}));
  simtime_Advance(195 * kMs);
  uint8_t lo = 0, hi = 0, moving = 0;
  ASSERT_TRUE(simcom_ServoPeek(kPort, 1, 0x24, &lo));
  ASSERT_TRUE(simcom_ServoPeek(kPort, 1, 0x25, &hi));
  ASSERT_TRUE(simcom_ServoPeek(kPort, 1, 0x2E, &moving));
  EXPECT_NEAR(lo | hi << 8, 500, 5);  // the move began as the write packet ended
  EXPECT_EQ(moving, 1);
  simtime_Advance(300 * kMs);
  EXPECT_EQ(exchange(packet(1, 0x02, {0x24, 2})), packet(1, 0x00, {0xBC, 0x02}));
  ASSERT_TRUE(simcom_ServoPeek(kPort, 1, 0x2E, &moving));
  EXPECT_EQ(moving, 0);
}

TEST_F(ServoBusTest, BadPacketsGetTheProtocolsErrorsAndOthersNoAnswer) {
  Bytes bad_sum = packet(3, 0x01, {});
  bad_sum.back() ^= 0x01;
  struct Case {
    const char* name;
    Bytes out;
    Bytes back;
  } cases[] = {
      {"checksum", bad_sum, packet(3, 0x10, {})},
      {"instruction", packet(3, 0x07, {}), packet(3, 0x40, {})},
      {"read past the table", packet(3, 0x02, {0x30, 4}), packet(3, 0x08, {})},
      {"write past the table", packet(3, 0x03, {0x31, 1, 2}), packet(3, 0x08, {})},
      {"nobody with that id", packet(9, 0x01, {}), {}},
      {"broadcast", packet(254, 0x03, {0x19, 1}), {}},
  };
  for (const auto& c : cases) EXPECT_EQ(exchange(c.out), c.back) << c.name;
  uint8_t led = 0;
  for (int id : {1, 3}) {
    ASSERT_TRUE(simcom_ServoPeek(kPort, static_cast<uint8_t>(id), 0x19, &led));
    EXPECT_EQ(led, 1) << id;  // the broadcast write reached both
  }
}

// A broken packet right before a good one: the servo must still answer the good one.
TEST_F(ServoBusTest, ABrokenPacketDoesNotSwallowTheNextOne) {
  auto join = [](Bytes a, const Bytes& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
  };
  Bytes ping = packet(1, 0x01, {});
  Bytes answer = packet(1, 0x00, {});
  struct Case {
    const char* name;
    Bytes broken;
  } cases[] = {
      // Cut short after the instruction: the next header takes the checksum's place.
      {"cut short", {0xFF, 0xFF, 0xFF, 0x02, 0x02, 0x00}},
      {"cut short for a servo there", {0xFF, 0xFF, 0x03, 0x02, 0x01}},
      // A length that does not fit the instruction would swallow 32 bytes.
      {"long ping", {0xFF, 0xFF, 0x01, 0x20, 0x01, 0xDD}},
      {"long read", {0xFF, 0xFF, 0x03, 0xF0, 0x02, 0x24, 0x02}},
      {"write past any table", {0xFF, 0xFF, 0x03, 0xFF, 0x03, 0x19}},
      {"length below two", {0xFF, 0xFF, 0x01, 0x01}},
      {"header alone", {0xFF, 0xFF}},
  };
  for (const auto& c : cases) {
    unsigned long before = simcom_ServoPackets(kPort);
    EXPECT_EQ(exchange(join(c.broken, ping)), answer) << c.name;
    EXPECT_EQ(simcom_ServoPackets(kPort), before + 1) << c.name;  // the broken one never ran
  }
}

TEST_F(ServoBusTest, APacketWhoseBytesStopComingIsDroppedAfterTheGap) {
  // A write whose length byte claims 40 bytes: it would take what follows as its own.
  Bytes broken = {0xFF, 0xFF, 0x03, 0x28, 0x03, 0x19, 0x01};
  EXPECT_EQ(exchange(broken), Bytes{});
  // Sent within the gap, the ping still counts as the write's body...
  EXPECT_EQ(exchange(packet(3, 0x01, {}), 1 * kMs), Bytes{});
  // ...but once the line was quiet for longer than a packet can pause, a packet is new.
  simtime_Advance(20 * kMs);
  EXPECT_EQ(exchange(packet(3, 0x01, {})), packet(3, 0x00, {}));
  uint8_t led = 0;
  ASSERT_TRUE(simcom_ServoPeek(kPort, 3, 0x19, &led));
  EXPECT_EQ(led, 0);  // the broken write changed nothing
  // A packet with a header byte among its parameters stays one packet.
  EXPECT_EQ(exchange(packet(3, 0x03, {0x20, 0xFF, 0xFF})), packet(3, 0x00, {}));
  uint8_t speed = 0;
  ASSERT_TRUE(simcom_ServoPeek(kPort, 3, 0x21, &speed));
  EXPECT_EQ(speed, 0xFF);
}

TEST_F(ServoBusTest, FaultyServosAnswerWrongOrNotAtAll) {
  struct Case {
    SIMCOM_ServoFault fault;
    size_t length;
    bool good_sum;
  } cases[] = {{SIMCOM_SERVO_SILENT, 0, false},
               {SIMCOM_SERVO_SHORT_REPLY, 6, true},
               {SIMCOM_SERVO_BAD_CHECKSUM, 8, false}};
  Bytes good = packet(1, 0x00, {0, 2});
  for (const auto& c : cases) {
    ASSERT_TRUE(simcom_ServoSetFault(kPort, 1, c.fault));
    Bytes back = exchange(packet(1, 0x02, {0x24, 2}));
    ASSERT_EQ(back.size(), c.length) << c.fault;
    EXPECT_EQ(Bytes(back.begin(), back.begin() + static_cast<long>(std::min<size_t>(c.length, 7))),
              Bytes(good.begin(), good.begin() + static_cast<long>(std::min<size_t>(c.length, 7))));
    if (c.length == 8) {
      EXPECT_NE(back[7], good[7]);
    }
  }
}

TEST_F(ServoBusTest, AnRtsSwitchedBusCarriesBytesOnlyWhileRtsIsActive) {
  ASSERT_TRUE(simcom_SetBus(kPort, SIMCOM_BUS_RTS));
  Bytes ping = packet(3, 0x01, {});
  // RTS inactive: the line driver is off, nobody hears the command.
  simcom_BusClear(kPort);
  ASSERT_TRUE(plat::serial_write(kPort, ping.data(), ping.size(), nullptr));
  simtime_Advance(5 * kMs);
  EXPECT_EQ(simcom_BusCount(kPort), 0u);
  EXPECT_EQ(plat::serial_waiting(kPort), 0);
  // RTS active for the command and released at once after it: the servo answers, and the
  // program hears the answer (no echo of its own bytes).
  ASSERT_TRUE(plat::serial_set_rts(kPort, true));
  ASSERT_TRUE(plat::serial_write(kPort, ping.data(), ping.size(), nullptr));
  simtime_Advance(simcom_TxDoneTime(kPort) - simtime_Now());
  ASSERT_TRUE(plat::serial_set_rts(kPort, false));
  simtime_Advance(5 * kMs);
  Bytes in(16);
  size_t n = 0;
  ASSERT_TRUE(plat::serial_read(kPort, in.data(), in.size(), &n));
  in.resize(n);
  EXPECT_EQ(in, packet(3, 0x00, {}));
  // RTS dropped in the middle of the command: the rest never reaches the servo.
  simcom_BusClear(kPort);
  ASSERT_TRUE(plat::serial_set_rts(kPort, true));
  ASSERT_TRUE(plat::serial_write(kPort, ping.data(), ping.size(), nullptr));
  simtime_Advance(3 * kFrame);
  ASSERT_TRUE(plat::serial_set_rts(kPort, false));
  simtime_Advance(5 * kMs);
  EXPECT_LT(simcom_BusCount(kPort), 5u);
  EXPECT_EQ(plat::serial_waiting(kPort), 0);
}

TEST(RingLogTest, KeepsTheNewestEntriesAndCountsTheDropped) {
  sim::RingLog<int> log(4);
  for (int i = 0; i < 10; ++i) log.push(i);
  ASSERT_EQ(log.size(), 4u);
  EXPECT_EQ(log[0], 6);
  EXPECT_EQ(log.back(), 9);
  EXPECT_EQ(log.dropped(), 6u);
  log.clear();
  EXPECT_TRUE(log.empty());
  log.push(42);
  EXPECT_EQ(log[0], 42);
}

}  // namespace
}  // namespace tarnix::test
