/*
 * Drives the whole run sequence over fakes and checks the exit status, standard error, the bytes
 * written to the instrument and the calls to the display. runSequence does not return, so the
 * helper run() catches the ProgramEnd that ends it and takes the status from there. The runs here
 * all end before the instrument is set up, either refused or asked for a graph alone.
 */
#include "run/run_sequence.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "core/error_line.h"
#include "tests/kit/program_fixture.h"

namespace mevrak {
namespace {

class RunSequenceTest : public ProgramFixture {
 protected:
  /// The exit status of the whole program run with `arguments`, and what it said on standard error.
  struct Run {
    int status;
    std::string standardError;
  };
  Run run(const std::vector<std::string>& arguments, const std::vector<ReceiverOpener>& openers = {}) {
    // Flushed first, so that text written earlier does not end up in the capture.
    std::fflush(stderr);
    testing::internal::CaptureStderr();
    int status = -1;
    try {
      runSequence(program, view, arguments, openers);
    } catch (const ProgramEnd& end) {
      status = end.status;
    }
    // Also ends the capture; GoogleTest allows only one at a time, so each start needs its stop.
    return {status, testing::internal::GetCapturedStderr()};
  }
};

class RefusedIntervalTest : public RunSequenceTest, public ::testing::WithParamInterface<const char*> {};

TEST_P(RefusedIntervalTest, WithNoKeyToComeTheRunEndsAtOnceAsRefused) {
  // The console's input counts as redirected, so refuseInterval ends the run itself instead of
  // leaving it to wait for a key.
  keys.endInput();
  Run ended = run({GetParam()});
  EXPECT_EQ(ended.status, static_cast<int>(ExitStatus::refused));
  EXPECT_TRUE(ended.standardError.ends_with(" s refused (1 to 86,400 s); no reading will be taken\n"));
  EXPECT_EQ(device.writtenBytes(), "") << "the instrument is never asked";
  EXPECT_EQ(clock.ticks, 0u) << "nothing waited";
}

// 0 and -5 lie below the accepted range, and 86401 is one second above it.
INSTANTIATE_TEST_SUITE_P(Intervals, RefusedIntervalTest, ::testing::Values("-I0", "-I-5", "-I86401"));

TEST_F(RunSequenceTest, GraphOfAFileThatIsNoResultsFileDrawsNothingAndEndsWithStatusFour) {
  // The name is in capitals because the option text is upper-cased before the file is looked for.
  std::ofstream("SAMPLES.TXT") << "   0.5878\r\n";
  Run ended = run({"-O", "-FSAMPLES.TXT"});
  EXPECT_EQ(ended.status, static_cast<int>(ExitStatus::resultsNotMade));
  EXPECT_TRUE(ended.standardError.starts_with("mevrak: no graph of SAMPLES.TXT: it is no results file"))
      << ended.standardError;
  EXPECT_TRUE(display.operations.empty()) << "no window, no image";
}

TEST_F(RunSequenceTest, GraphOfAResultsFileIsShownAndAnImageNotWrittenEndsWithStatusFour) {
  // -O without -F draws the default results name.
  std::ofstream("MEVRAK.TXT") << resultsFile(2, {"   1.0000", "   2.0000"});
  keys.endInput();
  display.presentFails = true;
  Run shown = run({"-O"});
  EXPECT_EQ(shown.status, static_cast<int>(ExitStatus::resultsNotMade)) << shown.standardError;
  // A failed present is still followed by hide; the sequence asks presentFailed only after
  // showGraph has returned, then notes the status.
  EXPECT_EQ(display.operations, (std::vector<std::string>{"show", "present", "hide"}));
}

TEST_F(RunSequenceTest, ADisplayThatRefusesTheGraphEndsAtOnceAsRefused) {
  display.refusalText = "MEVRAK_DISPLAY=x11 is not window, png:FILE or none";
  // -N3 -G asks for logging first, yet the display is checked before run files are held or
  // receivers opened.
  Run refused = run({"-N3", "-G"});
  EXPECT_EQ(refused.status, static_cast<int>(ExitStatus::refused));
  EXPECT_EQ(refused.standardError, "mevrak: MEVRAK_DISPLAY=x11 is not window, png:FILE or none\n");
  EXPECT_TRUE(display.operations.empty());
  EXPECT_EQ(device.writtenBytes(), "") << "no run began";
}

/// A feature's receiver that notes what it is told.
class NotingReceiver : public ReadingReceiver {
 public:
  NotingReceiver(std::vector<std::string>& notes, std::string name) : notes_(notes), name_(std::move(name)) {}
  void readingTaken(const TakenReading&, const ReadingPlace&) override {
    notes_.push_back(name_ + " reading");
  }
  ExitStatus programEnding() override {
    notes_.push_back(name_ + " ending");
    return ExitStatus::done;
  }

 private:
  // Belongs to the test and is shared by its receivers, so one list shows the order of events
  // among them.
  std::vector<std::string>& notes_;
  std::string name_;
};

// The features are opened in the order listed, before the instrument is touched; one that refuses the run
// ends it there, and those opened before it are told of the end.
TEST_F(RunSequenceTest, ReceiversOpenInTheirOrderAndARefusalEndsTheRunBeforeTheInstrument) {
  std::vector<std::string> notes;
  std::vector<ReceiverOpener> openers = {
      [&](Program&) {
        notes.push_back("open csv");
        return std::make_unique<NotingReceiver>(notes, "csv");
      },
      [&](Program&) -> std::unique_ptr<ReadingReceiver> {
        notes.push_back("open live: not asked for");
        // Null adds no receiver, and the sequence goes on to the next opener.
        return nullptr;
      },
      [&](Program& refused) -> std::unique_ptr<ReadingReceiver> {
        notes.push_back("open broker: refused");
        writeErrorLine("MEVRAK_MQTT=x: no run starts");
        refused.control.noteExitStatus(ExitStatus::refused);
        // Does not return, so this opener needs no return value and the one after it is not
        // called.
        refused.control.endProgram();
      },
      [&](Program&) -> std::unique_ptr<ReadingReceiver> {
        ADD_FAILURE() << "no feature is opened after a refusal";
        return nullptr;
      },
  };
  Run refused = run({"-N3"}, openers);
  EXPECT_EQ(refused.status, static_cast<int>(ExitStatus::refused));
  EXPECT_EQ(refused.standardError, "mevrak: MEVRAK_MQTT=x: no run starts\n");
  EXPECT_EQ(notes, (std::vector<std::string>{"open csv", "open live: not asked for", "open broker: refused",
                                             "csv ending"}));
  // Only csv is held: live gave null, and broker ended the run before a receiver could be stored.
  EXPECT_EQ(program.receivers.size(), 1u);
  EXPECT_EQ(device.writtenBytes(), "") << "no run began";
}

}  // namespace
}  // namespace mevrak
