// SPDX-License-Identifier: MIT
// Two threads on one simulated board, each on a module of its own: the converter over
// the SPI controller in one, the range finder's registers over the I2C controller in
// the other. The board takes their accesses one at a time; each thread reads what it
// reads when it runs alone. Run in the ThreadSanitizer build as well (the tsan preset),
// where any access the board lets through unordered is a report.
#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <cstdint>
#include <thread>
#include <vector>

#include "access_gate.h"
#include "ad79x8.h"
#include "board.h"
#include "board_fixture.h"
#include "com.h"
#include "i2c.h"
#include "simboard.h"
#include "simcom.h"
#include "simi2c.h"
#include "simspi.h"
#include "spi.h"

namespace tarnix::test {
namespace {

constexpr uint8_t kRanger = 0x70;
constexpr int kChannel = 3;
constexpr int kRounds = 150;

struct Readings {
  std::vector<int> values;
  std::vector<int> errors;
};

// Everything the two threads use, opened by the thread that built the board.
void open_both() {
  ASSERT_TRUE(simspi_AttachADC(7928));
  ASSERT_TRUE(simspi_SetInput(kChannel, 1.25));
  ASSERT_TRUE(simi2c_AttachSRF08(0, kRanger));
  ASSERT_TRUE(spi_Init(SPI_CLK_10MHZ));
  ASSERT_TRUE(ad79x8_Initialize(kChannel, ADC_RANGE_2REFIN, ADC_CODING_BINARY));
  ASSERT_TRUE(i2c_Init(I2C_SPEED_FAST, 400000));
}

void close_both() {
  ad79x8_Close();
  spi_Close();
  i2c_Close();
}

void convert(Readings& r) {
  for (int n = 0; n < kRounds; ++n) r.values.push_back(ad7928_Read());
}

// The ranger's software revision and its light sensor: registers 0 and 1.
void range(Readings& r) {
  for (int n = 0; n < kRounds; ++n) {
    uint8_t buf[2] = {};
    r.errors.push_back(i2c_SensorRead(kRanger, 0, buf, 2) ? 0 : tarnix_GetErrCode());
    r.values.push_back(buf[0] << 8 | buf[1]);
  }
}

class BoardThreads : public BoardTest {
 protected:
  void TearDown() override {
    close_both();
    BoardTest::TearDown();
  }
};

// What each module reads on a board of its own, one thread.
struct Alone {
  int conversion;
  int registers;
};
Alone alone() {
  simboard_Reset();
  tarnix_SetVTVer(100);
  open_both();
  Readings c;
  Readings r;
  convert(c);
  range(r);
  close_both();
  return {c.values.front(), r.values.front()};
}

void expect_all(const Readings& r, int value, const char* what) {
  ASSERT_EQ(r.values.size(), static_cast<size_t>(kRounds)) << what;
  for (int v : r.values) EXPECT_EQ(v, value) << what;
  for (int e : r.errors) EXPECT_EQ(e, 0) << what;
}

TEST_F(BoardThreads, TwoWorkersOnTwoModulesEachReadWhatTheyReadAlone) {
  Alone want = alone();
  // 1.25 V of 2 x 2.5 V in 12 bits, with the channel in the top bits.
  EXPECT_NEAR(want.conversion & 0xFFF, 1024, 2);

  simboard_Reset();
  tarnix_SetVTVer(100);
  open_both();
  Readings c;
  Readings r;
  std::thread a([&] { convert(c); });
  std::thread b([&] { range(r); });
  a.join();
  b.join();
  expect_all(c, want.conversion, "converter");
  expect_all(r, want.registers, "ranger");
  EXPECT_TRUE(sim::board().gate.shared());
}

// The thread that built the board keeps working while the other one comes: the board is
// handed over in the middle of the first thread's accesses.
TEST_F(BoardThreads, ASecondThreadJoinsWhileTheOwnerIsBusy) {
  Alone want = alone();

  simboard_Reset();
  tarnix_SetVTVer(100);
  open_both();
  EXPECT_FALSE(sim::board().gate.shared());
  Readings c;
  Readings r;
  std::atomic<bool> go{false};
  std::thread b([&] {
    while (!go.load()) std::this_thread::yield();
    range(r);
  });
  c.values.push_back(ad7928_Read());
  go.store(true);
  convert(c);
  b.join();
  c.values.pop_back();
  expect_all(c, want.conversion, "converter");
  expect_all(r, want.registers, "ranger");
  EXPECT_TRUE(sim::board().gate.shared());
}

// A serial driver call runs in virtual time as a whole, and passes the gate as one
// access: a servo-bus style exchange (every byte sent comes back) in one thread, the
// converter in the other.
TEST_F(BoardThreads, SerialCallsTakeTheirTurnAsWholes) {
  constexpr int kPort = 2;
  constexpr int kSends = 40;
  Alone want = alone();

  simboard_Reset();
  tarnix_SetVTVer(100);
  open_both();
  simcom_SetEcho(kPort, true);
  ASSERT_TRUE(com_Init(kPort, COM_HDUPLEX));
  Readings c;
  Readings sent;
  std::thread a([&] { convert(c); });
  std::thread b([&] {
    const unsigned char packet[] = {0xFF, 0xFF, 0x01, 0x02, 0x01, 0xFB};
    for (int n = 0; n < kSends; ++n)
      sent.errors.push_back(com_Send(kPort, packet, sizeof packet) ? 0 : tarnix_GetErrCode());
  });
  a.join();
  b.join();
  com_Close(kPort);
  expect_all(c, want.conversion, "converter");
  ASSERT_EQ(sent.errors.size(), static_cast<size_t>(kSends));
  for (int e : sent.errors) EXPECT_EQ(e, 0);
}

// The gate alone, its hand-over made again and again while the owner is at work: a plain
// counter that both threads count up through the gate loses no step.
TEST(AccessGate, AHandOverWhileTheOwnerIsAtWorkLosesNoStep) {
  constexpr int kSteps = 500;
  for (int round = 0; round < 200; ++round) {
    sim::AccessGate gate;  // owned by this thread
    long counter = 0;      // plain: only the gate orders the two threads' steps
    auto count = [&] {
      for (int i = 0; i < kSteps; ++i) {
        if (gate.enter_owned()) {
          ++counter;
          gate.leave_owned();
        } else {
          gate.enter_shared();
          ++counter;
          gate.leave_shared();
        }
      }
    };
    std::thread other(count);
    count();
    other.join();
    ASSERT_EQ(counter, 2 * kSteps) << "round " << round;
    EXPECT_TRUE(gate.shared());
  }
}

// A board used by one thread only never leaves the owner's path.
TEST_F(BoardThreads, OneThreadAloneKeepsTheBoardToItself) {
  open_both();
  Readings c;
  convert(c);
  EXPECT_FALSE(sim::board().gate.shared());
}

}  // namespace
}  // namespace tarnix::test
