/*
 * Exercises `RunControl` without a clock thread, real signals or a process exit: the fixture sets
 * `timer.fired` and `stopSignals.signal` by hand, and `RecordingEnd` logs what ending the program
 * would do. The tests pass small lambdas to `control.step`, which first crosses a step boundary,
 * where a due sampling call or a stop request is acted on, and then runs the body. With the trap
 * installed an ordinary numbered error cuts short just the step that raised it. A fatal one
 * surfaces as `ProgramEnd`, and the recorded events then show the order of the shutdown.
 */
#include "core/run_control.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "core/file_system.h"
#include "core/test_kit.h"

namespace mevrak {
namespace {

class RunControlTest : public ::testing::Test {
 protected:
  SampleTimer timer;
  RecordingEnd end;
  ManualStopSignals stopSignals;
  // Declared after the three objects it is built on, because members are constructed in this order
  // and destroyed in reverse. Tests go on changing those objects and expect `control` to notice.
  RunControl control{timer, end, stopSignals};
  std::vector<std::string> trace;

  // Plays the clock side by setting the flag directly; `advanceTo` is bypassed, so the grid does
  // not move.
  void fireOnce() { timer.fired = true; }
  void armAndStart(std::function<void()> handler) {
    armSampleTimer(timer, 1, std::move(handler));
    control.sampleTimerOn(0);
  }
};

// Each addition has its own decimal place, so the sum tells which ones ran: 1 + 10 + 100 + 10000 +
// 100000 = 110111. The absent 1000 is the rest of the step that raised.
TEST_F(RunControlTest, FailingStepSkipsOnlyItsOwnRestAndRoutineGoesOn) {
  control.installTrap();
  int state = 0;
  auto nested = [&] {
    control.step([&] { state += 10; });
    control.step([&] {
      state += 100;
      raiseError(error::fileNotFound);
      state += 1000;  // never reached
    });
    control.step([&] { state += 10000; });
  };
  control.step([&] { state += 1; });
  // The inner step traps the error, so this outer step is not cut short and `nested` still adds
  // its 10000.
  control.step(nested);
  control.step([&] { raiseError(error::deviceTimeout); });
  control.step([&] { state += 100000; });
  EXPECT_EQ(state, 110111);
  EXPECT_EQ(control.lastError(), error::deviceTimeout);
  EXPECT_EQ(control.currentError(), 0);
  EXPECT_FALSE(control.inErrorHandler());
}

TEST_F(RunControlTest, LastErrorKeepsTheMostRecentAndIsNeverCleared) {
  control.installTrap();
  control.step([] { raiseError(error::fileNotFound); });
  control.step([] {});
  EXPECT_EQ(control.lastError(), error::fileNotFound);
  control.step([] { raiseError(error::deviceUnavailable); });
  EXPECT_EQ(control.lastError(), error::deviceUnavailable);
}

TEST_F(RunControlTest, TheTrapKeepsTheSystemReasonOfTheLastError) {
  control.installTrap();
  control.step([] { throw FileSystemError(error::deviceIoError, "write", ENOSPC); });
  EXPECT_EQ(control.lastError(), error::deviceIoError);
  EXPECT_EQ(control.lastSystemError(), ENOSPC);
  control.step([] {});
  EXPECT_EQ(control.lastSystemError(), ENOSPC) << "kept like the number";
  // A new error replaces number and reason together; otherwise ENOSPC would be read as the cause
  // of an unrelated error.
  control.step([] { raiseError(error::fileNotFound); });
  EXPECT_EQ(control.lastSystemError(), 0) << "an error without a system reason has none";
}

TEST_F(RunControlTest, AStepKnownToFailIsTrappedAsARaiseWouldBe) {
  int calls = 0;
  armAndStart([&] { ++calls; });
  EXPECT_THROW(control.failedStep(error::overflow), ProgramEnd) << "before the trap: the fatal report";
  // `rfind` from position 0 can match at the start alone, which makes this a prefix test that
  // leaves the address open.
  EXPECT_EQ(end.events.at(0).rfind("report:Overflow in line 0", 0), 0u) << end.events.at(0);

  // Shares the timer, and so the counting handler armed above, but has its own recorder, which the
  // report just made has not touched.
  RecordingEnd otherEnd;
  RunControl trapped{timer, otherEnd, stopSignals};
  trapped.installTrap();
  // Leaves ENOSPC behind, so that the 0 expected below shows `failedStep` replacing the system
  // reason.
  trapped.step([] { throw FileSystemError(error::deviceIoError, "write", ENOSPC); });
  fireOnce();
  trapped.failedStep(error::illegalFunctionCall);
  EXPECT_EQ(calls, 1) << "its boundary delivers a due reading";
  EXPECT_EQ(trapped.lastError(), error::illegalFunctionCall);
  EXPECT_EQ(trapped.lastSystemError(), 0);
  EXPECT_EQ(trapped.currentError(), 0);
  EXPECT_FALSE(trapped.inErrorHandler());
  EXPECT_TRUE(otherEnd.events.empty());
}

// `name` becomes the suffix of the test's name, the two flags set up the state in which `number`
// is raised, and `message` is the text the report must open with.
struct FatalCase {
  const char* name;
  bool installTrap;
  bool insideHandler;
  int number;
  const char* message;
};

class FatalTest : public RunControlTest, public ::testing::WithParamInterface<FatalCase> {};

TEST_P(FatalTest, EndsInTheFatalReport) {
  const FatalCase& c = GetParam();
  if (c.installTrap) control.installTrap();
  if (c.insideHandler) control.enterHandlerForTest();
  EXPECT_THROW(control.step([&] { raiseError(c.number); }), ProgramEnd);
  // An assertion that stops the test, since the indexes below need all three events.
  // `isInteractive` is false here, so no key wait is among them.
  ASSERT_EQ(end.events.size(), 3u);
  std::string report = end.events[0];
  std::string prefix = std::string("report:") + c.message + " in line 0 of module MEVRAK   at address ";
  ASSERT_EQ(report.substr(0, prefix.size()), prefix);
  std::string location = report.substr(prefix.size());
  ASSERT_EQ(location.size(), 9u);
  for (std::size_t i = 0; i < location.size(); ++i) {
    if (i == 4) {
      EXPECT_EQ(location[i], ':');
    } else {
      // The cast matters because `std::isdigit` is undefined for a negative `char`. Lower-case hex
      // digits are rejected.
      EXPECT_TRUE(std::isdigit(static_cast<unsigned char>(location[i])) ||
                  (location[i] >= 'A' && location[i] <= 'F'))
          << location;
    }
  }
  EXPECT_EQ(end.events[1], "close");
  EXPECT_EQ(end.events[2], "restore");
}

// Three ways to be fatal: no trap yet, an error that ends the program despite the trap, and an
// error raised while another is being handled.
INSTANTIATE_TEST_SUITE_P(
    Uncaught, FatalTest,
    ::testing::Values(FatalCase{"BeforeTrap", false, false, error::overflow, "Overflow"},
                      FatalCase{"InternalClass", true, false, error::outOfStackSpace, "Out of stack space"},
                      FatalCase{"InsideHandler", true, true, error::fileNotFound, "File not found"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(RunControlTest, FatalReportWaitsForAKeyOnlyWhenInteractive) {
  end.isInteractive = true;
  EXPECT_THROW(control.step([] { raiseError(error::typeMismatch); }), ProgramEnd);
  ASSERT_EQ(end.events.size(), 4u);
  // The wait falls between "close" and "restore", so the channels are already closed while the
  // user reads the report.
  EXPECT_EQ(end.events[2], "key wait");
  end.events.clear();
  RunControl ordinary{timer, end, stopSignals};
  EXPECT_THROW(ordinary.endProgram(), ProgramEnd);
  EXPECT_EQ(end.events, (std::vector<std::string>{"close", "restore"})) << "an ordinary end never waits";
}

/// A receiver that notes its end in the end's record and gives `status`.
class EndingReceiver : public ReadingReceiver {
 public:
  EndingReceiver(RecordingEnd& end, std::string name, ExitStatus status)
      : end_(end), name_(std::move(name)), status_(status) {}
  void readingTaken(const TakenReading&, const ReadingPlace&) override {}
  ExitStatus programEnding() override {
    end_.events.push_back(name_ + " ending");
    return status_;
  }

 private:
  RecordingEnd& end_;
  std::string name_;
  ExitStatus status_;
};

// Work under way finishes at the ordinary end, before the channels close, and of what it could not finish the
// gravest status stands; the fatal report waits for nobody.
TEST_F(RunControlTest, EachReceiverIsToldOnceAtTheOrdinaryEndBeforeTheChannelsClose) {
  const struct {
    const char* what;
    bool fatal;
    std::vector<std::string> events;
    ExitStatus status;
  } cases[] = {
      {"an ordinary end",
       false,
       {"csv ending", "broker ending", "window ending", "close", "restore"},
       ExitStatus::readingsNotPublished},
      {"the fatal report",
       true,
       {"report:Overflow in line 0 of module MEVRAK   at address 0000:0000", "close", "restore"},
       ExitStatus::fatalError},
  };
  for (const auto& c : cases) {
    RecordingEnd recorded;
    RunControl ending{timer, recorded, stopSignals};
    ReadingReceivers receivers;
    receivers.push_back(std::make_unique<EndingReceiver>(recorded, "csv", ExitStatus::done));
    // The gravest status sits in the middle, so neither taking the first answer nor taking the
    // last would pass.
    receivers.push_back(
        std::make_unique<EndingReceiver>(recorded, "broker", ExitStatus::readingsNotPublished));
    receivers.push_back(std::make_unique<EndingReceiver>(recorded, "window", ExitStatus::done));
    ending.setReceivers(&receivers);
    if (c.fatal) {
      EXPECT_THROW(ending.fatalErrorReport(error::overflow, 0), ProgramEnd) << c.what;
    } else {
      EXPECT_THROW(ending.endProgram(), ProgramEnd) << c.what;
    }
    EXPECT_EQ(recorded.events, c.events) << c.what;
    EXPECT_EQ(ending.exitStatus(), c.status) << c.what;
    // A second end on the same control must skip the receivers in both cases, even after the fatal
    // report, which never told them.
    recorded.events.clear();
    EXPECT_THROW(ending.endProgram(), ProgramEnd) << c.what;
    EXPECT_EQ(recorded.events, (std::vector<std::string>{"close", "restore"})) << c.what << ": told once";
  }
}

TEST_F(RunControlTest, LocationTextIsFourHexDigitsColonFourMore) {
  // The upper 16 bits go before the colon and the lower 16 after it, with leading zeros kept:
  // 0x00AB and 0x12CD.
  EXPECT_EQ(RunControl::locationText(0x00AB12CDu), "00AB:12CD");
  EXPECT_EQ(RunControl::locationText(0xFFFF0000u), "FFFF:0000");
}

TEST_F(RunControlTest, DueOccurrenceIsDeliveredOnlyAtABoundary) {
  control.installTrap();
  int calls = 0;
  armAndStart([&] { ++calls; });
  control.step([&] {
    fireOnce();
    EXPECT_EQ(calls, 0) << "not inside the step that saw it fall due";
  });
  // Still 0, because finishing a step is no boundary; the call waits for the start of the next
  // one.
  EXPECT_EQ(calls, 0);
  control.step([&] { EXPECT_EQ(calls, 1) << "delivered at the boundary before this step"; });
  EXPECT_EQ(calls, 1);
}

TEST_F(RunControlTest, SeveralElapsedPeriodsGiveOneCall) {
  int calls = 0;
  armAndStart([&] { ++calls; });
  // The period is 18 ticks, so the timer runs out at 18, 36, 54, 72 and 90. `fired` is a flag and
  // not a count, which leaves one call for the first boundary and none for the second.
  for (std::uint64_t tick = 1; tick <= 18 * 5; ++tick) timer.advanceTo(tick);
  control.stepBoundary();
  control.stepBoundary();
  EXPECT_EQ(calls, 1);
}

TEST_F(RunControlTest, PeriodElapsingDuringTheSamplingStepGivesExactlyOneMoreCallAfterIt) {
  control.installTrap();
  std::vector<std::string> order;
  armAndStart([&] {
    order.push_back("sample");
    // True in the first call only: the second finds "sample", "a", "sample" and so sets nothing
    // due again.
    if (order.size() == 1) {
      // Two periods run out while the step is busy; its own boundaries see them.
      control.step([&] { fireOnce(); });
      control.step([&] { fireOnce(); });
      control.step([] {});
    }
  });
  fireOnce();
  control.step([&] { order.push_back("a"); });
  control.step([&] { order.push_back("b"); });
  control.step([&] { order.push_back("c"); });
  // The call owed from the busy time comes at the boundary before "b", not inside the first call
  // and not before "a".
  EXPECT_EQ(order, (std::vector<std::string>{"sample", "a", "sample", "b", "c"}));
}

TEST_F(RunControlTest, NoDeliveryInsideTheHandlerNorWithoutHandlerNorWhenOff) {
  control.installTrap();
  int calls = 0;
  // Without a handler nothing is ever called.
  control.sampleTimerOn(0);
  // This occurrence meets a boundary with no handler and is lost: the count of 1 at the end
  // belongs to the later one.
  fireOnce();
  control.stepBoundary();
  EXPECT_EQ(calls, 0);
  armAndStart([&] { ++calls; });
  // Falls due inside the failing step: the handler's boundaries hold it back.
  control.step([&] {
    fireOnce();
    raiseError(error::fileNotFound);
  });
  EXPECT_EQ(calls, 0);
  control.stepBoundary();
  EXPECT_EQ(calls, 1);
}

TEST_F(RunControlTest, SwitchingOnTellsTheClockSide) {
  int told = 0;
  control.setTimerSwitchedOnHook([&] { ++told; });
  armSampleTimer(timer, 1, [] {});
  control.sampleTimerOn(40);
  EXPECT_EQ(told, 1);
  // Switched on in tick 40 with a period of 18 ticks, so first due at 58.
  EXPECT_EQ(timer.nextDueTick(), 58u);
}

TEST_F(RunControlTest, SwitchingOffDropsAPendingOccurrence) {
  int calls = 0;
  armAndStart([&] {
    ++calls;
    control.step([&] { fireOnce(); });  // falls due while busy: pending
    // The boundary before this step has already taken note of the occurrence, so clearing `fired`
    // alone would not be enough; switching off must drop that note too.
    control.step([&] { control.sampleTimerOff(); });
  });
  fireOnce();
  control.stepBoundary();
  control.stepBoundary();
  control.stepBoundary();
  EXPECT_EQ(calls, 1);
}

TEST_F(RunControlTest, ErrorInsideTheSamplingStepSkipsOnlyThatStep) {
  control.installTrap();
  std::vector<std::string> order;
  armAndStart([&] {
    // The error stops at this inner step. Were "send" run directly in the handler, the error would
    // leave the handler and "read" and "count" would be skipped.
    control.step([&] {
      order.push_back("send");
      raiseError(error::deviceTimeout);
    });
    control.step([&] { order.push_back("read"); });
    control.step([&] { order.push_back("count"); });
  });
  fireOnce();
  control.step([&] { order.push_back("main"); });
  EXPECT_EQ(order, (std::vector<std::string>{"send", "read", "count", "main"}));
  EXPECT_EQ(control.lastError(), error::deviceTimeout);
}

TEST_F(RunControlTest, StopSignalEndsTheProgramAtABoundaryExceptDuringLogging) {
  control.installTrap();
  stopSignals.signal = 15;
  control.setStopSignalMode(StopSignalMode::heldForTheRun);
  int steps = 0;
  control.step([&] { ++steps; });
  EXPECT_EQ(steps, 1) << "the logging loop takes the signal itself";
  control.setStopSignalMode(StopSignalMode::endProgram);
  // The signal is still pending from the held phase. The boundary acts on it before the body runs,
  // so `steps` stays 1, and `ProgramEnd` passes through the installed trap.
  EXPECT_THROW(control.step([&] { ++steps; }), ProgramEnd);
  EXPECT_EQ(steps, 1);
  EXPECT_EQ(end.events, (std::vector<std::string>{"close", "restore"})) << "an orderly end";
}

}  // namespace
}  // namespace mevrak
