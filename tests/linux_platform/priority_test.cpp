// SPDX-License-Identifier: MIT
// Thread priority on Linux: reading needs nothing, raising needs privileges that a test
// cannot count on, so the refusal is shown in a child process without them.
#include <gtest/gtest.h>
#include <pthread.h>
#include <sched.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <climits>
#include <thread>

#include "platform/platform.h"

namespace tarnix::test {
namespace {

namespace plat = tarnix::platform;

constexpr uid_t kNobody = 65534;
constexpr int kSkipped = 77;

TEST(LinuxPriorityTest, AnOrdinaryThreadReadsZeroAndTheHighestIsTheFifoMaximum) {
  EXPECT_EQ(plat::thread_priority(), 0);
  EXPECT_EQ(plat::highest_priority(), sched_get_priority_max(SCHED_FIFO));
  EXPECT_GT(plat::highest_priority(), 0);
}

TEST(LinuxPriorityTest, PrioritiesOutsideTheRangeAreRefused) {
  for (int p : {-1, plat::highest_priority() + 1, INT_MIN, INT_MAX}) {
    EXPECT_FALSE(plat::set_thread_priority(p)) << p;
    EXPECT_EQ(plat::thread_priority(), 0) << p;
  }
}

TEST(LinuxPriorityTest, WithoutPrivilegesRaisingFailsAndChangesNothing) {
  pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    // Give up what would let the raise succeed: root and any real-time allowance.
    rlimit none{0, 0};
    if (setrlimit(RLIMIT_RTPRIO, &none) != 0) _exit(kSkipped);
    if (geteuid() == 0 && setuid(kNobody) != 0) _exit(kSkipped);
    int before = plat::thread_priority();
    bool raised = plat::set_thread_priority(plat::highest_priority());
    int after = plat::thread_priority();
    _exit(before == 0 && !raised && after == 0 ? 0 : 1);
  }
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  if (WEXITSTATUS(status) == kSkipped) GTEST_SKIP() << "could not drop privileges";
  EXPECT_EQ(WEXITSTATUS(status), 0);
}

TEST(LinuxPriorityTest, WithPrivilegesARaiseAndRestoreRoundTrip) {
  // In a thread of its own, so the test runner's thread never runs real-time.
  int raised_to = -1, restored_to = -1, policy_after = -1;
  bool raised = false, restored = false;
  std::thread t([&] {
    raised = plat::set_thread_priority(plat::highest_priority());
    if (!raised) return;
    raised_to = plat::thread_priority();
    restored = plat::set_thread_priority(0);
    restored_to = plat::thread_priority();
    sched_param p{};
    pthread_getschedparam(pthread_self(), &policy_after, &p);
  });
  t.join();
  if (!raised) GTEST_SKIP() << "no privilege to run real-time here";
  EXPECT_EQ(raised_to, plat::highest_priority());
  EXPECT_TRUE(restored);
  EXPECT_EQ(restored_to, 0);
  EXPECT_EQ(policy_after, SCHED_OTHER);
}

}  // namespace
}  // namespace tarnix::test
