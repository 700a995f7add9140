/*
 * Drives a ServiceNotifier by hand through the calls a run would make and compares the exact
 * messages it sends. The fixture supplies a fake clock, which moves only when a test advances it,
 * and a vector that RecordingManager fills in the order of sending. Time passes through waitTicks,
 * which polls takeStopKey after each tick, so keep-alives come out at ticks that can be worked out
 * beforehand.
 */
#include "supervise/service_notifier.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "core/fake_tick_clock.h"

namespace mevrak {
namespace {

class RecordingManager : public ServiceManager {
 public:
  explicit RecordingManager(std::vector<std::string>& messages) : messages_(messages) {}
  void notify(const std::string& message) override { messages_.push_back(message); }

 private:
  // A reference to the fixture's vector: the notifier owns the manager, so messages kept inside it
  // would be out of the test's reach and gone with the notifier.
  std::vector<std::string>& messages_;
};

constexpr std::uint64_t kTicksPerSecond = 18;  // 0.989 s: near enough for whole seconds here

class ServiceNotifierTest : public ::testing::Test {
 protected:
  std::unique_ptr<ServiceNotifier> notifier(std::optional<std::uint64_t> watchdogMicroseconds) {
    return std::make_unique<ServiceNotifier>(std::make_unique<RecordingManager>(messages), clock,
                                             watchdogMicroseconds);
  }
  RunOptions options(std::int32_t limit, std::int32_t interval) {
    RunOptions run;
    run.sampleLimit = limit;
    run.intervalSeconds = interval;
    return run;
  }
  /// Each tick the loop or a read's wait looks for a key, as the run does while it waits.
  void waitTicks(ServiceNotifier& notifying, std::uint64_t ticks) {
    for (std::uint64_t i = 0; i < ticks; ++i) {
      clock.advance();
      EXPECT_FALSE(notifying.takeStopKey());
    }
  }

  FakeTickClock clock;
  std::vector<std::string> messages;
};

TEST_F(ServiceNotifierTest, ReadyThenAStatusAndKeepAliveEachReadingThenStopping) {
  // An interval of 2 s needs 2 * (2 + 1) = 6 s, well under these 20 s, so the ready message
  // carries no WATCHDOG_USEC line.
  auto notifying = notifier(20'000'000);
  notifying->loggingStarted(options(3, 2), {});
  TakenReading good;
  good.value = 1.25f;
  notifying->readingTaken(good, {1, 0, true});
  TakenReading lost;
  lost.status = ReadingStatus::instrumentLost;
  notifying->readingTaken(lost, {2, 0, true});
  notifying->readingTaken(good, {3, 0, false});
  SampleStats stats;
  // The notifier prints this count as given and does not count the readings itself.
  stats.sampleCount = 2;
  notifying->loggingEnded(RunEnd::done, {}, stats);
  EXPECT_EQ(notifying->programEnding(), ExitStatus::done);
  EXPECT_EQ(messages, (std::vector<std::string>{
                          "READY=1\nSTATUS=logging, no reading yet of 3",
                          "STATUS=reading 1 of 3, last 1.25\nWATCHDOG=1",
                          "STATUS=reading 2 of 3, last none: instrument_lost\nWATCHDOG=1",
                          "STATUS=reading 3 of 3, last 1.25, not kept\nWATCHDOG=1",
                          "STATUS=logging done after 2 readings kept; writing the results file",
                          "STOPPING=1",
                      }));
}

TEST_F(ServiceNotifierTest, WhileItWaitsAKeepAliveEveryQuarterOfTheWatchdogAndNoneBeforeLogging) {
  // Exactly the 2 * (1 + 1) s that a 1 s interval needs. Only a shorter watchdog is lengthened, so
  // it stays at 4 s and a keep-alive falls due after 1 s.
  auto notifying = notifier(4'000'000);
  waitTicks(*notifying, 10 * kTicksPerSecond);
  EXPECT_TRUE(messages.empty()) << "the manager's watchdog runs from READY=1 on";
  notifying->loggingStarted(options(10, 1), {});
  // Drops the ready message, so that what is left to compare is keep-alives alone.
  messages.clear();
  // Ten seconds away: a keep-alive once a second, never two seconds (half the watchdog) apart.
  std::vector<std::int64_t> sentAt;
  // One tick at a time, so that the time of each message is known to the tick.
  for (std::uint64_t tick = 0; tick < 10 * kTicksPerSecond; ++tick) {
    std::size_t before = messages.size();
    waitTicks(*notifying, 1);
    if (messages.size() > before) sentAt.push_back(clock.monotonicNanoseconds());
  }
  EXPECT_EQ(messages, std::vector<std::string>(sentAt.size(), "WATCHDOG=1"));
  // 18 ticks (0.989 s) fall just short of the one-second quarter and the 19th reaches it, at about
  // 1.04 s. The 180 ticks hold nine such spans, and each stays under the 1.1 s allowed below.
  ASSERT_GE(sentAt.size(), 9u);
  for (std::size_t i = 1; i < sentAt.size(); ++i) EXPECT_LE(sentAt[i] - sentAt[i - 1], 1'100'000'000);
}

TEST_F(ServiceNotifierTest, AWatchdogShorterThanTheWaitForTheNextReadingIsLengthened) {
  struct Case {
    std::optional<std::uint64_t> watchdog;
    std::int32_t interval;
    std::string ready;
  };
  // The needed times are 22 s, 7202 s and 4 s. Only the second exceeds its watchdog; the third
  // equals it and is left alone. Without a watchdog even a long interval adds no line.
  const Case cases[] = {
      {60'000'000, 10, "READY=1\nSTATUS=logging, no reading yet of 5"},
      {60'000'000, 3600, "READY=1\nSTATUS=logging, no reading yet of 5\nWATCHDOG_USEC=7202000000"},
      {4'000'000, 1, "READY=1\nSTATUS=logging, no reading yet of 5"},
      {std::nullopt, 3600, "READY=1\nSTATUS=logging, no reading yet of 5"},
  };
  for (const Case& c : cases) {
    messages.clear();
    // A new notifier for each case, since loggingStarted may change the watchdog time it holds.
    auto notifying = notifier(c.watchdog);
    notifying->loggingStarted(options(5, c.interval), {});
    ASSERT_FALSE(messages.empty());
    EXPECT_EQ(messages.front(), c.ready) << c.interval;
  }
}

TEST_F(ServiceNotifierTest, WithoutAWatchdogNoKeepAliveAndNoStoppingBeforeReady) {
  auto notifying = notifier(std::nullopt);
  // The limit of 0 is what the expected "of 1" below comes from.
  notifying->loggingStarted(options(0, 1), {});
  TakenReading good;
  notifying->readingTaken(good, {1, 0, true});
  waitTicks(*notifying, 100);
  EXPECT_EQ(messages, (std::vector<std::string>{"READY=1\nSTATUS=logging, no reading yet of 1",
                                                "STATUS=reading 1 of 1, last 0"}));
  messages.clear();
  // A fresh notifier, because the one above has been through loggingStarted and would send the
  // stopping message.
  notifier(std::nullopt)->programEnding();
  EXPECT_TRUE(messages.empty()) << "no STOPPING=1 from a run that never logged";
}

}  // namespace
}  // namespace mevrak
