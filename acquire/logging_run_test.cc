/*
 * Plays whole logging runs against a fake serial device, clock, keyboard and waiter, and checks
 * the sample file, the statistics, the console text, the exit status and the ticks at which bytes
 * went out. A test scripts the device, arms the timer and opens the line, and then calls
 * runLogging, which comes back when the limit, a key, a signal or a lost instrument ends the run.
 * Time is counted in clock ticks, so exact ticks can be expected: a one-second interval is 18
 * ticks, and readings fall due at 18, 36, 54 and so on. The parameterized fixtures share the same
 * base and play one scenario over several cases.
 */
#include "acquire/logging_run.h"

#include <gtest/gtest.h>

#include "acquire/logging_state.h"
#include "acquire/sampling_step.h"
#include "link/line_return.h"
#include "platform/fake_system_calls.h"
#include "results/reading_log.h"
#include "results/results_file.h"
#include "tests/kit/program_fixture.h"

namespace mevrak {
namespace {

class LoggingRunTest : public ProgramFixture {
 protected:
  // Arms the timer with a handler that takes a reading and records it, then opens the line. The
  // timer does not run yet: runLogging turns it on, and the first reading falls due one interval
  // later.
  void setUpRun(int sampleLimit, int intervalSeconds) {
    program.options.sampleLimit = sampleLimit;
    program.options.intervalSeconds = intervalSeconds;
    program.info.dmmSettings = ":DMM:FUNCTION DCV;RANGE AUTO";
    control.step([&] {
      armSampleTimer(timer, intervalSeconds, [this] {
        // A sampling step can end without a counted reading, for instance when a stop comes while
        // a reply is awaited. Comparing the count before and after keeps an old logging.reading
        // from being recorded twice. A reading the disk refused is not counted and so is left out
        // of the lists too.
        std::int32_t before = program.stats.sampleCount;
        samplingStep(program, logging);
        if (program.stats.sampleCount == before) return;
        taken.push_back(logging.reading);
        errors.push_back(control.lastError());
      });
    });
    control.step([&] { line.openSerialLine(1); });
    ASSERT_TRUE(line.isOpen());
  }
  /// The instrument answers each "DMM:VAL?" at once with the next of these.
  void answerReadings(std::initializer_list<std::string> replies) {
    std::vector<FakeSerialDevice::Answer> answers;
    for (const std::string& reply : replies) answers.push_back({reply + "\r"});
    device.answer("DMM:VAL?", answers);
  }
  /// Runs the logging run; what it wrote on standard error.
  std::string runLoggingForItsStandardError() {
    return endingOf([&] { runLogging(program, logging); }).standardError;
  }
  std::vector<ReadingStatus> statuses() const {
    std::vector<ReadingStatus> each;
    for (const TakenReading& reading : taken) each.push_back(reading.status);
    return each;
  }
  LoggingState logging;
  /// The reading just taken after each sampling step that took one, and `lastError` then.
  std::vector<TakenReading> taken;
  std::vector<int> errors;
  /// The ticks at which each "DMM:VAL?" started on the line.
  std::vector<std::uint64_t> readingTicks() const {
    // Cuts the written bytes at each CR LF and keeps the tick of the first byte of each piece.
    // Other commands are cut in the same way, so after a reconnection the list also holds the
    // ticks of "*IDN?" and ":HEADER 0".
    std::vector<std::uint64_t> ticks;
    std::string bytes;
    for (const auto& written : device.written) {
      if (bytes.empty()) ticks.push_back(written.tick);
      bytes += static_cast<char>(written.byte);
      // The size is checked first because with one byte the unsigned size() - 2 would wrap round
      // and substr would throw.
      if (bytes.size() >= 2 && bytes.substr(bytes.size() - 2) == "\r\n") bytes.clear();
    }
    return ticks;
  }
};

TEST_F(LoggingRunTest, ThreeReadingsOnePeriodApartThenTheLimitEndsTheRun) {
  answerReadings({"1.2", "1.25", "1.3"});
  setUpRun(3, 1);
  runLogging(program, logging);

  // The first reading comes a full period after the timer is turned on at tick 0, not at once.
  EXPECT_EQ(readingTicks(), (std::vector<std::uint64_t>{18, 36, 54}));
  EXPECT_EQ(device.writtenBytes(), "DMM:VAL?\r\nDMM:VAL?\r\nDMM:VAL?\r\n");
  EXPECT_EQ(program.stats.sampleCount, 3);
  EXPECT_EQ(program.stats.minValue, 1.2f);
  EXPECT_EQ(program.stats.maxValue, 1.3f);
  // The readings are added in the order they came, since rounding in float depends on the order.
  EXPECT_EQ(program.stats.sumValue, (1.2f + 1.25f) + 1.3f);
  EXPECT_EQ(fileBytes(kSampleFileName), "   1.2000\r\n   1.2500\r\n   1.3000\r\n");
  EXPECT_FALSE(timer.running);
  EXPECT_EQ(program.info.startTime, "09:30:15");
  EXPECT_EQ(program.info.startDate, "12-22-2026");
  // Redirected output: the progress items run on through zones and tabTo, since moving the cursor does not
  // move the written text.
  std::string expected = "Press any key to terminate logging ...\r\n";
  // The first item takes 3 + 11 + 3 + 11 + 1 = 29 columns, so the second starts in column 30 and
  // needs 10 spaces, not 11, to fill up to column 42. Its value is padded to column 56, which is
  // past 29, so the tab goes to a new row and fills 29 columns there. The third item then starts
  // in column 30 as well.
  expected += " 1 " + std::string(11, ' ') + "1.2" + std::string(11, ' ') + " ";
  expected += " 2 " + std::string(10, ' ') + "1.25" + std::string(10, ' ') + "\r\n" + std::string(29, ' ');
  expected += " 3 " + std::string(10, ' ') + "1.3" + std::string(11, ' ') + "\r\n" + std::string(29, ' ');
  expected += "\r\n";
  EXPECT_EQ(output.bytes, expected);
}

TEST_F(LoggingRunTest, ProgressLineRewritesItselfInPlaceOnTheScreen) {
  FakeScreen terminal;
  FakeKeyboard keyboard;
  Console screenConsole{terminal, keyboard};
  // A second Program shares the fixture's clock, line and files but writes to a screen that keeps
  // a cursor, so the progress can go back to the start of its row. The timer handler has to sample
  // into this Program, which is why setUpRun is not used.
  Program onScreen{control, timer, clock, screenConsole, line, wallClock, waiter, files};
  answerReadings({"-.5", "12345.6"});
  onScreen.options.sampleLimit = 2;
  control.step([&] { armSampleTimer(timer, 1, [&] { samplingStep(onScreen, logging); }); });
  control.step([&] { line.openSerialLine(1); });
  runLogging(onScreen, logging);
  EXPECT_EQ(terminal.rowText(1).substr(0, 38), "Press any key to terminate logging ...");
  std::string progress = terminal.rowText(2);
  // 3 + 11 columns come before the value, which puts it in column 15; 7 for the value and 9 blanks
  // make up the 30 compared. Characters left over from the first reading would show in the blanks.
  EXPECT_EQ(progress.substr(0, 30), " 2 " + std::string(11, ' ') + "12345.6" + std::string(9, ' '))
      << "the count in column 2, the value from column 15, the rest cleared";
  EXPECT_EQ(terminal.rowText(3), std::string(80, ' '));
  // With four decimals 12345.6 would need ten characters, more than the nine of the line before,
  // and it is expected as the plain number after one space.
  EXPECT_EQ(fileBytes(kSampleFileName), "  -0.5000\r\n 12345.6\r\n");
}

struct KeyCase {
  std::uint64_t keyAtTick;
  std::int32_t expectedCount;
  const char* expectedSampleFile;
};

class KeyStopTest : public LoggingRunTest, public ::testing::WithParamInterface<KeyCase> {};

TEST_P(KeyStopTest, KeyStopsTheRunAfterTheReadingsTakenSoFar) {
  answerReadings({"1", "2", "3", "4"});
  setUpRun(100, 1);
  // The limit of 100 is far beyond the four scripted replies, so the key is what ends the run.
  waiter.keyAtTick = GetParam().keyAtTick;
  runLogging(program, logging);
  EXPECT_EQ(program.stats.sampleCount, GetParam().expectedCount);
  EXPECT_EQ(fileBytes(kSampleFileName), GetParam().expectedSampleFile);
  EXPECT_TRUE(output.bytes.ends_with("\r\nLogging terminated\r\n\r\n"))
      << "an empty row, the message, another";
  // With no reading there are no progress items, and the whole output can be compared.
  if (GetParam().expectedCount == 0) {
    EXPECT_EQ(output.bytes, "Press any key to terminate logging ...\r\n\r\nLogging terminated\r\n\r\n");
  }
}

// Tick 5 is before the first reading at 18. Tick 40 lies between the second at 36 and the third at
// 54, so two values are in the file.
INSTANTIATE_TEST_SUITE_P(BeforeAndAfterReadings, KeyStopTest,
                         ::testing::Values(KeyCase{5, 0, ""}, KeyCase{40, 2, "   1.0000\r\n   2.0000\r\n"}));

TEST_F(LoggingRunTest, StopSignalEndsTheRunAsAKeyDoes) {
  answerReadings({"1", "2"});
  setUpRun(100, 1);
  waiter.lastTick = 20;
  // This replaces the fixture's own tick function, so it has to move the sampling timer on itself;
  // without that no reading would fall due. The signal comes one tick after the reading at 18,
  // which leaves a count of 1.
  clock.onTick = [this] {
    (void)timer.advanceTo(clock.ticks);
    if (clock.ticks == 19) stopSignals.signal = 15;
  };
  runLogging(program, logging);
  EXPECT_EQ(program.stats.sampleCount, 1);
  // takeStopSignal clears the pending signal, so a zero here shows that the loop consumed it.
  EXPECT_EQ(stopSignals.signal, 0) << "the run took the signal";
  EXPECT_NE(output.bytes.find("Logging terminated"), std::string::npos);
}

/// A receiver that is given a key (as a live window is) once a number of readings came.
class KeyAfterReadings : public ReadingReceiver {
 public:
  explicit KeyAfterReadings(int readings) : readings_(readings) {}
  void readingTaken(const TakenReading&, const ReadingPlace& place) override {
    // The key is held once the reading with that number has come, and later readings do not drop
    // it before the loop asks for it.
    key_ = key_ || place.number == readings_;
  }
  // Hands the key over once: the exchange clears it, so a second call reports none.
  bool takeStopKey() override { return std::exchange(key_, false); }

 private:
  int readings_;
  bool key_ = false;
};

TEST_F(LoggingRunTest, AKeyAReceiverWasGivenEndsTheRunAsAKeyOnTheTerminalDoes) {
  answerReadings({"1", "2", "3"});
  setUpRun(100, 1);
  // The receiver gets its key with the second reading. A third reply is scripted, so a count of 2
  // shows that the loop took the key before the next reading fell due.
  program.receivers.push_back(std::make_unique<KeyAfterReadings>(2));
  waiter.lastTick = 100;
  runLogging(program, logging);
  EXPECT_EQ(program.stats.sampleCount, 2);
  EXPECT_NE(output.bytes.find("\r\nLogging terminated\r\n"), std::string::npos) << output.bytes;
}

TEST_F(LoggingRunTest, ATimerNeverArmedTakesNoReadingAndOnlyAKeyEndsTheRun) {
  program.options.intervalSeconds = 0;
  // An interval of 0 raises illegalFunctionCall inside the step, which records it and lets the
  // test go on. The timer is left without a period, so no reading falls due in the 2000 ticks
  // before the key.
  control.step([&] { armSampleTimer(timer, 0, [this] { samplingStep(program, logging); }); });
  EXPECT_EQ(control.lastError(), error::illegalFunctionCall);
  control.step([&] { line.openSerialLine(1); });
  waiter.keyAtTick = 2000;
  runLogging(program, logging);
  EXPECT_EQ(program.stats.sampleCount, 0);
  EXPECT_TRUE(device.written.empty());
}

TEST_F(LoggingRunTest, ZeroOrNegativeLimitTakesExactlyOneReading) {
  // The one expected reading shows that the limit is compared after a reading has been counted, so
  // 0 and -3 act like 1.
  for (int limit : {0, -3}) {
    SCOPED_TRACE(limit);
    // Both limits run in the same Program. A count left from the first run would spoil the
    // expected 1, and stopRequested left true would make the loop leave on its first pass.
    program.stats = {};
    logging.stopRequested = false;
    answerReadings({"7"});
    setUpRun(limit, 1);
    runLogging(program, logging);
    EXPECT_EQ(program.stats.sampleCount, 1);
  }
}

TEST_F(LoggingRunTest, RepliesWithoutAReadingKeepTheirPlaceButStayOutOfTheStatistics) {
  struct Case {
    std::string reply;
    ReadingStatus status;
    int lastError;
  };
  // lastError keeps the last error raised and a good reading does not clear it. "junk" raises none
  // and still shows the missing earlier file, 1E999 changes it to overflow, "1.5%" to
  // typeMismatch, and the "3" that follows is ok with typeMismatch still standing.
  const Case cases[] = {
      {"5", ReadingStatus::ok, error::fileNotFound},  // no earlier sample file
      {"", ReadingStatus::noNumber, error::fileNotFound},
      {"junk", ReadingStatus::noNumber, error::fileNotFound},
      {"NAN", ReadingStatus::noNumber, error::fileNotFound},
      {"1E999", ReadingStatus::outOfRange, error::overflow},
      {"-1E999", ReadingStatus::outOfRange, error::overflow},  // beyond Real64; beyond Real32 is an overload
      {"1.5%", ReadingStatus::noNumber, error::typeMismatch},
      {"3", ReadingStatus::ok, error::typeMismatch},
  };
  std::vector<FakeSerialDevice::Answer> answers;
  std::vector<ReadingStatus> expectedStatuses;
  std::vector<int> expectedErrors;
  std::string expectedLines;
  for (const Case& each : cases) {
    answers.push_back({each.reply + "\r"});
    expectedStatuses.push_back(each.status);
    expectedErrors.push_back(each.lastError);
    // Appending ".0000" gives the expected line because the good replies here, 5 and 3, are single
    // digits; a reply with decimals or more digits would need other padding.
    expectedLines += each.status == ReadingStatus::ok ? "   " + each.reply + ".0000\r\n" : "NaN\r\n";
  }
  device.answer("DMM:VAL?", answers);
  // The limit equals the number of cases, so each reply is used once. Adding a case means raising
  // it, together with the count expected below.
  setUpRun(8, 1);
  runLogging(program, logging);
  EXPECT_EQ(statuses(), expectedStatuses);
  EXPECT_EQ(errors, expectedErrors) << "the trap still records why a conversion failed";
  EXPECT_EQ(fileBytes(kSampleFileName), expectedLines);
  EXPECT_EQ(program.stats.sampleCount, 8) << "every reading counts towards the limit";
  // Two of the eight replies are measurements, 5 and 3, which gives the minimum 3, the maximum 5
  // and the sum 8.
  EXPECT_EQ(program.stats.measuredCount, 2);
  EXPECT_EQ(program.stats.minValue, 3.0f);
  EXPECT_EQ(program.stats.maxValue, 5.0f);
  EXPECT_EQ(program.stats.sumValue, 8.0f);
  EXPECT_NE(output.bytes.find(" 2 " + std::string(10, ' ') + "no number"), std::string::npos) << output.bytes;
  EXPECT_NE(output.bytes.find(" 5 " + std::string(10, ' ') + "out of range"), std::string::npos)
      << output.bytes;
}

TEST_F(LoggingRunTest, ReadsThatFailAreFailedReadingsAndTheRunGoesOn) {
  // The first reply comes; the second is cut by a line error; the third never comes and the read gives up at
  // the bound. That slow last reading is the last: the limit holds. After each failed read the line is first
  // quiet for a while.
  answerReadings({"1"});
  // One tick after the second query went out at 36, while its reply is still awaited.
  device.lineErrorAt(37);
  setUpRun(3, 1);
  runLogging(program, logging);
  EXPECT_EQ(statuses(), (std::vector{ReadingStatus::ok, ReadingStatus::lineError, ReadingStatus::noReply}));
  // The third reading is due at 54, but its query waits until the line has been quiet for
  // kQuietTicks, so that remains of the broken second reply cannot be read as its answer.
  constexpr std::uint64_t third = 54 + kQuietTicks;
  EXPECT_EQ(readingTicks(), (std::vector<std::uint64_t>{18, 36, third}));
  EXPECT_EQ(fileBytes(kSampleFileName), "   1.0000\r\nNaN\r\nNaN\r\n");
  EXPECT_EQ(program.stats.sampleCount, 3);
  EXPECT_EQ(program.stats.measuredCount, 1);
  // A failed reading does not enter the minimum: a zero or NaN taken for it would show here.
  EXPECT_EQ(program.stats.minValue, 1.0f);
  EXPECT_NE(output.bytes.find(" 2 " + std::string(10, ' ') + "line error"), std::string::npos)
      << output.bytes;
  EXPECT_NE(output.bytes.find(" 3 " + std::string(10, ' ') + "no reply"), std::string::npos) << output.bytes;
}

TEST_F(LoggingRunTest, EveryReadingIsPairedWithItsOwnQuery) {
  // An answer to ":HEADER 0" waiting before the first query, and the second reply coming after the bound: the
  // readings stay with their queries.
  device.bytesAt(5, "HEADER 0 OK\r");
  // The second reply takes 120 ticks and the read gives up after 92, at tick 128. Its "2" arrives
  // at 156 and has to be thrown away; taken as the answer to the third query it would shift the
  // later values by one place.
  device.answer("DMM:VAL?", {{"1\r"}, {"2\r", 120}, {"3\r"}, {"4\r"}});
  setUpRun(4, 1);
  runLogging(program, logging);
  EXPECT_EQ(statuses(),
            (std::vector{ReadingStatus::ok, ReadingStatus::noReply, ReadingStatus::ok, ReadingStatus::ok}));
  EXPECT_EQ(fileBytes(kSampleFileName), "   1.0000\r\nNaN\r\n   3.0000\r\n   4.0000\r\n");
  EXPECT_EQ(readingTicks()[2], 36 + 120 + kQuietTicks) << "the late reply came and the line fell quiet";
}

// One stop and what the run should have done by then. `queries` counts the queries sent, including
// one whose reply was cut off by the stop, so it can be larger than the number of readings in
// `taken`.
struct StopCase {
  const char* name;
  std::uint64_t stopTick;
  enum { key, signal } by;
  std::vector<ReadingStatus> taken;
  std::size_t queries;
};

class StopWhileWaitingTest : public LoggingRunTest, public ::testing::WithParamInterface<StopCase> {};

TEST_P(StopWhileWaitingTest, StopEndsTheRunAtOnceAndStartsNoFurtherReading) {
  // One reply, then silence: the second read waits up to tick 36 + 92, then the line is brought in step up to
  // tick 128 + kQuietTicks.
  answerReadings({"1"});
  const StopCase& stop = GetParam();
  clock.onTick = [this, &stop] {
    (void)timer.advanceTo(clock.ticks);
    // The stop is given in exactly one tick, so a run that missed it would go on past stopTick and
    // fail the check of the clock.
    if (clock.ticks != stop.stopTick) return;
    if (stop.by == StopCase::key) {
      // Two keys are pressed so that the test can tell one taken key from two: the reading in
      // progress and the loop both look for a key, and the second one has to be left in the
      // keyboard.
      keys.press("k");
      keys.press("j");
    }
    if (stop.by == StopCase::signal) stopSignals.signal = 15;
  };
  device.wakeAt(stop.stopTick);
  setUpRun(100, 1);
  runLogging(program, logging);
  // The clock standing at the stop tick shows that the waits in the line gave up within that tick
  // instead of running to their own bound.
  EXPECT_EQ(clock.ticks, stop.stopTick);
  EXPECT_EQ(statuses(), stop.taken);
  EXPECT_EQ(readingTicks().size(), stop.queries);
  EXPECT_TRUE(output.bytes.ends_with("\r\nLogging terminated\r\n\r\n")) << output.bytes;
  EXPECT_EQ(stopSignals.signal, 0) << "the run took the signal";
  if (stop.by == StopCase::key) {
    EXPECT_EQ(keys.poll().key, "j") << "one key taken, once";
  }
}

// At 18 the stop comes with the first due reading and nothing is sent. At 60 the second query,
// sent at 36, is dropped without a recorded reading. At 140 the second reading has already failed
// at 128 and is kept as noReply, while the third query has not gone out.
INSTANTIATE_TEST_SUITE_P(
    KeyOrSignal, StopWhileWaitingTest,
    ::testing::Values(
        StopCase{"keyWithTheFirstDueReading", 18, StopCase::key, {}, 0},
        StopCase{"keyDuringARead", 60, StopCase::key, {ReadingStatus::ok}, 2},
        StopCase{"signalDuringARead", 60, StopCase::signal, {ReadingStatus::ok}, 2},
        StopCase{
            "keyWhileTheLineFallsQuiet", 140, StopCase::key, {ReadingStatus::ok, ReadingStatus::noReply}, 2},
        StopCase{"signalWhileTheLineFallsQuiet",
                 140,
                 StopCase::signal,
                 {ReadingStatus::ok, ReadingStatus::noReply},
                 2}),
    [](const auto& info) { return std::string(info.param.name); });

// When the device goes and what should follow from it: the queries sent up to then, and the ticks
// at which the line was opened, the first being the opening at tick 0.
struct HangUpCase {
  const char* name;
  std::uint64_t hangUpTick;
  std::size_t queries;
  std::vector<std::uint64_t> openTicks;
};

class HangUpTest : public LoggingRunTest, public ::testing::WithParamInterface<HangUpCase> {};

TEST_P(HangUpTest, AHangUpLetsTheDeviceGoAtOnceAndEveryReadingLeftFailsInItsPlace) {
  // Between two readings, or while the second one's reply is awaited; the device never comes back.
  device.answer("DMM:VAL?", {{"1\r"}, {"2\r", 10}});
  device.unplugAt(GetParam().hangUpTick);
  setUpRun(4, 1);
  // The wall clock stands still in this fixture, so both times are the same. The three readings
  // lost are those due at 36, 54 and 72, whether or not the one at 36 had already been asked.
  EXPECT_EQ(runLoggingForItsStandardError(),
            "mevrak: instrument away 09:30:15 to 09:30:15 (the end of the run), 3 readings lost\n");
  EXPECT_EQ(statuses(), (std::vector{ReadingStatus::ok, ReadingStatus::instrumentLost,
                                     ReadingStatus::instrumentLost, ReadingStatus::instrumentLost}));
  EXPECT_EQ(clock.ticks, 72u) << "the run goes on to its limit on the grid";
  EXPECT_EQ(readingTicks().size(), GetParam().queries) << "nothing is asked while the instrument is away";
  EXPECT_EQ(device.closeCalls, 1);
  EXPECT_EQ(device.openTicks, GetParam().openTicks) << "let go at once, tried again once a second";
  EXPECT_EQ(fileBytes(kSampleFileName), "   1.0000\r\nNaN\r\nNaN\r\nNaN\r\n");
  EXPECT_EQ(program.stats.sampleCount, 4);
  EXPECT_EQ(program.stats.measuredCount, 1);
  EXPECT_EQ(control.exitStatus(), ExitStatus::instrumentLost) << "away at the end";
  EXPECT_NE(output.bytes.find(" 2 " + std::string(10, ' ') + "line lost"), std::string::npos) << output.bytes;
  // That message belongs to a run broken off because another instrument or none answered. Here the
  // limit ends the run, and the loss is told on standard error and in the exit status.
  EXPECT_EQ(output.bytes.find("Instrument lost"), std::string::npos) << output.bytes;
}

// Lost at 30, the line is tried at 48 and 66. Lost at 40, it is tried at 58, and the next try at
// 76 would come after the run has ended at 72.
INSTANTIATE_TEST_SUITE_P(
    BetweenReadingsAndWhileAReplyIsAwaited, HangUpTest,
    ::testing::Values(HangUpCase{"between", 30, 1, {0, 30 + kReopenTicks, 30 + 2 * kReopenTicks}},
                      HangUpCase{"awaited", 40, 2, {0, 40 + kReopenTicks}}),
    [](const auto& info) { return std::string(info.param.name); });

struct AbsenceStartCase {
  const char* name;
  std::uint64_t unplugTick;
  const char* said;
};

class AbsenceStartTest : public LoggingRunTest, public ::testing::WithParamInterface<AbsenceStartCase> {};

TEST_P(AbsenceStartTest, TheAbsenceBeginsInTheSecondOfTheFirstLostReadingOrOfTheLossFoundBetweenReadings) {
  // The wall clock runs with the ticks from 09:30:15.000: the reading asked at tick 36 is 09:30:16.977, tick
  // 30 is 09:30:16.648, tick 40 is 09:30:17.197 and the end at tick 72 is 09:30:18.955.
  auto counting = clock.onTick;
  // The fixture's function still has to run in each tick, since it moves the sampling timer; the
  // wall clock is set after it.
  clock.onTick = [this, counting] {
    counting();
    std::int64_t milliseconds = static_cast<std::int64_t>(clock.ticks) * kTickNanoseconds / 1'000'000;
    // Tick 36 is 1977 milliseconds after the start: second 15 + 1 = 16, milliseconds 977,
    // hundredths 97. The three fields are set together so that they name the same moment.
    wallClock.time.second = 15 + static_cast<int>(milliseconds / 1000);
    wallClock.time.milliseconds = static_cast<int>(milliseconds % 1000);
    wallClock.time.hundredths = wallClock.time.milliseconds / 10;
  };
  wallClock.time.hundredths = 0;
  wallClock.time.milliseconds = 0;
  device.answer("DMM:VAL?", {{"1\r"}, {"2\r", 10}});
  device.unplugAt(GetParam().unplugTick);
  setUpRun(4, 1);
  // The start is truncated and the end rounded: a loss in second 16.977 is said as 09:30:16, and
  // an end in 18.955 as 09:30:19. The loss therefore cannot be said later than it was.
  EXPECT_EQ(runLoggingForItsStandardError(), std::string("mevrak: instrument away ") + GetParam().said +
                                                 " to 09:30:19 (the end of the run), 3 readings lost\n");
}

// In the awaited case the line goes at tick 40, in second 17, but the lost reading was sent at 36,
// so the absence starts in second 16. In the other case tick 30 itself gives second 16.
INSTANTIATE_TEST_SUITE_P(BetweenReadingsAndWhileAReplyIsAwaited, AbsenceStartTest,
                         ::testing::Values(AbsenceStartCase{"between", 30, "09:30:16"},
                                           AbsenceStartCase{"awaited", 40, "09:30:16"}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(LoggingRunTest, TheSameInstrumentBackTheReadingsGoOnOnTheirGrid) {
  // Unplugged at tick 40, there again from tick 70: the try at 76 finds it and it answers at once; the
  // readings due at 54 and 72 have failed. Its identity is known by the text the run keeps, control
  // characters as '?'.
  program.info.instrumentId = "TEKTRONIX,THS 720P?";
  // The answer ends in a control character where the kept text has '?', so the two match only
  // after the answer has been cleaned in the same way.
  device.answer("*IDN?", {{"TEKTRONIX,THS 720P\x07\r"}});
  answerReadings({"1", "2", "3", "4"});
  device.unplugAt(40);
  device.plugInAt(70);
  program.receivers.push_back(openReadingLog(program, "log.csv"));
  // Six readings fall due at 18, 36, 54, 72, 90 and 108. The second is answered before the line
  // goes at 40, the next two are lost, and the last two come after the return at 76.
  setUpRun(6, 1);
  EXPECT_EQ(runLoggingForItsStandardError(),
            "mevrak: instrument away 09:30:15 to 09:30:15, 2 readings lost\n");
  EXPECT_EQ(statuses(), (std::vector{ReadingStatus::ok, ReadingStatus::ok, ReadingStatus::instrumentLost,
                                     ReadingStatus::instrumentLost, ReadingStatus::ok, ReadingStatus::ok}));
  EXPECT_EQ(device.openTicks, (std::vector<std::uint64_t>{0, 58, 76}));
  EXPECT_EQ(device.writtenBytes(), "DMM:VAL?\r\nDMM:VAL?\r\n*IDN?\r\n:HEADER 0\r\nDMM:VAL?\r\nDMM:VAL?\r\n");
  // The two entries at 76 are "*IDN?" and ":HEADER 0", sent on the return. The readings go on at
  // 90, a multiple of 18, and not one period after 76.
  EXPECT_EQ(readingTicks(), (std::vector<std::uint64_t>{18, 36, 76, 76, 90, 108}));
  // The lost readings sent no query and so used up no scripted reply: the value after the two NaN
  // lines is 3.
  EXPECT_EQ(fileBytes(kSampleFileName), "   1.0000\r\n   2.0000\r\nNaN\r\nNaN\r\n   3.0000\r\n   4.0000\r\n");
  std::string csv = fileBytes("log.csv");
  // The elapsed time follows the ticks at which the readings were due: 54 ticks are 2.966 seconds,
  // 72 are 3.955 and 90 are 4.943.
  EXPECT_NE(csv.find("2.966,,instrument_lost,V\n"), std::string::npos) << csv;
  EXPECT_NE(csv.find("3.955,,instrument_lost,V\n"), std::string::npos) << csv;
  EXPECT_NE(csv.find("4.943,3,ok,V\n"), std::string::npos) << csv;
  EXPECT_EQ(program.stats.sampleCount, 6);
  EXPECT_EQ(program.stats.measuredCount, 4);
  // comeBack has cleared instrumentAway, so endOfRun has nothing to say and leaves the exit status
  // as it is.
  EXPECT_EQ(control.exitStatus(), ExitStatus::done) << "there at the end";
  EXPECT_FALSE(logging.instrumentAway);
}

TEST_F(LoggingRunTest, EachAbsenceIsSaidWithTheReadingsItCost) {
  // Away from 40 to 76, back for two readings, away again from 100 to the end.
  program.info.instrumentId = "TEKTRONIX,THS 720P";
  device.answer("*IDN?", {{"TEKTRONIX,THS 720P\r"}, {"TEKTRONIX,THS 720P\r"}});
  answerReadings({"1", "2", "3"});
  device.unplugAt(40);
  device.plugInAt(70);
  device.unplugAt(100);
  // Eight readings fall due from 18 to 144. Those at 54 and 72 are lost in the first absence, the
  // one at 90 succeeds, and those at 108, 126 and 144 are lost in the second.
  setUpRun(8, 1);
  EXPECT_EQ(runLoggingForItsStandardError(),
            "mevrak: instrument away 09:30:15 to 09:30:15, 2 readings lost\n"
            "mevrak: instrument away 09:30:15 to 09:30:15 (the end of the run), 3 readings lost\n");
  EXPECT_EQ(fileBytes(kSampleFileName),
            "   1.0000\r\n   2.0000\r\nNaN\r\nNaN\r\n   3.0000\r\nNaN\r\nNaN\r\nNaN\r\n");
  // The counter holds both absences, 2 + 3, while each message names its own share.
  EXPECT_EQ(logging.readingsLost, 5);
  EXPECT_EQ(control.exitStatus(), ExitStatus::instrumentLost);
}

TEST_F(LoggingRunTest, AnotherInstrumentBackEndsTheRunAndWhatItAnsweredIsSaidSafely) {
  program.info.instrumentId = "TEKTRONIX,THS 720P";
  // Two answers are scripted because the instrument is asked twice before the run is given up.
  // They carry an escape and a bell character, which must reach standard error as '?' so that a
  // terminal does not act on them.
  device.answer("*IDN?", {{"\x1b]0;OTHER\x07,THS 730A\r"}, {"\x1b]0;OTHER\x07,THS 730A\r"}});
  answerReadings({"1", "2"});
  device.unplugAt(30);
  device.plugInAt(40);
  setUpRun(100, 1);
  // The readings due at 36 and 54 are lost although a device is plugged in from 40: until the
  // identity has matched, no reading is asked of it.
  EXPECT_EQ(runLoggingForItsStandardError(),
            "mevrak: instrument away 09:30:15 to 09:30:15, 2 readings lost\n"
            "mevrak: /dev/fake0 came back with another instrument: ?]0;OTHER?,THS 730A (the run began "
            "with TEKTRONIX,THS 720P)\n");
  EXPECT_EQ(clock.ticks, 66u) << "the try at 48 hears it, the one at 66 hears it again";
  EXPECT_EQ(device.writtenBytes(), "DMM:VAL?\r\n*IDN?\r\n*IDN?\r\n") << "nothing more is asked of it";
  EXPECT_FALSE(device.isOpen);
  EXPECT_EQ(fileBytes(kSampleFileName), "   1.0000\r\nNaN\r\nNaN\r\n");
  EXPECT_EQ(control.exitStatus(), ExitStatus::instrumentLost);
  // The blank row and the message come from ending the run as lost, and the last blank row from
  // runLogging after the loop.
  EXPECT_TRUE(output.bytes.ends_with("\r\nInstrument lost, logging terminated\r\n\r\n")) << output.bytes;
}

// When a device is there again, when the key comes, and how many readings have been counted by
// then, the lost ones included.
struct AwayStopCase {
  const char* name;
  std::uint64_t plugInTick;
  std::uint64_t stopTick;
  std::int32_t readings;
};

class StopWhileAwayTest : public LoggingRunTest, public ::testing::WithParamInterface<AwayStopCase> {};

TEST_P(StopWhileAwayTest, AKeyEndsTheRunInTheTickItComesIn) {
  // Unplugged at 30; the instrument that comes back never answers "*IDN?".
  const AwayStopCase& each = GetParam();
  program.info.instrumentId = "TEKTRONIX,THS 720P";
  // With no scripted answer the opened line stays silent, so the wait for the identity is still
  // going on when the key comes.
  device.answer("*IDN?", {});
  answerReadings({"1"});
  device.unplugAt(30);
  device.plugInAt(each.plugInTick);
  waiter.keyAtTick = each.stopTick;
  setUpRun(100, 1);
  runLoggingForItsStandardError();
  EXPECT_EQ(clock.ticks, each.stopTick);
  EXPECT_EQ(program.stats.sampleCount, each.readings);
  // The key ended the readings, but the instrument was still away, so endOfRun marks the run as
  // lost all the same.
  EXPECT_EQ(control.exitStatus(), ExitStatus::instrumentLost);
  EXPECT_TRUE(output.bytes.ends_with("\r\nLogging terminated\r\n\r\n")) << output.bytes;
}

// With the device gone until 1000, the key at 60 comes between the tries at 48 and 66, after
// readings at 18, 36 and 54. Plugged in at 40, it is opened at 48 and asked; the key at 100 comes
// after readings at 72 and 90 as well.
INSTANTIATE_TEST_SUITE_P(BetweenTriesAndWhileTheAnswerIsAwaited, StopWhileAwayTest,
                         ::testing::Values(AwayStopCase{"betweenTries", 1000, 60, 3},
                                           AwayStopCase{"awaitingTheAnswer", 40, 100, 5}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(LoggingRunTest, SlowReplyGivesExactlyOneMoreReadingRightAfter) {
  // The second reply takes three periods to come: one reading follows at once, not a burst, and the grid
  // stays where it was.
  device.answer("DMM:VAL?", {{"1\r"}, {"2\r", 60}, {"3\r"}, {"4\r"}});
  setUpRun(4, 1);
  runLogging(program, logging);
  // The reply to the query at 36 comes at 96, within the bound. The readings due at 54, 72 and 90
  // shrink to a single one at 96, and the next is at 108, six periods from the start.
  EXPECT_EQ(readingTicks(), (std::vector<std::uint64_t>{18, 36, 96, 108}));
}

TEST_F(LoggingRunTest, NoReadingFollowsTheLimitHoweverLateTheLastOne) {
  // The last reply takes two periods: the ticks that ran out meanwhile give no further reading.
  for (std::int32_t limit : {1, 3}) {
    SCOPED_TRACE(limit);
    // Each limit gets its own clock, device, line, timer and state, so both runs start at tick 0
    // with nothing pending from the one before.
    FakeTickClock caseClock;
    FakeSerialDevice caseDevice{caseClock};
    SerialLine caseLine{caseDevice, caseClock};
    SampleTimer caseTimer;
    RunControl caseControl{caseTimer, end, stopSignals};
    TickingWaiter caseWaiter{caseClock, keys};
    Program run{caseControl, caseTimer, caseClock, console, caseLine, wallClock, caseWaiter, files};
    LoggingState runState;
    // The fixture's tick function serves its own clock and timer, so this pair has to be joined
    // here.
    caseClock.onTick = [&] { (void)caseTimer.advanceTo(caseClock.ticks); };
    caseControl.installTrap();
    std::vector<FakeSerialDevice::Answer> answers;
    // The last allowed reply takes 40 ticks, more than two periods of 18. The spare "3" after it
    // would be fetched if a tick that ran out meanwhile still started a reading.
    for (int i = 1; i < limit; ++i) answers.push_back({"1\r"});
    answers.push_back({"2\r", 40});
    answers.push_back({"3\r"});
    caseDevice.answer("DMM:VAL?", answers);
    run.options.sampleLimit = limit;
    caseControl.step([&] { armSampleTimer(caseTimer, 1, [&] { samplingStep(run, runState); }); });
    caseControl.step([&] { caseLine.openSerialLine(1); });
    runLogging(run, runState);
    EXPECT_EQ(run.stats.sampleCount, limit);
    // A query is 8 characters and CR LF, 10 bytes, so the length gives the number of queries sent.
    EXPECT_EQ(caseDevice.writtenBytes().size(), 10u * static_cast<std::size_t>(limit));
    closeOutChannel(run);
    // The next run would otherwise find this file as the sample file of an earlier run.
    std::filesystem::remove(kSampleFileName);
  }
}

TEST_F(LoggingRunTest, OverloadIsAFailedReadingOfItsOwnKind) {
  // From 9.9E+37 in size on, a reply is the instrument's overrange mark.
  answerReadings({"+9.9E+37", "-9.9E+37", "9.90E37", "1E39", "9.8E+37"});
  setUpRun(5, 1);
  runLogging(program, logging);
  EXPECT_EQ(statuses(), (std::vector{ReadingStatus::overload, ReadingStatus::overload,
                                     ReadingStatus::overload, ReadingStatus::overload, ReadingStatus::ok}));
  EXPECT_EQ(fileBytes(kSampleFileName), "NaN\r\nNaN\r\nNaN\r\nNaN\r\n 9.8E+37\r\n");
  EXPECT_EQ(program.stats.measuredCount, 1);
  EXPECT_EQ(program.stats.maxValue, 9.8e37f);
  EXPECT_EQ(program.stats.sumValue, 9.8e37f);
  EXPECT_NE(output.bytes.find(" 1 " + std::string(11, ' ') + "overload"), std::string::npos) << output.bytes;
}

TEST_F(LoggingRunTest, StatisticsStartAtTheFirstMeasurementAndASumBeyondTheReal32GoesOnInReal64) {
  // Readings above the old start values, and a Real32 sum that overflows at the fourth: the Real64 sum
  // carries every one.
  answerReadings({"junk", "2E+12", "9E+37", "9E+37", "9E+37", "9E+37"});
  setUpRun(6, 1);
  runLogging(program, logging);
  EXPECT_EQ(program.stats.measuredCount, 5);
  EXPECT_EQ(program.stats.minValue, 2e12f);
  EXPECT_EQ(program.stats.maxValue, 9e37f);
  EXPECT_TRUE(program.stats.sumOverflowed);
  // 9e37f is widened from Real32 because the readings are kept in that type, and its rounding is
  // carried into the sum.
  EXPECT_DOUBLE_EQ(program.stats.sumReal64, 2e12 + 4 * static_cast<double>(9e37f));
  EXPECT_EQ(control.lastError(), error::fileNotFound) << "no error was raised for the sum";
}

TEST_F(LoggingRunTest, AReadingTheDiskRefusesIsInNoCountAndNoStatisticButCountsForTheLimit) {
  answerReadings({"1", "9", "2"});
  setUpRun(3, 1);
  SystemCallFaults faults;
  // The second write fails, so the reading 9 is the one that is refused.
  faults.fail(Call::write, ENOSPC, 2);
  runLogging(program, logging);
  EXPECT_EQ(fileBytes(kSampleFileName), "   1.0000\r\n   2.0000\r\n");
  EXPECT_EQ(program.stats.sampleCount, 2);
  EXPECT_EQ(program.stats.maxValue, 2.0f);
  EXPECT_EQ(program.stats.sumValue, 3.0f);
  // 2 kept and 1 not kept reach the limit of 3, so a full disk cannot make the run go on without
  // end.
  EXPECT_EQ(logging.readingsNotKept, 1);
  EXPECT_EQ(device.writtenBytes(), "DMM:VAL?\r\nDMM:VAL?\r\nDMM:VAL?\r\n");
  std::string expected = "Press any key to terminate logging ...\r\n";
  expected += " 1 " + std::string(11, ' ') + "1" + std::string(13, ' ') + " ";
  expected += "Reading not kept: No space left on device\r\n";
  // The number 2 is used for the third reply, because the refused one did not raise the count.
  // Numbers on the screen therefore match lines in the sample file.
  expected += " 2 " + std::string(11, ' ') + "2" + std::string(13, ' ') + " ";
  expected += "\r\n";
  EXPECT_EQ(output.bytes, expected);
}

TEST_F(LoggingRunTest, EachReadingBecomesARowOfTheCsvFileWithWhenItsQueryWentOut) {
  // The run starts at tick 7, and the third reply takes 60 ticks: the reading after it follows at once, off
  // the grid, and its row says when.
  clock.advance(7);
  device.answer("DMM:VAL?", {{"1.5\r"}, {"junk\r"}, {"-2\r", 60}, {"4\r"}});
  program.receivers.push_back(openReadingLog(program, "log.csv"));
  setUpRun(4, 1);
  runLogging(program, logging);
  // The readings fall due at 7 + 18 = 25, 43 and 61. The third reply comes at 121, and the overdue
  // fourth reading is sent in that same tick.
  EXPECT_EQ(readingTicks(), (std::vector<std::uint64_t>{25, 43, 61, 121}));
  // The elapsed time counts from the start of the timer at tick 7: 18 ticks are 0.989 seconds, and
  // 121 - 7 = 114 ticks are 6.261. The date column repeats because the wall clock stands still.
  // The reading without a number leaves its field empty but keeps its row.
  EXPECT_EQ(fileBytes("log.csv"),
            "time,elapsed_s,reading,status,unit\n"
            "2026-12-22T09:30:15.203+01:00,0.989,1.5,ok,V\n"
            "2026-12-22T09:30:15.203+01:00,1.977,,no_number,V\n"
            "2026-12-22T09:30:15.203+01:00,2.966,-2,ok,V\n"
            "2026-12-22T09:30:15.203+01:00,6.261,4,ok,V\n");
  EXPECT_EQ(fileBytes(kSampleFileName), "   1.5000\r\nNaN\r\n  -2.0000\r\n   4.0000\r\n");
}

TEST_F(LoggingRunTest, ASampleFileThatCannotBeMadeEndsTheProgramBeforeAnyReading) {
  // A directory under the name of the sample file makes its creation fail.
  std::filesystem::create_directory(kSampleFileName);
  answerReadings({"1", "2"});
  setUpRun(2, 1);
  Ending ending = endingOf([&] { runLogging(program, logging); });
  EXPECT_EQ(ending.standardError, "mevrak: cannot create " + (directory / kSampleFileName) +
                                      " (File exists); no reading could be kept, so none is taken\n");
  EXPECT_EQ(ending.status, static_cast<int>(ExitStatus::resultsNotMade));
  EXPECT_EQ(device.writtenBytes(), "");
  // The sample file is opened before the prompt is printed and before the timer is turned on, so a
  // failure there leaves both the console and the line untouched.
  EXPECT_EQ(output.bytes, "");
}

}  // namespace
}  // namespace mevrak
