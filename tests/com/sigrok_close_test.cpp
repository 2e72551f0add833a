// SPDX-License-Identifier: MIT
// A port closed right after a send, as an independent decoder reads its transmit line
// from the trace: every byte at the port's rate, none at the rate the close gives back.
#include <cstdio>
#include <string>
#include <vector>

#include "com_fixture.h"
#include "files.h"
#include "sigrok.h"
#include "simtrace.h"

namespace tarnix::test {
namespace {

constexpr int kPlain = 1;  // COM2: plain on every board

class ComCloseTraceTest : public ComTest {
 protected:
  void TearDown() override {
    ComTest::TearDown();
    std::remove(trace_.c_str());
  }
  std::string trace_ = temp_path("com_close.vcd");
};

std::vector<uint8_t> hex_bytes(const std::vector<std::string>& annotations) {
  std::vector<uint8_t> out;
  for (const auto& a : annotations) out.push_back(static_cast<uint8_t>(std::stoul(a, nullptr, 16)));
  return out;
}

TEST_F(ComCloseTraceTest, ClosingRightAfterASendPutsEveryByteOnTheLineAtThePortsRate) {
  TARNIX_REQUIRE_SIGROK();
  // What an earlier user left on the port, and what the close gives back: 9600 baud.
  SIMCOM_Line found{9600, 8, SIMCOM_PARITY_NONE, SIMCOM_STOP_ONE};
  ASSERT_TRUE(simcom_SetLine(kPlain, &found));
  ASSERT_TRUE(simtrace_Add("com2.tx", "tx"));
  ASSERT_TRUE(simtrace_Start(trace_.c_str()));
  ASSERT_TRUE(com_Init(kPlain, 0)) << error();
  std::vector<uint8_t> data(64);
  for (size_t i = 0; i < data.size(); ++i) data[i] = static_cast<uint8_t>(0x55 ^ (i * 37));
  ASSERT_TRUE(com_Send(kPlain, data.data(), 64)) << error();
  com_Close(kPlain);
  // The trace ends with the closing: whatever was handed over before it is in it.
  simtrace_Stop();

  EXPECT_EQ(simcom_TxPending(kPlain), 0u);
  EXPECT_EQ(sent(kPlain), data);
  for (size_t i = 0; i < simcom_TxCount(kPlain); ++i) {
    SIMCOM_TxByte b{};
    ASSERT_TRUE(simcom_TxGetRecord(kPlain, i, &b));
    EXPECT_EQ(b.line.baud, 115200u) << i;
  }
  SIMCOM_Line after{};
  ASSERT_TRUE(simcom_GetLine(kPlain, &after));
  EXPECT_EQ(after.baud, 9600u);  // given back, once the line was empty

  SigrokRun tx = sigrok_decode(trace_, "uart:rx=tx:baudrate=115200", "uart=rx-data");
  ASSERT_EQ(tx.status, 0) << tx.text();
  EXPECT_EQ(hex_bytes(annotations_of(tx, "uart-1")), data);
}

}  // namespace
}  // namespace tarnix::test
