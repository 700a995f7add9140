/*
 * Checks the signal mask and name a started thread gets, the error a refused start reports, and
 * the ways a wakeup ends a wait. Refusal is simulated by swapping one entry of the shared
 * systemCalls table for the length of a scope.
 */
#include "platform/ordinary_thread.h"

#include <gtest/gtest.h>
#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>

namespace mevrak {
namespace {

/// The calling thread's mask holds each of the stop signals.
bool stopSignalsBlocked() {
  sigset_t mask;
  // With a null new set the call only reads the mask, and SIG_SETMASK has no effect.
  pthread_sigmask(SIG_SETMASK, nullptr, &mask);
  return sigismember(&mask, SIGTERM) == 1 && sigismember(&mask, SIGINT) == 1 &&
         sigismember(&mask, SIGHUP) == 1;
}

// Like pthread_create itself, this returns the error number instead of setting errno.
int refusedCreate(pthread_t*, const pthread_attr_t*, void* (*)(void*), void*) { return EAGAIN; }

/// While it lives, no thread can be started.
struct NoThreads {
  NoThreads() { systemCalls.pthreadCreate = refusedCreate; }
  ~NoThreads() { systemCalls = realSystemCalls; }
};

TEST(OrdinaryThreadTest, TheBodyRunsNamedWithTheSignalsBlockedWhileTheStarterKeepsItsOwn) {
  // Were they blocked here already, the new thread would simply inherit that and the check below
  // would prove nothing.
  ASSERT_FALSE(stopSignalsBlocked());
  bool blocked = false;
  // Fifteen characters and the terminator; "serial-receive" has 14, so it arrives uncut.
  char name[16] = {};
  OrdinaryThread thread = startOrdinaryThread("serial-receive", [&] {
    blocked = stopSignalsBlocked();
    pthread_getname_np(pthread_self(), name, sizeof name);
  });
  ASSERT_TRUE(thread.joinable());
  EXPECT_FALSE(stopSignalsBlocked()) << "the starter takes the signals as before";
  // The body writes `blocked` and `name` by reference, so they may be read only after this join.
  thread.join();
  EXPECT_FALSE(thread.joinable());
  EXPECT_TRUE(blocked);
  EXPECT_STREQ(name, "serial-receive");
}

TEST(OrdinaryThreadTest, AThreadThatCannotStartSaysWhyAndLeavesTheStartersSignalsAlone) {
  NoThreads refused;
  bool ran = false;
  OrdinaryThread thread = startOrdinaryThread("live-view", [&] { ran = true; });
  EXPECT_FALSE(thread.joinable());
  ASSERT_NE(thread.failure().call, nullptr);
  EXPECT_STREQ(thread.failure().call, "pthread_create");
  EXPECT_EQ(thread.failure().code, EAGAIN);
  EXPECT_FALSE(stopSignalsBlocked());
  thread.join();
  EXPECT_FALSE(ran);

  OrdinaryThreads threads;
  std::string failure;
  EXPECT_EQ(threads.start(
                "live-view", [] {}, failure),
            nullptr);
  EXPECT_EQ(failure, std::string("pthread_create: ") + std::strerror(EAGAIN));
}

TEST(OrdinaryThreadTest, AWakeupEndsTheWaitWhetherItCameBeforeOrTheDescriptorIsReadable) {
  OrdinaryThreads threads;
  std::unique_ptr<ThreadWakeup> wakeup = threads.makeWakeup();
  // A notice given before the wait is not lost.
  wakeup->notify();
  // A lost notice would show as a hang here, since a negative descriptor leaves only the wakeup to
  // end the wait.
  wakeup->waitFor(-1);

  int ends[2];
  ASSERT_EQ(::pipe(ends), 0);
  ASSERT_EQ(::write(ends[1], "k", 1), 1);
  // The first wait drained the notice, so only the byte in the pipe can end this one.
  wakeup->waitFor(ends[0]);
  ::close(ends[0]);
  ::close(ends[1]);

  std::string failure;
  std::unique_ptr<HelperThread> waiter = threads.start(
      "waiter", [&] { wakeup->waitFor(-1); }, failure);
  ASSERT_NE(waiter, nullptr) << failure;
  // This may run before or after the waiter reaches its poll; the wait ends either way.
  wakeup->notify();
  waiter->join();
}

}  // namespace
}  // namespace mevrak
