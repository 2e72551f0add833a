// SPDX-License-Identifier: MIT
// The thread-priority stand-in, through the platform's priority functions.
#include <gtest/gtest.h>

#include "board_fixture.h"
#include "platform/platform.h"
#include "simthread.h"

namespace tarnix::test {
namespace {

namespace plat = tarnix::platform;

using ThreadPriorityTest = BoardTest;

TEST_F(ThreadPriorityTest, RaiseAndRestoreAreKeptAndLogged) {
  EXPECT_EQ(plat::highest_priority(), 99);
  EXPECT_EQ(simthread_HighestPriority(), plat::highest_priority());
  int saved = plat::thread_priority();
  EXPECT_EQ(saved, 0);
  ASSERT_TRUE(plat::set_thread_priority(plat::highest_priority()));
  EXPECT_EQ(plat::thread_priority(), 99);
  EXPECT_EQ(simthread_GetPriority(), 99);
  ASSERT_TRUE(plat::set_thread_priority(saved));
  // Only the two sets are logged, oldest first: the raise to 99, then the restore to 0. The reads
  // in between add nothing.
  ASSERT_EQ(simthread_LogCount(), 2u);
  int first = -1, second = -1;
  ASSERT_TRUE(simthread_LogGet(0, &first));
  ASSERT_TRUE(simthread_LogGet(1, &second));
  EXPECT_EQ(first, 99);
  EXPECT_EQ(second, 0);
  EXPECT_FALSE(simthread_LogGet(2, &first));
}

TEST_F(ThreadPriorityTest, TheSceneChoosesTheStartingPriority) {
  ASSERT_TRUE(simthread_SetPriority(12));
  EXPECT_EQ(plat::thread_priority(), 12);
  // The range is 0 to 99, so these are the nearest values outside it on either side.
  EXPECT_FALSE(simthread_SetPriority(100));
  EXPECT_FALSE(simthread_SetPriority(-1));
  EXPECT_EQ(simthread_LogCount(), 0u);  // the scene's own setting is not the program's
}

TEST_F(ThreadPriorityTest, FaultsAndOutOfRangeValuesChangeNothing) {
  ASSERT_TRUE(simthread_SetPriority(5));
  simthread_FailReads(true);
  EXPECT_EQ(plat::thread_priority(), plat::kPriorityError);
  simthread_FailReads(false);
  simthread_FailSets(true);
  EXPECT_FALSE(plat::set_thread_priority(99));
  // Cleared before the loop, so the refusals there come from the values themselves and not from
  // the fault.
  simthread_FailSets(false);
  for (int p : {-1, 100, plat::kPriorityError}) EXPECT_FALSE(plat::set_thread_priority(p)) << p;
  EXPECT_EQ(plat::thread_priority(), 5);
  // One set under the fault plus three out-of-range values make 4; the scene's own setting to 5 is
  // not counted.
  EXPECT_EQ(simthread_SetCount(), 4u);  // refused attempts count too
  EXPECT_EQ(simthread_LogCount(), 0u);
}

TEST_F(ThreadPriorityTest, AResetBoardStartsOrdinaryWithoutFaults) {
  simthread_FailReads(true);
  // Failing reads do not stop a set, so the reset has a priority, a count and a log entry to
  // clear.
  EXPECT_TRUE(plat::set_thread_priority(50));
  simboard_Reset();
  // Reading 0 also shows the read fault is gone, since a failing read returns kPriorityError.
  EXPECT_EQ(plat::thread_priority(), 0);
  EXPECT_EQ(simthread_SetCount(), 0u);
  EXPECT_EQ(simthread_LogCount(), 0u);
}

}  // namespace
}  // namespace tarnix::test
