// SPDX-License-Identifier: MIT
// What only the Windows CE build of the library does, seen on its test twin (the shipped
// DLL's objects on the simulated board) through the stand-in COREDLL.dll: the entry point
// sets the log stream to the system's standard error, a fatal error ends the process by
// terminating it, the priority raise asks for the system's highest level, and the system
// calls keep the stack where the C calling convention leaves it.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <io.h>
#include <windows.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "board_hooks.h"
#include "call_stack.h"
#include "common.h"
#include "coredll_standin.h"
#include "rcservo.h"
#include "simboard.h"
#include "simservo.h"

namespace {

constexpr uintptr_t kCurrentThread = 65;
constexpr uintptr_t kCurrentProcess = 66;

std::vector<StandinCall> logged() {
  std::vector<StandinCall> calls(standin_LogCount());
  for (size_t i = 0; i < calls.size(); ++i) standin_LogGet(i, &calls[i]);
  return calls;
}

// What the library asked of the system while the program was being loaded, taken before
// any test runs.
const std::vector<StandinCall> g_at_load = logged();

std::string temp_file(const char* name) {
  char dir[MAX_PATH];
  GetTempPathA(sizeof dir, dir);
  return std::string(dir) + name;
}

std::string read_all(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// Runs `body` with the process's standard error going to a file; returns what it wrote.
template <class Body>
std::string standard_error_of(Body body) {
  const std::string path = temp_file("tarnix_wince_stderr.txt");
  std::fflush(stderr);
  int saved = _dup(2);
  int file = _open(path.c_str(), _O_WRONLY | _O_CREAT | _O_TRUNC | _O_BINARY, 0600);
  _dup2(file, 2);
  _close(file);
  body();
  std::fflush(stderr);
  _dup2(saved, 2);
  _close(saved);
  std::string text = read_all(path);
  std::remove(path.c_str());
  return text;
}

class WinceTwinTest : public ::testing::Test {
 protected:
  void SetUp() override {
    simboard_Reset();
    tarnix_SetVTVer(100);
    // The simulated machine's tick count is the board's virtual time.
    standin_SetTickSource(board_clock_ms);
    standin_SetStartLevel(5);
    standin_Reset();
  }
  void TearDown() override {
    standin_SetTickSource(nullptr);
    err_CloseLogFile();
  }
};

TEST_F(WinceTwinTest, LoadingAskedTheSystemForStandardErrorOnly) {
  ASSERT_EQ(g_at_load.size(), 1u);
  EXPECT_STREQ(g_at_load[0].name, "_getstdfilex");
  EXPECT_EQ(g_at_load[0].arg0, 2u);
}

TEST_F(WinceTwinTest, ErrmsgReachesStandardErrorAndComesBackThereAfterALogFile) {
  EXPECT_EQ(standard_error_of([] { errmsg("WARNING: %s() fails to read channel %d!\n", "f", 3); }),
            "WARNING: f() fails to read channel 3!\n");
  const std::string log = temp_file("tarnix_wince_log.txt");
  ASSERT_TRUE(err_SetLogFile(log.c_str()));
  EXPECT_EQ(standard_error_of([] { errmsg("to the file"); }), "");
  err_CloseLogFile();
  EXPECT_EQ(read_all(log), "to the file");
  EXPECT_EQ(standard_error_of([] { errmsg("back %u", 7u); }), "back 7");
  ASSERT_TRUE(err_SetLogFile(nullptr));
  EXPECT_EQ(standard_error_of([] { errmsg("silent"); }), "");
  std::remove(log.c_str());
}

// The message buffer holds 511 characters: the system's bounded formatting neither
// terminates a text that fills it nor reports one that does not fit.
TEST_F(WinceTwinTest, MessagesAreKeptWholeUpTo511CharactersAndCutBeyond) {
  for (size_t length : {0u, 1u, 510u, 511u, 512u, 513u, 700u}) {
    SCOPED_TRACE(length);
    const std::string text(length, 'm');
    err_SetMsg(620, "%s", text.c_str());
    EXPECT_EQ(tarnix_GetErrCode(), 620);
    EXPECT_EQ(std::string(tarnix_GetErrMsg()), text.substr(0, 511));
  }
  err_SetMsg(620, "fail to reset I2C module %d", 1);
  EXPECT_STREQ(tarnix_GetErrMsg(), "fail to reset I2C module 1");
}

// The process ends through TerminateProcess on the current process's pseudo-handle: the
// stand-in writes what it was given to the file named in the environment, which each
// child of a death test inherits. A child runs this body too, up to its death statement,
// and finds the file already named: only the parent starts it afresh and reads it.
TEST_F(WinceTwinTest, AFatalErrorTerminatesTheProcessWithStatus2) {
  const std::string record = temp_file("tarnix_wince_record.txt");
  const bool parent = GetEnvironmentVariableA("TARNIX_STANDIN_RECORD", nullptr, 0) == 0;
  if (parent) {
    std::remove(record.c_str());
    ASSERT_TRUE(SetEnvironmentVariableA("TARNIX_STANDIN_RECORD", record.c_str()));
  }
  EXPECT_EXIT(errmsg_exit("fatal %d", 7), ::testing::ExitedWithCode(2), "fatal 7");
  EXPECT_EXIT(mem_alloc(~size_t{0}), ::testing::ExitedWithCode(2),
              "ERROR: no enough memory to allocate 4294967295 bytes!");
  if (!parent) return;
  SetEnvironmentVariableA("TARNIX_STANDIN_RECORD", nullptr);
  const std::string lines = read_all(record);
  std::remove(record.c_str());
  // Each child: the standard error stream at its load, then the end.
  EXPECT_EQ(lines,
            "_getstdfilex 2 0\nTerminateProcess 66 2\n_getstdfilex 2 0\nTerminateProcess 66 2\n");
}

class WinceTwinCapture : public WinceTwinTest {
 protected:
  void SetUp() override {
    WinceTwinTest::SetUp();
    ASSERT_TRUE(simservo_Attach(3, SIMSERVO_FEEDBACK_A));
    ASSERT_TRUE(rcservo_SetServo(3, 0));
    ASSERT_TRUE(rcservo_SetServoType(3, RCSERVO_KIND_FEEDBACK, 0));
    ASSERT_TRUE(rcservo_Init(1u << 3));
    simservo_SetPosition(3, 1500);
  }
  void TearDown() override {
    rcservo_Close();
    WinceTwinTest::TearDown();
  }
};

TEST_F(WinceTwinCapture, ThePriorityRaiseAsksForLevel0AndPutsTheFoundLevelBack) {
  rcservo_EnableMPOS();
  EXPECT_NEAR(static_cast<double>(rcservo_ReadPosition(3, 0)), 1527, 2);
  std::vector<std::vector<uintptr_t>> calls;
  for (const StandinCall& c : logged())
    if (std::string(c.name).find("ThreadPriority") != std::string::npos)
      calls.push_back({c.name[0] == 'G' ? 0u : 1u, c.arg0, c.arg1});
  EXPECT_EQ(calls, (std::vector<std::vector<uintptr_t>>{
                       {0, kCurrentThread, 0}, {1, kCurrentThread, 0}, {1, kCurrentThread, 5}}));
}

TEST_F(WinceTwinCapture, WithoutMposThePriorityIsLeftAlone) {
  rcservo_DisableMPOS();
  EXPECT_NEAR(static_cast<double>(rcservo_ReadPosition(3, 0)), 1527, 2);
  EXPECT_EQ(standin_CallCount("GetThreadPriority"), 0u);
  EXPECT_EQ(standin_CallCount("SetThreadPriority"), 0u);
}

// A library function that makes system calls with arguments many times over in one frame:
// a caller-cleans call declared callee-cleans (or the reverse) would move the stack by the
// size of the arguments at each one.
TEST_F(WinceTwinCapture, ManySystemCallsInARowLeaveTheStackWhereItWas) {
  uint32_t positions[32] = {};
  rcservo_EnableMPOS();
  for (int round = 0; round < 50; ++round) {
    SCOPED_TRACE(round);
    standin_Reset();
    ASSERT_EQ(
        tarnix::test::stack_change_of_call(reinterpret_cast<void*>(&rcservo_ReadPositions), 1u << 3,
                                           0, reinterpret_cast<uintptr_t>(positions)),
        -12);
    EXPECT_NEAR(static_cast<double>(positions[3]), 1527, 2);
    EXPECT_EQ(standin_CallCount("GetThreadPriority"), 1u);
    EXPECT_EQ(standin_CallCount("SetThreadPriority"), 2u);
  }
  // A wait reads the tick count again and again (here the desktop's, in real time); every
  // read came from the same place of the library with the stack at the same spot.
  standin_SetTickSource(nullptr);
  standin_Reset();
  ASSERT_EQ(tarnix::test::stack_change_of_call(reinterpret_cast<void*>(&delay_ms), 30, 0, 0), -12);
  ASSERT_GT(standin_CallCount("GetTickCount"), 100u);
  std::vector<uintptr_t> sp(standin_CallCount("GetTickCount"));
  sp.resize(standin_CallerStack("GetTickCount", sp.data(), sp.size()));
  ASSERT_GT(sp.size(), 100u);
  for (uintptr_t at : sp) ASSERT_EQ(at, sp[0]);
}

}  // namespace
