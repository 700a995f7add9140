#include "run/run_sequence.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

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
  Run run(const std::vector<std::string>& arguments) {
    std::fflush(stderr);
    testing::internal::CaptureStderr();
    int status = -1;
    try {
      runSequence(program, view, arguments);
    } catch (const ProgramEnd& end) {
      status = end.status;
    }
    return {status, testing::internal::GetCapturedStderr()};
  }
};

class RefusedIntervalTest : public RunSequenceTest, public ::testing::WithParamInterface<const char*> {};

TEST_P(RefusedIntervalTest, WithNoKeyToComeTheRunEndsAtOnceAsRefused) {
  keys.endInput();
  Run ended = run({GetParam()});
  EXPECT_EQ(ended.status, static_cast<int>(ExitStatus::refused));
  EXPECT_TRUE(ended.standardError.ends_with(" s refused (1 to 86,400 s); no reading will be taken\n"));
  EXPECT_EQ(device.writtenBytes(), "") << "the instrument is never asked";
  EXPECT_EQ(clock.ticks, 0u) << "nothing waited";
}

INSTANTIATE_TEST_SUITE_P(Intervals, RefusedIntervalTest, ::testing::Values("-I0", "-I-5", "-I86401"));

TEST_F(RunSequenceTest, GraphOfAFileThatIsNoResultsFileDrawsNothingAndEndsWithStatusFour) {
  std::ofstream("SAMPLES.TXT") << "   0.5878\r\n";
  Run ended = run({"-O", "-FSAMPLES.TXT"});
  EXPECT_EQ(ended.status, static_cast<int>(ExitStatus::resultsNotMade));
  EXPECT_TRUE(ended.standardError.starts_with("mevrak: no graph of SAMPLES.TXT: it is no results file"))
      << ended.standardError;
  EXPECT_TRUE(display.operations.empty()) << "no window, no image";
}

TEST_F(RunSequenceTest, GraphOfAResultsFileIsShownAndAnImageNotWrittenEndsWithStatusFour) {
  std::ofstream("MEVRAK.TXT") << resultsFile(2, {"   1.0000", "   2.0000"});
  keys.endInput();
  display.presentFails = true;
  Run shown = run({"-O"});
  EXPECT_EQ(shown.status, static_cast<int>(ExitStatus::resultsNotMade)) << shown.standardError;
  EXPECT_EQ(display.operations, (std::vector<std::string>{"show", "present", "hide"}));
}

TEST_F(RunSequenceTest, ADisplayThatRefusesTheGraphEndsAtOnceAsRefused) {
  display.refusalText = "MEVRAK_DISPLAY=x11 is not window, png:FILE or none";
  Run refused = run({"-N3", "-G"});
  EXPECT_EQ(refused.status, static_cast<int>(ExitStatus::refused));
  EXPECT_EQ(refused.standardError, "mevrak: MEVRAK_DISPLAY=x11 is not window, png:FILE or none\n");
  EXPECT_TRUE(display.operations.empty());
  EXPECT_EQ(device.writtenBytes(), "") << "no run began";
}

}  // namespace
}  // namespace mevrak
