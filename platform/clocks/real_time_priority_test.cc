/*
 * Checks the start-up's policy and capability changes from inside a forked child, because they
 * alter the whole process and the test runner must keep its own. The child becomes an ordinary
 * user, runs the start-up, notes what it and its threads were given, and sends the notes back
 * through a pipe as raw bytes. The assertions then run in the parent, and each test is skipped
 * unless it starts as root.
 */
#include "platform/clocks/real_time_priority.h"

#include <gtest/gtest.h>
#include <linux/capability.h>
#include <sched.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <thread>

#include "platform/ordinary_thread.h"
#include "platform/system_call.h"

namespace mevrak {
namespace {

/// What a run by an ordinary user given cap_sys_nice came to.
struct StartUp {
  Timing timing = Timing::ordinaryPriority;
  bool capabilitiesKept = false;
  // The policies begin at -1 because SCHED_OTHER is 0: a step that was not reached cannot pass for
  // the ordinary policy.
  int mainPolicy = -1;
  /// A plain thread started after the start-up, as it began and after it asked.
  int plainPolicy = -1;
  int plainPolicyAfter = -1;
  /// A thread from startOrdinaryThread, and one that it started in turn.
  int ordinaryPolicy = -1;
  int ordinaryChildPolicy = -1;
  bool ordinaryBlocksStopSignals = false;
  char ordinaryName[16] = {};
  sys::CapabilitySets held;
  // Set last in the child, so it stays false when the change of user failed or no full result
  // arrived.
  bool ok = false;
};

int capsetRefused(cap_user_header_t, const cap_user_data_t) {
  errno = EPERM;
  return -1;
}

/// In a child: root becomes an ordinary user (65534) that holds only cap_sys_nice, as the package's file
/// capability leaves it, then starts up; with `refuseCapset` giving the capabilities up fails.
StartUp startUpAsOrdinaryUser(RunKind kind, bool refuseCapset = false) {
  int result[2];
  if (pipe(result) != 0) return {};
  pid_t child = fork();
  if (child == 0) {
    StartUp startUp;
    __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
    __user_cap_data_struct nice[_LINUX_CAPABILITY_U32S_3] = {};
    nice[0].effective = nice[0].permitted = 1u << CAP_SYS_NICE;
    // The order matters. Without PR_SET_KEEPCAPS, setuid away from root would clear the permitted
    // set; setgid comes first because it needs root's powers. The setuid still clears the
    // effective set, so capset then raises cap_sys_nice again and drops the rest.
    if (prctl(PR_SET_KEEPCAPS, 1) == 0 && setgid(65534) == 0 && setuid(65534) == 0 &&
        systemCalls.capset(&header, nice) == 0) {
      // Swapped only after the real call has set up the user, and only in the child's copy of the
      // table; the parent's stays as it was.
      if (refuseCapset) systemCalls.capset = capsetRefused;
      StartUpTiming taken = takeStartUpTiming(kind);
      startUp.timing = taken.timing;
      startUp.capabilitiesKept = taken.capabilitiesKept.has_value();
      startUp.mainPolicy = sched_getscheduler(0);
      // Joined at once, so the thread is done writing to startUp before the next step touches it.
      std::thread([&] {
        startUp.plainPolicy = sched_getscheduler(0);
        runAtOrdinaryPriority();
        startUp.plainPolicyAfter = sched_getscheduler(0);
      }).join();
      startOrdinaryThread("a-helper-with-a-long-name", [&] {
        startUp.ordinaryPolicy = sched_getscheduler(0);
        std::thread([&] { startUp.ordinaryChildPolicy = sched_getscheduler(0); }).join();
        sigset_t blocked;
        // With a null set the call changes nothing and just reads the current mask.
        pthread_sigmask(SIG_SETMASK, nullptr, &blocked);
        startUp.ordinaryBlocksStopSignals = sigismember(&blocked, SIGTERM) == 1 &&
                                            sigismember(&blocked, SIGINT) == 1 &&
                                            sigismember(&blocked, SIGHUP) == 1;
        pthread_getname_np(pthread_self(), startUp.ordinaryName, sizeof startUp.ordinaryName);
      }).join();
      startUp.held = sys::capabilities().value();
      startUp.ok = true;
    }
    (void)!write(result[1], &startUp, sizeof startUp);
    // Leaves without running the exit handlers or flushing the buffers copied from the test
    // runner.
    _exit(0);
  }
  // With the parent's write end closed, read() returns 0 if the child dies before writing, instead
  // of blocking for good.
  close(result[1]);
  StartUp startUp;
  if (read(result[0], &startUp, sizeof startUp) != sizeof startUp) startUp.ok = false;
  close(result[0]);
  waitpid(child, nullptr, 0);
  return startUp;
}

TEST(RealTimePriorityTest, AnOrdinaryUserLogsAtRealTimePriorityAndHoldsNoCapabilityAfterStartUp) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root to become a user with cap_sys_nice";
  StartUp logging = startUpAsOrdinaryUser(RunKind::logging);
  ASSERT_TRUE(logging.ok);
  EXPECT_EQ(logging.timing, Timing::realTimePriority);
  EXPECT_FALSE(logging.capabilitiesKept);
  EXPECT_EQ(logging.mainPolicy, SCHED_FIFO);
  EXPECT_EQ(logging.plainPolicy, SCHED_FIFO) << "a plain new thread inherits the policy";
  EXPECT_EQ(logging.plainPolicyAfter, SCHED_OTHER) << "and can give it up";
  EXPECT_EQ(logging.held.effective, 0u);
  EXPECT_EQ(logging.held.permitted, 0u);
  EXPECT_EQ(logging.held.inheritable, 0u);

  // This child holds cap_sys_nice as well, so the ordinary policy here comes from the run's kind
  // and not from a refusal.
  StartUp other = startUpAsOrdinaryUser(RunKind::other);
  ASSERT_TRUE(other.ok);
  EXPECT_EQ(other.timing, Timing::ordinaryPriority);
  EXPECT_EQ(other.mainPolicy, SCHED_OTHER);
  EXPECT_EQ(other.held.effective | other.held.permitted, 0u);
}

TEST(RealTimePriorityTest, AHelperThreadOfARealTimeRunStartsAtOrdinaryPriorityAndSoDoTheThreadsItStarts) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root to become a user with cap_sys_nice";
  StartUp logging = startUpAsOrdinaryUser(RunKind::logging);
  ASSERT_TRUE(logging.ok);
  // The starter has to be at real-time priority, or the ordinary policies below would be plain
  // inheritance and prove nothing.
  ASSERT_EQ(logging.mainPolicy, SCHED_FIFO);
  EXPECT_EQ(logging.ordinaryPolicy, SCHED_OTHER);
  EXPECT_EQ(logging.ordinaryChildPolicy, SCHED_OTHER) << "a library's thread started from a helper";
  EXPECT_TRUE(logging.ordinaryBlocksStopSignals) << "the main thread takes the signals";
  // Linux keeps 15 characters of a thread's name and a closing null, so the longer name given is
  // cut here.
  EXPECT_STREQ(logging.ordinaryName, "a-helper-with-a");
}

TEST(RealTimePriorityTest, CapabilitiesThatCannotBeGivenUpAreReportedSoThatTheRunEnds) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root to become a user with cap_sys_nice";
  StartUp refused = startUpAsOrdinaryUser(RunKind::logging, true);
  ASSERT_TRUE(refused.ok);
  EXPECT_TRUE(refused.capabilitiesKept);
}

}  // namespace
}  // namespace mevrak
