// SPDX-License-Identifier: MIT
// The serial-port module on the Windows CE serial driver (serial_wince.cpp) in the
// library's test twin, run under wine: its system calls go through the stand-in
// COREDLL.dll to wine's serial driver. The stand-in refuses "COM1:" to "COM4:", wine's
// links to the machine's own serial ports, which no test may touch: the four ports are
// pointed at "COM9:", "COM8:" (no link), "COM7:" and "\\.\COM10", wine's links to
// pseudo-terminals whose other ends serial_peer.py holds. Behind COM9 the peer sends
// every byte back (a loopback plug); behind COM7 and COM10 it echoes every byte like a
// self-feedback bus, and behind COM10 a servo also answers each instruction packet;
// behind COM7 the third byte of every packet comes back with a bit flipped; COM5 and COM6
// are the two ends of one cable. Ports and configuration space are the simulated board's,
// the clock is the system's unless a case says otherwise; only the serial driver is the
// system's.
#include <gtest/gtest.h>
#include <windows.h>

#include <cstdint>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "board_hooks.h"
#include "call_stack.h"
#include "com.h"
#include "com_state.h"
#include "common.h"
#include "coredll_standin.h"
#include "io.h"
#include "servo_packet.h"
#include "simboard.h"
#include "simcom.h"

namespace tarnix::test {
namespace {

constexpr int kCom1 = 0, kCom3 = 2, kCom4 = 3;

// Waits (in real time) until the driver counts `n` bytes waiting.
bool waiting_reaches(int port, int n) {
  DWORD start = GetTickCount();
  while (GetTickCount() - start < 3000) {
    if (com_QueryRFIFO(port) == n) return true;
    Sleep(1);
  }
  return false;
}

class WinceSerialTest : public ::testing::Test {
 protected:
  void SetUp() override {
    tarnix_SetVTVer(100);
    ASSERT_TRUE(com_SetDevice(kCom1, "COM9:"));
    ASSERT_TRUE(com_SetDevice(1, "COM8:"));
    ASSERT_TRUE(com_SetDevice(kCom3, "COM7:"));
    ASSERT_TRUE(com_SetDevice(kCom4, "\\\\.\\COM10"));
    // The peer answers in wall time: a read's 5000 ms of virtual time must not run out
    // in a few real milliseconds, so every poll costs its access and a clock read the
    // least there is.
    simtime_SetIdleSkip(false);
    ASSERT_TRUE(simtime_SetCosts(1, 1));
  }
  void TearDown() override {
    standin_SetTickSource(nullptr);
    for (int port = 0; port < 4; ++port) {
      com_Close(port);
      com_SetDevice(port, nullptr);
    }
    EXPECT_FALSE(io_InUse());
  }
};

TEST_F(WinceSerialTest, OpeningSetsTheRawLineAndClosingGivesTheFoundOneBack) {
  ASSERT_TRUE(com_Init(kCom1, COM_FDUPLEX)) << tarnix_GetErrMsg();
  const platform::SerialLine found = COM_info[kCom1].oldstate;
  const auto& now = COM_info[kCom1].newstate;
  EXPECT_EQ(now.baud, 115200u);
  EXPECT_EQ(now.data_bits, 8);
  EXPECT_EQ(now.parity, platform::Parity::None);
  EXPECT_EQ(now.stop_bits, platform::StopBits::One);
  const auto& t = COM_info[kCom1].newtimeouts;
  EXPECT_EQ(t.read_interval, MAXDWORD);
  EXPECT_EQ(t.read_multiplier + t.read_constant + t.write_multiplier + t.write_constant, 0u);
  EXPECT_TRUE(com_SetBaud(kCom1, COM_UBAUD_9600));
  EXPECT_TRUE(com_SetFormat(kCom1, 7, 2, 2));
  EXPECT_EQ(COM_info[kCom1].newstate.baud, 9600u);
  // A size the UART cannot send is refused before the driver hears of it, and a frame the
  // driver refuses is its failure; the port stays usable.
  EXPECT_FALSE(com_SetFormat(kCom1, 9, 1, 0));
  EXPECT_STREQ(tarnix_GetErrMsg(), "COM1 can't send 9 data bits (5 to 8)");
  EXPECT_TRUE(com_SetFormat(kCom1, 8, 1, 0));
  EXPECT_TRUE(com_SetBaud(kCom1, COM_UBAUD_115200));
  com_Close(kCom1);
  // Closing gave the settings found back: a second opening finds them again, not 7E2.
  ASSERT_TRUE(com_Init(kCom1, COM_FDUPLEX)) << tarnix_GetErrMsg();
  const platform::SerialLine again = COM_info[kCom1].oldstate;
  EXPECT_EQ(again.baud, found.baud);
  EXPECT_EQ(again.data_bits, found.data_bits);
  EXPECT_EQ(again.parity, found.parity);
  EXPECT_EQ(again.stop_bits, found.stop_bits);
}

TEST_F(WinceSerialTest, ASecondOpeningOfAPortIsRefusedAndTheFirstStaysIntact) {
  ASSERT_TRUE(com_Init(kCom1, COM_FDUPLEX)) << tarnix_GetErrMsg();
  EXPECT_FALSE(com_Init(kCom1, COM_FDUPLEX));
  EXPECT_EQ(tarnix_GetErrCode(), 700);
  EXPECT_STREQ(tarnix_GetErrMsg(), "COM1 was already opened");
  EXPECT_TRUE(com_Write(kCom1, 0x42));
  EXPECT_EQ(com_Read(kCom1), 0x42u);
}

TEST_F(WinceSerialTest, APortWithoutADeviceFailsToOpenAndReleasesItsSection) {
  // COM2's device, COM8, has no link in the wine prefix.
  EXPECT_FALSE(com_Init(1, COM_FDUPLEX));
  EXPECT_EQ(tarnix_GetErrCode(), 704);
  EXPECT_STREQ(tarnix_GetErrMsg(), "cannot open COM2 device driver");
  EXPECT_FALSE(io_InUse());
  // The port's own name, "COM3:", is one of the machine's ports: the stand-in refuses it.
  ASSERT_TRUE(com_SetDevice(kCom3, nullptr));
  EXPECT_FALSE(com_Init(kCom3, COM_FDUPLEX));
  EXPECT_STREQ(tarnix_GetErrMsg(), "cannot open COM3 device driver");
  EXPECT_FALSE(io_InUse());
}

TEST_F(WinceSerialTest, ASendOf600BytesComesBackWholeThroughTheLoopback) {
  ASSERT_TRUE(com_Init(kCom1, COM_FDUPLEX)) << tarnix_GetErrMsg();
  Bytes data(600);
  for (size_t i = 0; i < data.size(); ++i) data[i] = static_cast<uint8_t>(i * 13);
  ASSERT_TRUE(com_Send(kCom1, data.data(), 600)) << tarnix_GetErrMsg();
  EXPECT_TRUE(com_FlushWFIFO(kCom1)) << tarnix_GetErrMsg();
  Bytes back(600);
  ASSERT_TRUE(com_Receive(kCom1, back.data(), 600)) << tarnix_GetErrMsg();
  EXPECT_EQ(back, data);
  EXPECT_EQ(com_QueryRFIFO(kCom1), 0);
}

TEST_F(WinceSerialTest, KbhitGetchAndTheFifoCallsWorkOnTheDriversQueue) {
  ASSERT_TRUE(com_Init(kCom1, COM_FDUPLEX)) << tarnix_GetErrMsg();
  EXPECT_FALSE(com1_kbhit());
  ASSERT_TRUE(com_printf(kCom1, "ab%d", 7));
  ASSERT_TRUE(waiting_reaches(kCom1, 3));
  EXPECT_TRUE(com1_kbhit());
  EXPECT_EQ(com1_getch(), static_cast<unsigned>('a'));
  EXPECT_TRUE(com_ClearRFIFO(kCom1));
  EXPECT_EQ(com_QueryRFIFO(kCom1), 0);
  EXPECT_TRUE(com_ClearWFIFO(kCom1));
}

TEST_F(WinceSerialTest, TheServoExchangeReturnsTheReplyFromBehindTheEcho) {
  ASSERT_TRUE(com_Init(kCom4, COM_FDUPLEX)) << tarnix_GetErrMsg();
  ASSERT_EQ(COM_duplex[kCom4], COM_HDUPLEX);  // board 100: COM4 is the servo bus
  Bytes cmd = packet(4, 0x02, {0x24, 2});
  unsigned char reply[8] = {};
  ASSERT_TRUE(com_ServoTRX(kCom4, cmd.data(), static_cast<int>(cmd.size()), reply, 8))
      << tarnix_GetErrMsg();
  EXPECT_EQ(Bytes(reply, reply + 8), packet(4, 0x00, {0x55, 0x01}));
  EXPECT_EQ(com_QueryRFIFO(kCom4), 0);
}

TEST_F(WinceSerialTest, ClosingRightAfterASendLetsEveryByteReachTheFarEnd) {
  constexpr int kSender = kCom1, kHearer = 1;
  ASSERT_TRUE(com_SetDevice(kSender, "COM5:"));
  ASSERT_TRUE(com_SetDevice(kHearer, "COM6:"));
  ASSERT_TRUE(com_Init(kHearer, COM_FDUPLEX)) << tarnix_GetErrMsg();
  ASSERT_TRUE(com_Init(kSender, COM_FDUPLEX)) << tarnix_GetErrMsg();
  const platform::SerialLine found = COM_info[kSender].oldstate;
  Bytes data(64);
  for (size_t i = 0; i < data.size(); ++i) data[i] = static_cast<uint8_t>(0x55 ^ (i * 37));
  ASSERT_TRUE(com_Send(kSender, data.data(), 64)) << tarnix_GetErrMsg();
  com_Close(kSender);
  Bytes heard(64);
  ASSERT_TRUE(com_Receive(kHearer, heard.data(), 64)) << tarnix_GetErrMsg();
  EXPECT_EQ(heard, data);
  // The settings found at open came back once the line was empty.
  ASSERT_TRUE(com_Init(kSender, COM_FDUPLEX)) << tarnix_GetErrMsg();
  EXPECT_EQ(COM_info[kSender].oldstate.baud, found.baud);
}

TEST_F(WinceSerialTest, ClosingWaitsForTheUartsTransmitterAndWarnsWhenItStaysBusy) {
  ASSERT_TRUE(com_Init(kCom1, COM_FDUPLEX)) << tarnix_GetErrMsg();
  const platform::SerialLine found = COM_info[kCom1].oldstate;
  ASSERT_TRUE(com_Write(kCom1, 0x42));
  // The transmitter-empty wait polls the simulated UART: in virtual time (the system's
  // tick count is the board's for it), and no peer takes part in it.
  standin_SetTickSource(board_clock_ms);
  simtime_SetIdleSkip(true);
  ASSERT_TRUE(simcom_SetUartStuck(kCom1, true));
  std::string log = ::testing::TempDir() + "wince_close_log.txt";
  ASSERT_TRUE(err_SetLogFile(log.c_str()));
  uint64_t start = simtime_Now();
  com_Close(kCom1);
  uint64_t took = simtime_Now() - start;
  err_CloseLogFile();
  std::ifstream in(log);
  std::stringstream text;
  text << in.rdbuf();
  in.close();
  std::remove(log.c_str());
  EXPECT_EQ(text.str(),
            "WARNING: com_Close() finds the transmitter of COM1 still busy after 5006 ms: its "
            "last bytes may be lost!\n");
  EXPECT_GE(took, 5006 * 1000000ull);
  EXPECT_FALSE(com_InUse(kCom1));
  ASSERT_TRUE(simcom_SetUartStuck(kCom1, false));
  simtime_SetIdleSkip(false);
  standin_SetTickSource(nullptr);
  // Closed and given back all the same: a second opening finds the first settings.
  ASSERT_TRUE(com_Init(kCom1, COM_FDUPLEX)) << tarnix_GetErrMsg();
  EXPECT_EQ(COM_info[kCom1].oldstate.baud, found.baud);
}

TEST_F(WinceSerialTest, AWrongEchoByteFailsTheExchangeAndLeavesTheRestWaiting) {
  ASSERT_TRUE(com_Init(kCom3, COM_HDUPLEX)) << tarnix_GetErrMsg();
  Bytes cmd = packet(1, 0x01, {});
  unsigned char reply[6] = {};
  EXPECT_FALSE(com_ServoTRX(kCom3, cmd.data(), 6, reply, 6));
  EXPECT_EQ(tarnix_GetErrCode(), 704);
  EXPECT_STREQ(tarnix_GetErrMsg(), "receive a wrong self-feedback byte");
  // Three echo bytes were read; the other three are still waiting.
  EXPECT_TRUE(waiting_reaches(kCom3, 3));
}

// Receiving polls the driver's queue and reads it over and over from one frame of the
// library, each a system call with arguments: with a wrong calling convention the stack
// would move at each of them.
TEST_F(WinceSerialTest, ManyReadsInARowLeaveTheStackWhereItWas) {
  ASSERT_TRUE(com_Init(kCom1, COM_FDUPLEX)) << tarnix_GetErrMsg();
  Bytes data(600);
  for (size_t i = 0; i < data.size(); ++i) data[i] = static_cast<uint8_t>(i * 7);
  ASSERT_TRUE(com_Send(kCom1, data.data(), 600)) << tarnix_GetErrMsg();
  Bytes back(600);
  standin_Reset();
  ASSERT_EQ(stack_change_of_call(reinterpret_cast<void*>(&com_Receive), kCom1,
                                 reinterpret_cast<uintptr_t>(back.data()), 600),
            -12);
  EXPECT_EQ(back, data);
  ASSERT_GE(standin_CallCount("ReadFile"), 3u);  // at most 256 bytes a read
  for (const char* name : {"ReadFile", "ClearCommError", "GetTickCount"}) {
    SCOPED_TRACE(name);
    std::vector<uintptr_t> sp(standin_CallCount(name));
    sp.resize(standin_CallerStack(name, sp.data(), sp.size()));
    ASSERT_EQ(sp.size(), standin_CallCount(name));
    for (uintptr_t at : sp) ASSERT_EQ(at, sp[0]);
  }
}

// Board version 98 makes COM4 an RTS-switched port: a send runs at the system's highest
// priority level, 0, and gives the thread the level it found back.
TEST_F(WinceSerialTest, AnRtsSwitchedSendRunsAtLevel0) {
  ASSERT_TRUE(tarnix_SetVTVer(98));
  ASSERT_TRUE(com_Init(kCom4, COM_FDUPLEX)) << tarnix_GetErrMsg();
  ASSERT_EQ(COM_duplex[kCom4], COM_HDUPLEX_RTS);
  standin_SetStartLevel(4);
  standin_Reset();
  Bytes cmd = packet(4, 0x01, {});
  ASSERT_TRUE(com_Send(kCom4, cmd.data(), static_cast<int>(cmd.size()))) << tarnix_GetErrMsg();
  std::vector<std::string> calls;
  for (size_t i = 0; i < standin_LogCount(); ++i) {
    StandinCall c{};
    standin_LogGet(i, &c);
    calls.push_back(std::string(c.name) + " " + std::to_string(c.arg0) + " " +
                    std::to_string(c.arg1));
  }
  EXPECT_EQ(calls, (std::vector<std::string>{"GetThreadPriority 65 0", "SetThreadPriority 65 0",
                                             "SetThreadPriority 65 4"}));
  standin_SetStartLevel(7);
}

}  // namespace
}  // namespace tarnix::test
