// SPDX-License-Identifier: MIT
// The core services under hostile arguments: null formats, board versions far outside
// the list, log files that cannot be opened, closings without an opening. Each case
// says what the error slot holds afterwards, what reached the log stream and which
// board version is set.
#include <gtest/gtest.h>

#include <climits>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>

#include "board_fixture.h"
#include "common.h"
#include "common_state.h"
#include "files.h"

namespace {

using tarnix::test::BoardTest;
using tarnix::test::read_file;

// Called through pointers, which carry no format checking: the compiler would refuse a
// null format written out at the call.
void (*const set_msg)(int, const char*, ...) = err_SetMsg;
void (*const log_msg)(const char*, ...) = errmsg;

constexpr int kEarlierCode = 77;
constexpr const char* kEarlierText = "earlier failure";

struct CoreCase {
  const char* name;
  std::function<void()> call;
  int code;             // in the error slot afterwards
  const char* message;  // in the error slot afterwards
  const char* printed;  // what the call wrote to standard error
  bool log_to_stderr;   // the log stream is standard error afterwards
  int version;          // the board version afterwards
};
// Named in test output: gtest would print the padding bytes otherwise.
void PrintTo(const CoreCase& c, std::ostream* os) {
  *os << c.name;
}

const CoreCase kCoreCases[] = {
    // A null format keeps the code and records an empty text.
    {"SetMsgNullFormat", [] { set_msg(1, nullptr); }, 1, "", "", true, 100},
    {"SetMsgNullFormatWithArguments", [] { set_msg(620, nullptr, 5, "x"); }, 620, "", "", true,
     100},
    // A null format prints nothing and records nothing.
    {"ErrmsgNullFormat", [] { log_msg(nullptr); }, kEarlierCode, kEarlierText, "", true, 100},
    {"ErrmsgNullFormatWithArguments", [] { log_msg(nullptr, 1, 2); }, kEarlierCode, kEarlierText,
     "", true, 100},
    {"SetVTVerIntMin", [] { EXPECT_FALSE(tarnix_SetVTVer(INT_MIN)); }, 801,
     "unknown Vantrel version", "", true, 100},
    {"SetVTVerMinusOne", [] { EXPECT_FALSE(tarnix_SetVTVer(-1)); }, 801, "unknown Vantrel version",
     "", true, 100},
    {"SetVTVerZero", [] { EXPECT_FALSE(tarnix_SetVTVer(0)); }, 801, "unknown Vantrel version", "",
     true, 100},
    {"SetVTVerBetweenCodes", [] { EXPECT_FALSE(tarnix_SetVTVer(105)); }, 801,
     "unknown Vantrel version", "", true, 100},
    {"SetVTVerIntMax", [] { EXPECT_FALSE(tarnix_SetVTVer(INT_MAX)); }, 801,
     "unknown Vantrel version", "", true, 100},
    // A log file that cannot be opened records no error and keeps standard error.
    {"SetLogFileEmptyPath", [] { EXPECT_FALSE(err_SetLogFile("")); }, kEarlierCode, kEarlierText,
     "", true, 100},
    {"SetLogFileDirectory", [] { EXPECT_FALSE(err_SetLogFile("/")); }, kEarlierCode, kEarlierText,
     "", true, 100},
    // Closing with no log file open, and closing twice, leave standard error in place.
    {"CloseLogFileWithoutOpening", [] { err_CloseLogFile(); }, kEarlierCode, kEarlierText, "", true,
     100},
    {"CloseLogFileTwiceAfterSilence",
     [] {
       ASSERT_TRUE(err_SetLogFile(nullptr));
       err_CloseLogFile();
       err_CloseLogFile();
     },
     kEarlierCode, kEarlierText, "", true, 100},
    // A second silence is still silence.
    {"SilenceTwice",
     [] {
       ASSERT_TRUE(err_SetLogFile(nullptr));
       ASSERT_TRUE(err_SetLogFile(nullptr));
     },
     kEarlierCode, kEarlierText, "", false, 100},
};

class CoreBadInput : public BoardTest, public ::testing::WithParamInterface<CoreCase> {
 protected:
  void TearDown() override {
    err_CloseLogFile();
    BoardTest::TearDown();
  }
};

TEST_P(CoreBadInput, GivesAClearResultAndLeavesTheServicesWorking) {
  const CoreCase& c = GetParam();
  err_SetMsg(kEarlierCode, "%s", kEarlierText);
  ::testing::internal::CaptureStderr();
  c.call();
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), c.printed);
  EXPECT_EQ(tarnix_GetErrCode(), c.code);
  EXPECT_STREQ(tarnix_GetErrMsg(), c.message);
  EXPECT_EQ(tarnix_GetVTVer(), c.version);
  EXPECT_EQ(ERR_outputDevice == stderr, c.log_to_stderr);

  // The slot and the log stream work on as before.
  err_SetMsg(5, "next %d", 6);
  EXPECT_EQ(tarnix_GetErrCode(), 5);
  EXPECT_STREQ(tarnix_GetErrMsg(), "next 6");
  ::testing::internal::CaptureStderr();
  errmsg("probe %d", 1);
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), c.log_to_stderr ? "probe 1" : "");
}

INSTANTIATE_TEST_SUITE_P(Core, CoreBadInput, ::testing::ValuesIn(kCoreCases),
                         [](const auto& tp) { return std::string(tp.param.name); });

class CoreEdges : public BoardTest {
 protected:
  void TearDown() override {
    err_CloseLogFile();
    BoardTest::TearDown();
  }
};

TEST_F(CoreEdges, ErrmsgExitWithNullFormatPrintsNothingAndStillEndsWithStatusTwo) {
  EXPECT_EXIT(
      {
        void (*const exit_msg)(const char*, ...) = errmsg_exit;
        exit_msg(nullptr);
      },
      ::testing::ExitedWithCode(2), "^$");
}

// A second log file closes the first: the first keeps what it got, the second gets the
// rest.
TEST_F(CoreEdges, ASecondLogFileClosesTheFirst) {
  std::string first = tarnix::test::temp_path("tarnix_bad_input_first.txt");
  std::string second = tarnix::test::temp_path("tarnix_bad_input_second.txt");
  ASSERT_TRUE(err_SetLogFile(first.c_str()));
  errmsg("one");
  ASSERT_TRUE(err_SetLogFile(second.c_str()));
  errmsg("two");
  err_CloseLogFile();
  err_CloseLogFile();
  EXPECT_EQ(read_file(first), "one");
  EXPECT_EQ(read_file(second), "two");
  std::remove(first.c_str());
  std::remove(second.c_str());
}

// Sizes at the edges: zero bytes still gives a block that can be freed, and resizing a
// block to zero bytes as well.
TEST_F(CoreEdges, AllocationsOfZeroBytesGiveBlocks) {
  void* p = mem_alloc(0);
  ASSERT_NE(p, nullptr);
  p = mem_realloc(p, 0);
  ASSERT_NE(p, nullptr);
  std::free(p);
  p = mem_realloc(nullptr, 0);
  ASSERT_NE(p, nullptr);
  std::free(p);
}

}  // namespace
