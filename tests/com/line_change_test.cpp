// SPDX-License-Identifier: MIT
// Bytes handed to a port and then a change of what the line carries: closing (which gives
// the settings found at open back), a new rate or format, turbo and FIFO32 changes. Every
// byte must leave in the settings it was sent with, as the far end listens for it.
#include <cstdio>
#include <functional>
#include <string>
#include <vector>

#include "com_fixture.h"
#include "files.h"

namespace tarnix::test {
namespace {

constexpr int kPlain = 1;  // COM2: plain on every board
constexpr uint32_t kFoundBaud = 9600;

class ComLineChangeTest : public ComTest {
 protected:
  void SetUp() override {
    ComTest::SetUp();
    board_version(101);  // the V3 processor: turbo mode exists
    // What an earlier user left: the library must give it back at close.
    SIMCOM_Line found{kFoundBaud, 8, SIMCOM_PARITY_NONE, SIMCOM_STOP_ONE};
    ASSERT_TRUE(simcom_SetLine(kPlain, &found));
    log_path_ = temp_path("com_log.txt");
    ASSERT_TRUE(err_SetLogFile(log_path_.c_str()));
  }
  void TearDown() override {
    ComTest::TearDown();
    err_CloseLogFile();
    std::remove(log_path_.c_str());
  }
  static std::vector<uint8_t> data(size_t n) {
    std::vector<uint8_t> v(n);
    for (size_t i = 0; i < n; ++i) v[i] = static_cast<uint8_t>(0x55 ^ (i * 37));
    return v;
  }
  // Every byte that left the line, with the rate it left at.
  static std::vector<uint32_t> rates(int port) {
    std::vector<uint32_t> out;
    for (size_t i = 0; i < simcom_TxCount(port); ++i) {
      SIMCOM_TxByte b{};
      simcom_TxGetRecord(port, i, &b);
      out.push_back(b.line.baud);
    }
    return out;
  }
  std::string log_text() { return read_file(log_path_); }

  std::string log_path_;
};

// A change made with 64 bytes still queued: none of them may go out in the new settings,
// and the change itself must have happened.
TEST_F(ComLineChangeTest, EveryChangeOfTheLineWaitsForTheBytesAlreadyHandedOver) {
  struct Case {
    const char* name;
    std::function<bool()> change;
    std::function<bool()> took_effect;
  } cases[] = {
      {"baud", [] { return com_SetBaud(kPlain, COM_UBAUD_57600); },
       [] { return COM_info[kPlain].newstate.baud == 57600; }},
      {"turbo baud", [] { return com_SetBaud(kPlain, 0x8003); },
       [] { return com_IsTurboMode(kPlain) && COM_info[kPlain].newstate.baud == 38400; }},
      {"format", [] { return com_SetFormat(kPlain, 7, 2, 2); },
       [] {
         SIMCOM_Line l{};
         return simcom_GetLine(kPlain, &l) && l.data_bits == 7 && l.parity == SIMCOM_PARITY_EVEN;
       }},
      {"turbo on", [] { return (com_EnableTurboMode(kPlain), true); },
       [] { return com_IsTurboMode(kPlain); }},
      {"fifo32 off", [] { return (com_DisableFIFO32(kPlain), true); },
       [] { return !com_IsFIFO32Mode(kPlain); }},
      {"fifo32 on", [] { return (com_EnableFIFO32(kPlain), true); },
       [] { return com_IsFIFO32Mode(kPlain); }},
      {"turbo off", [] { return (com_DisableTurboMode(kPlain), true); },
       [] { return !com_IsTurboMode(kPlain); }},
  };
  for (const auto& c : cases) {
    simboard_Reset();
    board_version(101);
    ASSERT_TRUE(com_Init(kPlain, 0)) << error();
    if (std::string(c.name) == "turbo off") com_EnableTurboMode(kPlain);
    std::vector<uint8_t> sent_bytes = data(64);
    ASSERT_TRUE(com_Send(kPlain, sent_bytes.data(), 64)) << error();
    ASSERT_GT(simcom_TxPending(kPlain), 32u) << c.name;  // most of it still to go
    uint64_t line_done = simcom_TxDoneTime(kPlain);
    EXPECT_TRUE(c.change()) << c.name << ": " << error();
    EXPECT_GE(simtime_Now(), line_done) << c.name;
    EXPECT_TRUE(c.took_effect()) << c.name;
    EXPECT_EQ(sent(kPlain), sent_bytes) << c.name;
    EXPECT_EQ(rates(kPlain), std::vector<uint32_t>(64, 115200)) << c.name;
    for (size_t i = 0; i < 64; ++i) {
      SIMCOM_TxByte b{};
      ASSERT_TRUE(simcom_TxGetRecord(kPlain, i, &b));
      EXPECT_EQ(b.line.data_bits, 8) << c.name << " " << i;
      EXPECT_EQ(b.line.parity, SIMCOM_PARITY_NONE) << c.name << " " << i;
    }
    com_Close(kPlain);
  }
  EXPECT_EQ(log_text(), "");
}

TEST_F(ComLineChangeTest, AByteSentAfterANewRateGoesOutAtIt) {
  ASSERT_TRUE(com_Init(kPlain, 0)) << error();
  ASSERT_TRUE(com_Write(kPlain, 0x11));
  ASSERT_TRUE(com_SetBaud(kPlain, COM_UBAUD_57600));
  ASSERT_TRUE(com_Write(kPlain, 0x22));
  com_Close(kPlain);
  EXPECT_EQ(sent(kPlain), (std::vector<uint8_t>{0x11, 0x22}));
  EXPECT_EQ(rates(kPlain), (std::vector<uint32_t>{115200, 57600}));
}

TEST_F(ComLineChangeTest, ALineThatDoesNotEmptyIsAWarningAndThePortStillCloses) {
  struct Case {
    const char* name;
    std::function<void()> fault;
    const char* warning;
    uint64_t least_ms;  // the wait before giving up
  } cases[] = {
      {"stuck transmitter", [] { ASSERT_TRUE(simcom_SetUartStuck(kPlain, true)); },
       "WARNING: com_Close() finds the transmitter of COM2 still busy after 5006 ms: its last "
       "bytes may be lost!\n",
       5006},
      {"drain fails", [] { ASSERT_TRUE(simcom_SetFault(kPlain, SIMCOM_DRAIN, -1)); },
       "WARNING: com_Close() can't drain COM2: bytes still queued may go out in other "
       "settings!\n",
       0},
  };
  for (const auto& c : cases) {
    simboard_Reset();
    board_version(101);
    SIMCOM_Line found{kFoundBaud, 8, SIMCOM_PARITY_NONE, SIMCOM_STOP_ONE};
    ASSERT_TRUE(simcom_SetLine(kPlain, &found));
    ASSERT_TRUE(err_SetLogFile(log_path_.c_str()));  // a fresh log per case
    ASSERT_TRUE(com_Init(kPlain, 0)) << error();
    ASSERT_TRUE(com_Write(kPlain, 0x5A));
    c.fault();
    err_SetMsg(0, "none");
    uint64_t start = simtime_Now();
    com_Close(kPlain);
    uint64_t took = simtime_Now() - start;
    EXPECT_EQ(log_text(), c.warning) << c.name;
    EXPECT_GE(took, c.least_ms * kMs) << c.name;
    EXPECT_LT(took, (c.least_ms + 2) * kMs) << c.name;
    EXPECT_EQ(tarnix_GetErrCode(), 0) << c.name;  // closing has no result to fail
    EXPECT_FALSE(com_InUse(kPlain)) << c.name;
    EXPECT_FALSE(simcom_IsOpen(kPlain)) << c.name;
    EXPECT_FALSE(io_InUse()) << c.name;
    SIMCOM_Line after{};
    ASSERT_TRUE(simcom_GetLine(kPlain, &after));
    EXPECT_EQ(after.baud, kFoundBaud) << c.name;
  }
}

TEST_F(ComLineChangeTest, ANewRateOnAStuckLineIsWarnedOfAndStillApplied) {
  ASSERT_TRUE(com_Init(kPlain, 0)) << error();
  ASSERT_TRUE(com_Write(kPlain, 0x5A));
  ASSERT_TRUE(simcom_SetUartStuck(kPlain, true));
  EXPECT_TRUE(com_SetBaud(kPlain, COM_UBAUD_9600)) << error();
  EXPECT_EQ(COM_info[kPlain].newstate.baud, 9600u);
  EXPECT_EQ(log_text(),
            "WARNING: com_SetBaud() finds the transmitter of COM2 still busy after 5006 ms: its "
            "last bytes may be lost!\n");
}

}  // namespace
}  // namespace tarnix::test
