#include "acquire/logging_run.h"

#include <gtest/gtest.h>

#include "acquire/sampling_step.h"
#include "platform/fake_system_calls.h"
#include "results/results_file.h"
#include "tests/kit/program_fixture.h"

namespace mevrak {
namespace {

class LoggingRunTest : public ProgramFixture {
 protected:
  void setUpRun(int sampleLimit, int intervalSeconds) {
    program.options.sampleLimit = sampleLimit;
    program.options.intervalSeconds = intervalSeconds;
    control.step([&] { armSampleTimer(timer, intervalSeconds, [this] { samplingStep(program); }); });
    control.step([&] { line.openSerialLine(1); });
    ASSERT_TRUE(line.isOpen());
  }
  /// The ticks at which each "DMM:VAL?" started on the line.
  std::vector<std::uint64_t> readingTicks() const {
    std::vector<std::uint64_t> ticks;
    std::string bytes;
    for (const auto& written : device.written) {
      if (bytes.empty()) ticks.push_back(written.tick);
      bytes += static_cast<char>(written.byte);
      if (bytes.size() >= 2 && bytes.substr(bytes.size() - 2) == "\r\n") bytes.clear();
    }
    return ticks;
  }
};

TEST_F(LoggingRunTest, ThreeReadingsOnePeriodApartThenTheLimitEndsTheRun) {
  device.bytesAt(0, "1.2\r1.25\r1.3\r");
  setUpRun(3, 1);
  runLogging(program);

  EXPECT_EQ(readingTicks(), (std::vector<std::uint64_t>{18, 36, 54}));
  EXPECT_EQ(device.writtenBytes(), "DMM:VAL?\r\nDMM:VAL?\r\nDMM:VAL?\r\n");
  EXPECT_EQ(program.stats.sampleCount, 3);
  EXPECT_EQ(program.stats.minValue, 1.2f);
  EXPECT_EQ(program.stats.maxValue, 1.3f);
  EXPECT_EQ(program.stats.sumValue, (1.2f + 1.25f) + 1.3f);
  EXPECT_EQ(fileBytes(kSampleFileName), "   1.2000\r\n   1.2500\r\n   1.3000\r\n");
  EXPECT_FALSE(timer.running);
  EXPECT_EQ(program.info.startTime, "09:30:15");
  EXPECT_EQ(program.info.startDate, "12-22-2026");
  // Redirected output: the progress items run on through zones and tabTo,
  // since moving the cursor does not move the written text.
  std::string expected = "Press any key to terminate logging ...\r\n";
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
  Program onScreen{control, timer, clock, screenConsole, line, wallClock, waiter, files};
  device.bytesAt(0, "-.5\r12345.6\r");
  onScreen.options.sampleLimit = 2;
  control.step([&] { armSampleTimer(timer, 1, [&] { samplingStep(onScreen); }); });
  control.step([&] { line.openSerialLine(1); });
  runLogging(onScreen);
  EXPECT_EQ(terminal.rowText(1).substr(0, 38), "Press any key to terminate logging ...");
  std::string progress = terminal.rowText(2);
  EXPECT_EQ(progress.substr(0, 30), " 2 " + std::string(11, ' ') + "12345.6" + std::string(9, ' '))
      << "the count in column 2, the value from column 15, the rest cleared";
  EXPECT_EQ(terminal.rowText(3), std::string(80, ' '));
  EXPECT_EQ(fileBytes(kSampleFileName), "  -0.5000\r\n%12345.5996\r\n");
}

struct KeyCase {
  std::uint64_t keyAtTick;
  std::int32_t expectedCount;
  const char* expectedSampleFile;
};

class KeyStopTest : public LoggingRunTest, public ::testing::WithParamInterface<KeyCase> {};

TEST_P(KeyStopTest, KeyStopsTheRunAfterTheReadingsTakenSoFar) {
  device.bytesAt(0, "1\r2\r3\r4\r");
  setUpRun(100, 1);
  waiter.keyAtTick = GetParam().keyAtTick;
  runLogging(program);
  EXPECT_EQ(program.stats.sampleCount, GetParam().expectedCount);
  EXPECT_EQ(fileBytes(kSampleFileName), GetParam().expectedSampleFile);
  EXPECT_TRUE(output.bytes.ends_with("\r\nLogging terminated\r\n\r\n"))
      << "an empty row, the message, another";
  if (GetParam().expectedCount == 0) {
    EXPECT_EQ(output.bytes, "Press any key to terminate logging ...\r\n\r\nLogging terminated\r\n\r\n");
  }
}

INSTANTIATE_TEST_SUITE_P(BeforeAndAfterReadings, KeyStopTest,
                         ::testing::Values(KeyCase{5, 0, ""}, KeyCase{40, 2, "   1.0000\r\n   2.0000\r\n"}));

TEST_F(LoggingRunTest, StopSignalEndsTheRunAsAKeyDoes) {
  device.bytesAt(0, "1\r2\r");
  setUpRun(100, 1);
  waiter.lastTick = 20;
  clock.onTick = [this] {
    (void)timer.advanceTo(clock.ticks);
    if (clock.ticks == 19) stopSignals.signal = 15;
  };
  runLogging(program);
  EXPECT_EQ(program.stats.sampleCount, 1);
  EXPECT_EQ(stopSignals.signal, 0) << "the run took the signal";
  EXPECT_NE(output.bytes.find("Logging terminated"), std::string::npos);
}

TEST_F(LoggingRunTest, ATimerNeverArmedTakesNoReadingAndOnlyAKeyEndsTheRun) {
  program.options.intervalSeconds = 0;
  control.step([&] { armSampleTimer(timer, 0, [this] { samplingStep(program); }); });
  EXPECT_EQ(control.lastError(), error::illegalFunctionCall);
  control.step([&] { line.openSerialLine(1); });
  waiter.keyAtTick = 2000;
  runLogging(program);
  EXPECT_EQ(program.stats.sampleCount, 0);
  EXPECT_TRUE(device.written.empty());
}

TEST_F(LoggingRunTest, ZeroOrNegativeLimitTakesExactlyOneReading) {
  for (int limit : {0, -3}) {
    SCOPED_TRACE(limit);
    program.stats = {};
    program.stopRequested = false;
    device.bytesAt(clock.ticks, "7\r");
    setUpRun(limit, 1);
    runLogging(program);
    EXPECT_EQ(program.stats.sampleCount, 1);
  }
}

TEST_F(LoggingRunTest, ReadingFailuresFollowTheirRules) {
  // An empty reply is a reading of 0; a number beyond Real64 keeps the
  // previous reading; a reply without a number is 0 too.
  device.bytesAt(0, "5\r5\r3\r\r1E999\rjunk\r");
  setUpRun(6, 1);
  runLogging(program);
  EXPECT_EQ(fileBytes(kSampleFileName),
            "   5.0000\r\n   5.0000\r\n   3.0000\r\n   0.0000\r\n   0.0000\r\n   0.0000\r\n");
  EXPECT_EQ(program.stats.minValue, 0.0f);
  EXPECT_EQ(program.stats.maxValue, 5.0f);
  EXPECT_EQ(program.stats.sampleCount, 6);
}

TEST_F(LoggingRunTest, OverflowingReplyKeepsThePreviousReading) {
  device.bytesAt(0, "2.5\r1D999\r");
  setUpRun(2, 1);
  runLogging(program);
  EXPECT_EQ(fileBytes(kSampleFileName), "   2.5000\r\n   2.5000\r\n");
  EXPECT_EQ(control.lastError(), error::overflow);
}

TEST_F(LoggingRunTest, SlowReplyGivesExactlyOneMoreReadingRightAfter) {
  // The second reply takes three periods to come: one reading follows at
  // once, not a burst, and the grid stays where it was.
  device.bytesAt(0, "1\r");
  device.bytesAt(36 + 60, "2\r");
  device.bytesAt(36 + 61, "3\r4\r");
  setUpRun(4, 1);
  runLogging(program);
  EXPECT_EQ(readingTicks(), (std::vector<std::uint64_t>{18, 36, 96, 108}));
}

TEST_F(LoggingRunTest, AReadingTheDiskRefusesIsInNoCountAndNoStatisticButCountsForTheLimit) {
  device.bytesAt(0, "1\r9\r2\r");
  setUpRun(3, 1);
  SystemCallFaults faults;
  faults.fail(Call::write, ENOSPC, 2);
  runLogging(program);
  EXPECT_EQ(fileBytes(kSampleFileName), "   1.0000\r\n   2.0000\r\n");
  EXPECT_EQ(program.stats.sampleCount, 2);
  EXPECT_EQ(program.stats.maxValue, 2.0f);
  EXPECT_EQ(program.stats.sumValue, 3.0f);
  EXPECT_EQ(program.readingsNotKept, 1);
  EXPECT_EQ(device.writtenBytes(), "DMM:VAL?\r\nDMM:VAL?\r\nDMM:VAL?\r\n");
  std::string expected = "Press any key to terminate logging ...\r\n";
  expected += " 1 " + std::string(11, ' ') + "1" + std::string(13, ' ') + " ";
  expected += "Reading not kept: No space left on device\r\n";
  expected += " 2 " + std::string(11, ' ') + "2" + std::string(13, ' ') + " ";
  expected += "\r\n";
  EXPECT_EQ(output.bytes, expected);
}

TEST_F(LoggingRunTest, ASampleFileThatCannotBeMadeEndsTheProgramBeforeAnyReading) {
  std::filesystem::create_directory(kSampleFileName);
  device.bytesAt(0, "1\r2\r");
  setUpRun(2, 1);
  std::fflush(stderr);
  testing::internal::CaptureStderr();
  int exitStatus = -1;
  try {
    runLogging(program);
  } catch (const ProgramEnd& end) {
    exitStatus = end.status;
  }
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "mevrak: cannot create " + (directory / kSampleFileName) +
                " (File exists); no reading could be kept, so none is taken\n");
  EXPECT_EQ(exitStatus, static_cast<int>(ExitStatus::resultsNotMade));
  EXPECT_EQ(device.writtenBytes(), "");
  EXPECT_EQ(output.bytes, "");
}

}  // namespace
}  // namespace mevrak
