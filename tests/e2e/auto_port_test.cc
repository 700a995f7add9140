// MEVRAK_COM1=auto from the outside: the built mevrak searches the devices the test lists for it, simulated
// instruments on pseudo-terminals among them.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/exit_status.h"
#include "tests/e2e/harness.h"

namespace mevrak::e2e {
namespace {

class AutoPortTest : public ::testing::Test {
 protected:
  // Builds a run whose port variable is set to auto and whose search is confined to the given
  // devices, joined by colons in the order given. The variable is a parameter so that the second
  // port can be searched for too.
  RunRequest searching(const std::vector<std::string>& devices,
                       std::vector<std::string> arguments = {"-N3", "-I1"},
                       const std::string& variable = "MEVRAK_COM1") {
    std::string list;
    for (const std::string& device : devices) list += (list.empty() ? "" : ":") + device;
    RunRequest request;
    request.arguments = std::move(arguments);
    request.workingDirectory = dir.path();
    request.input = InputKind::devNull;
    request.environment = {variable + "=auto", "MEVRAK_FIND_DEVICES=" + list};
    return request;
  }
  /// The reading lines of the results file.
  std::vector<std::string> readings() {
    std::vector<std::string> lines = linesOf(readFileBytes(dir.file("MEVRAK.TXT")).value_or(""));
    // The first eight lines come before the readings. A file with fewer gives no readings, which
    // also keeps begin() + 8 from running past the end.
    return lines.size() < 8 ? std::vector<std::string>{}
                            : std::vector<std::string>(lines.begin() + 8, lines.end());
  }

  TempDir dir;
};

TEST_F(AutoPortTest, TheOneInstrumentAnsweringIsNamedAndLogged) {
  // Answers the identity query, but with an identity the search must pass over; it is listed ahead
  // of the right one so that the search has to go on after a wrong answer.
  SimInstrument other(dir, {"--no-pace", "--stay", "--id", "FLUKE,45,0"}, "other");
  SimInstrument sim(dir, {"--no-pace", "--stay", "--source", "ramp:1:1"});
  std::string missing = dir.file("no-such-device");
  struct Case {
    const char* variable;
    std::vector<std::string> arguments;
  };
  // The second case asks for port 2 with -C2 and sets that port's variable, so the search is shown
  // to work for either port.
  const Case cases[] = {{"MEVRAK_COM1", {"-N3", "-I1"}}, {"MEVRAK_COM2", {"-C2", "-N3", "-I1"}}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.variable);
    RunResult result =
        runProgram(searching({missing, other.linkPath(), sim.linkPath()}, c.arguments, c.variable));
    EXPECT_TRUE(result.end.exitedWith(0)) << result.end << result.standardError;
    // The whole text is compared: once one instrument is found, neither the missing device nor the
    // other instrument is mentioned.
    EXPECT_EQ(result.standardError,
              "mevrak: found TEKTRONIX,THS 720P,0,CF:91.1CT FV:v1.00 DMM:v1.05 on " + sim.linkPath() + "\n");
    // Both runs write to the same directory, so three lines after the second run also show that
    // its readings were not added to those of the first.
    EXPECT_EQ(readings().size(), 3u);
  }
}

TEST_F(AutoPortTest, AReplugReopensTheNameTheInstrumentWasFoundUnder) {
  // The search's identity query is reply 1; the run's identity, settings and two readings follow; then the
  // device is away for a second.
  SimInstrument sim(dir, {"--no-pace", "--stay", "--source", "ramp:1:1", "--replug-after", "5:1000"});
  RunResult result = runProgram(searching({sim.linkPath()}, {"-N6", "-I1"}));
  EXPECT_TRUE(result.end.exitedWith(0)) << result.end << result.standardError;
  std::vector<std::string> lines = readings();
  // Every reading asked for has its line, whether or not the instrument was there to answer it.
  ASSERT_EQ(lines.size(), 6u);
  // The ramp starts at 1, and the identity and settings replies that come before the first reading
  // take no step of it.
  EXPECT_EQ(lines.front(), "   1.0000");
  // Only the last line is checked, which leaves open how many readings the second away costs.
  EXPECT_NE(lines.back(), "NaN") << "the run logs on after the device came back";
}

TEST_F(AutoPortTest, NoneOrTwoEndTheRunAsAMissingInstrumentDoesSayingWhatWasTriedOrFound) {
  SimInstrument first(dir, {"--no-pace", "--stay", "--id", "TEKTRONIX,THS 720P,1"}, "first");
  // A different model from the first, yet it counts as a THS 7xx too, so the two together leave
  // the choice open.
  SimInstrument second(dir, {"--no-pace", "--stay", "--id", "TEKTRONIX,THS 730A,2"}, "second");
  SimInstrument other(dir, {"--no-pace", "--stay", "--id", "FLUKE,45,0"}, "other");
  std::string missing = dir.file("no-such-device");
  struct Case {
    std::vector<std::string> devices;
    std::string standardError;
  };
  // The cases are no match among devices that were tried, two matches, and an empty list. With no
  // match, each device tried is listed with its reason; with two, only the matches are named, in
  // the order searched, and the other instrument between them goes unmentioned. All three close
  // with the same line about port 1.
  const Case cases[] = {
      {{missing, other.linkPath()},
       "mevrak: MEVRAK_COM1=auto: " + missing + ": not opened (No such file or directory)\n" +
           "mevrak: MEVRAK_COM1=auto: " + other.linkPath() + ": answers, but not as a THS 7xx: FLUKE,45,0\n" +
           "mevrak: MEVRAK_COM1=auto: no THS 7xx found\n" +
           "mevrak: no THS 7xx found on port 1, MEVRAK_COM1=auto\n"},
      {{first.linkPath(), other.linkPath(), second.linkPath()},
       "mevrak: MEVRAK_COM1=auto: found TEKTRONIX,THS 720P,1 on " + first.linkPath() + "\n" +
           "mevrak: MEVRAK_COM1=auto: found TEKTRONIX,THS 730A,2 on " + second.linkPath() + "\n" +
           "mevrak: MEVRAK_COM1=auto: 2 THS 7xx found; name the one to log in MEVRAK_COM1\n" +
           "mevrak: no THS 7xx found on port 1, MEVRAK_COM1=auto\n"},
      {{},
       "mevrak: MEVRAK_COM1=auto: no serial devices to ask\nmevrak: MEVRAK_COM1=auto: no THS 7xx found\n"
       "mevrak: no THS 7xx found on port 1, MEVRAK_COM1=auto\n"},
  };
  for (const Case& c : cases) {
    // The lists hold two, three and no devices, so the size alone tells which case failed.
    SCOPED_TRACE(c.devices.size());
    RunResult result = runProgram(searching(c.devices));
    // Finding two instruments ends with the same exit status as finding none: the program does not
    // pick one by itself.
    EXPECT_TRUE(result.end.exitedWith(status(ExitStatus::instrumentNotFound))) << result.end;
    EXPECT_EQ(result.standardError, c.standardError);
    EXPECT_EQ(result.standardOutput, "No TEKTRONIX THS 7xx found, quitting program..\r\n");
    // The cases share one directory, so a results file left by one would fail those after it as
    // well.
    EXPECT_FALSE(pathExists(dir.file("MEVRAK.TXT")));
  }
}

}  // namespace
}  // namespace mevrak::e2e
