/*
 * Checks the start-up timing in a forked child, because a process that has given up root and its
 * capabilities cannot take them back for the next test. The child becomes an ordinary user with
 * one capability, calls takeStartUpTiming() and sends what it observed through a pipe. The parent
 * reads that record, reaps the child and compares.
 */
#include "platform/clocks/prompt_wakeups.h"

#include <gtest/gtest.h>
#include <linux/capability.h>
#include <sched.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <thread>

#include "platform/system_call.h"

namespace mevrak {
namespace {

/// What a run by an ordinary user given cap_sys_nice came to.
struct StartUp {
  Timing timing = Timing::ordinaryPriority;
  // -1 is no scheduling policy, so a field that was not filled in fails its comparison.
  int mainPolicy = -1;
  /// A thread started after the start-up, as it began and after it asked.
  int helperPolicy = -1;
  int helperPolicyAfter = -1;
  sys::CapabilitySets held;
  // Set last in the child, so it stays false when a step of the preparation is refused.
  bool ok = false;
};

/// In a child: root becomes an ordinary user (65534) that holds only
/// cap_sys_nice, as the package's file capability leaves it, then starts up.
StartUp startUpAsOrdinaryUser(RunKind kind) {
  int result[2];
  if (pipe(result) != 0) return {};
  pid_t child = fork();
  if (child == 0) {
    StartUp startUp;
    __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
    __user_cap_data_struct nice[_LINUX_CAPABILITY_U32S_3] = {};
    nice[0].effective = nice[0].permitted = 1u << CAP_SYS_NICE;
    // The group goes first, since an ordinary user may not change it. PR_SET_KEEPCAPS saves the
    // permitted set across setuid(), but the effective set is still cleared, so capset() has to
    // raise CAP_SYS_NICE again.
    if (prctl(PR_SET_KEEPCAPS, 1) == 0 && setgid(65534) == 0 && setuid(65534) == 0 &&
        systemCalls.capset(&header, nice) == 0) {
      startUp.timing = takeStartUpTiming(kind);
      startUp.mainPolicy = sched_getscheduler(0);
      std::thread([&] {
        startUp.helperPolicy = sched_getscheduler(0);
        runAtOrdinaryPriority();
        startUp.helperPolicyAfter = sched_getscheduler(0);
      }).join();
      startUp.held = sys::capabilities().value();
      startUp.ok = true;
    }
    (void)!write(result[1], &startUp, sizeof startUp);
    // _exit() skips the exit handlers and the stream buffers copied from the parent.
    _exit(0);
  }
  // With this end closed, a child that dies early gives end of file here instead of a read() that
  // blocks for good.
  close(result[1]);
  StartUp startUp;
  // The record travels as raw bytes, so StartUp must stay trivially copyable.
  if (read(result[0], &startUp, sizeof startUp) != sizeof startUp) startUp.ok = false;
  close(result[0]);
  waitpid(child, nullptr, 0);
  return startUp;
}

TEST(PromptWakeupsTest, AnOrdinaryUserLogsAtRealTimePriorityAndHoldsNoCapabilityAfterStartUp) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root to become a user with cap_sys_nice";
  StartUp logging = startUpAsOrdinaryUser(RunKind::logging);
  ASSERT_TRUE(logging.ok);
  EXPECT_EQ(logging.timing, Timing::realTimePriority);
  EXPECT_EQ(logging.mainPolicy, SCHED_FIFO);
  EXPECT_EQ(logging.helperPolicy, SCHED_FIFO) << "a new thread inherits the policy";
  EXPECT_EQ(logging.helperPolicyAfter, SCHED_OTHER) << "and can give it up";
  EXPECT_EQ(logging.held.effective, 0u);
  EXPECT_EQ(logging.held.permitted, 0u);
  EXPECT_EQ(logging.held.inheritable, 0u);

  StartUp other = startUpAsOrdinaryUser(RunKind::other);
  ASSERT_TRUE(other.ok);
  EXPECT_EQ(other.timing, Timing::ordinaryPriority);
  EXPECT_EQ(other.mainPolicy, SCHED_OTHER);
  EXPECT_EQ(other.held.effective | other.held.permitted, 0u);
}

}  // namespace
}  // namespace mevrak
