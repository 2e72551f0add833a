// SPDX-License-Identifier: MIT
// Error slot, log stream and board version.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "board_fixture.h"
#include "common.h"
#include "common_state.h"
#include "files.h"

namespace {

using tarnix::test::BoardTest;

using tarnix::test::read_file;

class ErrorSlot : public BoardTest {
 protected:
  // Closing the log first undoes a silent or file log a test has set, so the next test finds its
  // messages on standard error again.
  void TearDown() override {
    err_CloseLogFile();
    BoardTest::TearDown();
  }
};

// The child reports through its exit status: 0 when the code is 0 and the text empty, 1 otherwise.
TEST_F(ErrorSlot, IsEmptyBeforeAnyFailure) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");  // a fresh process, not a fork
  // The slot's start state is only observable in a process that has not failed yet.
  EXPECT_EXIT(
      {
        bool empty = tarnix_GetErrCode() == 0 && std::string(tarnix_GetErrMsg()).empty();
        std::exit(empty ? 0 : 1);
      },
      ::testing::ExitedWithCode(0), "");
}

TEST_F(ErrorSlot, FailureSurvivesLaterSuccess) {
  EXPECT_FALSE(tarnix_SetVTVer(96));
  // A success leaves the slot alone, so the 801 from the refused 96 is still there afterwards.
  EXPECT_TRUE(tarnix_SetVTVer(99));
  EXPECT_EQ(tarnix_GetErrCode(), 801);
  EXPECT_STREQ(tarnix_GetErrMsg(), "unknown Vantrel version");
}

TEST_F(ErrorSlot, FormatsCodeAndPlaceholders) {
  err_SetMsg(620, "fail to reset I2C module %d", 1);
  EXPECT_EQ(tarnix_GetErrCode(), 620);
  EXPECT_STREQ(tarnix_GetErrMsg(), "fail to reset I2C module 1");
}

TEST_F(ErrorSlot, LongMessageIsCutAt511Characters) {
  // The formatted text would be 2005 characters, 2000 from the argument and 5 from " tail", so the
  // cut falls inside the argument and the tail is lost.
  std::string long_text(2000, 'x');
  err_SetMsg(1, "%s tail", long_text.c_str());
  EXPECT_EQ(std::string(tarnix_GetErrMsg()), std::string(511, 'x'));
  // The buffer past the text is intact: nothing was written beyond its 512 bytes.
  EXPECT_EQ(ERR_MsgBuf[511], '\0');
}

TEST_F(ErrorSlot, SilentLogWritesNothingUntilClosed) {
  // A null path opens a log that discards its text, and this counts as success.
  ASSERT_TRUE(err_SetLogFile(nullptr));
  ::testing::internal::CaptureStderr();
  errmsg("WARNING: %s() silent!\n", "f");
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");

  err_CloseLogFile();
  ::testing::internal::CaptureStderr();
  errmsg("WARNING: %s() loud!\n", "f");
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "WARNING: f() loud!\n");
}

TEST_F(ErrorSlot, LogFileHoldsEveryTextAtOnceAndIsTruncatedOnReopen) {
  std::string path = tarnix::test::temp_path("tarnix_log_test.txt");
  ASSERT_TRUE(err_SetLogFile(path.c_str()));
  errmsg("one %d\n", 1);
  EXPECT_EQ(read_file(path), "one 1\n");  // flushed at once, file still open
  // There is no newline here, so the text reaches the file without waiting for the end of a line.
  errmsg("two");
  EXPECT_EQ(read_file(path), "one 1\ntwo");

  // The same path is opened again while the first log is still open, and what it held is dropped.
  ASSERT_TRUE(err_SetLogFile(path.c_str()));
  EXPECT_EQ(read_file(path), "");
  std::remove(path.c_str());
}

TEST_F(ErrorSlot, UnopenableLogFileFallsBackToStandardError) {
  // The code is compared with its earlier value rather than with 0, so the test holds whatever the
  // slot contained before.
  int code = tarnix_GetErrCode();
  EXPECT_FALSE(err_SetLogFile("/nonexistent-dir/tarnix/log.txt"));
  EXPECT_EQ(tarnix_GetErrCode(), code);  // no error is recorded
  ::testing::internal::CaptureStderr();
  errmsg("still here");
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "still here");
}

TEST_F(ErrorSlot, ErrmsgExitEndsWithStatusTwoEvenWhenSilent) {
  EXPECT_EXIT(errmsg_exit("fatal %d", 7), ::testing::ExitedWithCode(2), "fatal 7");
  // The log is silenced inside the child, which leaves the parent's stream as it was. The pattern
  // "^$" demands that the child's standard error be empty.
  EXPECT_EXIT(
      {
        err_SetLogFile(nullptr);
        errmsg_exit("unseen");
      },
      ::testing::ExitedWithCode(2), "^$");
}

TEST_F(ErrorSlot, ExhaustedHeapEndsTheProcessWithTheSize) {
  // Allocations are made to fail only in the child, so the test process keeps a working heap.
  EXPECT_EXIT(
      {
        simboard_FailAllocations(true);
        mem_alloc(4096);
      },
      ::testing::ExitedWithCode(2), "ERROR: no enough memory to allocate 4096 bytes!");
  // A null pointer still gives the "reallocate" text, which tells this failure apart from that of
  // mem_alloc.
  EXPECT_EXIT(
      {
        simboard_FailAllocations(true);
        mem_realloc(nullptr, 77);
      },
      ::testing::ExitedWithCode(2), "ERROR: no enough memory to reallocate 77 bytes!");
}

TEST_F(ErrorSlot, ReallocOfNullAllocates) {
  auto* p = static_cast<char*>(mem_realloc(nullptr, 16));
  ASSERT_NE(p, nullptr);
  // Byte 15 is the last of the 16, so finding it after the growth to 4096 shows that the old
  // contents moved to their end.
  p[15] = 'x';
  p = static_cast<char*>(mem_realloc(p, 4096));
  EXPECT_EQ(p[15], 'x');
  std::free(p);
}

class BoardVersion : public BoardTest {};

TEST_F(BoardVersion, AcceptsOnlyKnownCodes) {
  for (int v : {50, 97, 98, 99, 100, 101, 110}) {
    EXPECT_TRUE(tarnix_SetVTVer(v)) << v;
    EXPECT_EQ(tarnix_GetVTVer(), v);
  }
  // 49, 96, 102 and 111 lie right beside accepted codes. Setting 99 before each one shows that a
  // refusal keeps the version already set.
  for (int v : {96, 102, 111, 0, -1, 49}) {
    ASSERT_TRUE(tarnix_SetVTVer(99));
    EXPECT_FALSE(tarnix_SetVTVer(v)) << v;
    EXPECT_EQ(tarnix_GetErrCode(), 801);
    EXPECT_STREQ(tarnix_GetErrMsg(), "unknown Vantrel version");
    EXPECT_EQ(tarnix_GetVTVer(), 99);
  }
}

struct VersionFit {
  int version;
  int cpu;
  bool fits;
};

TEST_F(BoardVersion, MustFitTheProcessor) {
  // In these rows 97 to 100 fit processor 21, while 50, 101 and 110 fit 23. No version is expected
  // to fit 22, 24 or 0.
  const VersionFit cases[] = {
      {100, 21, true},  {97, 21, true},   {98, 21, true},  {99, 21, true},   {100, 23, false},
      {110, 23, true},  {101, 23, true},  {50, 23, true},  {110, 21, false}, {100, 22, false},
      {110, 22, false}, {100, 24, false}, {100, 0, false},
  };
  for (const auto& c : cases) {
    simboard_Reset();
    ASSERT_TRUE(simboard_SetCpuModel(c.cpu));
    // Setting a known version succeeds on any of these processors; the mismatch only shows in
    // tarnix_CheckVTVer.
    ASSERT_TRUE(tarnix_SetVTVer(c.version));
    // Success does not clear the slot, so it is emptied by hand. Otherwise the 800 from 100 on 23
    // would still be there when 110 on 23 expects 0.
    err_SetMsg(0, "%s", "");
    EXPECT_EQ(tarnix_CheckVTVer(), c.fits) << c.version << " on " << c.cpu;
    if (!c.fits) {
      EXPECT_EQ(tarnix_GetErrCode(), 800);
      EXPECT_STREQ(tarnix_GetErrMsg(), "unmatched Vantrel version");
    } else {
      EXPECT_EQ(tarnix_GetErrCode(), 0);
    }
  }
}

}  // namespace
