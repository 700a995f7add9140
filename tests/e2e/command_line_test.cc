// The command line's additions from the outside: --help, --version and the words no option rule reads, with
// the built mevrak against the simulated instrument.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/e2e/harness.h"

namespace mevrak::e2e {
namespace {

class CommandLineTest : public ::testing::Test {
 protected:
  // Names the simulator's device as port 1 outright, so no search comes before the run.
  RunRequest withSim(const SimInstrument& sim, std::vector<std::string> arguments) {
    RunRequest request;
    request.arguments = std::move(arguments);
    request.workingDirectory = dir.path();
    request.input = InputKind::devNull;
    request.environment = {"MEVRAK_COM1=" + sim.linkPath()};
    return request;
  }

  TempDir dir;
};

TEST_F(CommandLineTest, VersionSaysTheBuildAndTouchesNoPortNorFile) {
  // Put there first so that a run that emptied, replaced or removed the results file would show in
  // the comparison below.
  writeFileBytes(dir.file("MEVRAK.TXT"), "earlier results");
  // --version needs no instrument; the simulator is there to record any byte the program might
  // send it.
  SimInstrument sim(dir, {"--no-pace"});
  RunResult result = runProgram(withSim(sim, {"--version"}));
  EXPECT_TRUE(result.end.exitedWith(0)) << result.end;
  std::vector<std::string> lines = linesOf(result.standardOutput);
  ASSERT_EQ(lines.size(), 2u) << result.standardOutput;
  EXPECT_EQ(lines[0], "mevrak 0.96");
  // Looked for as fragments, since the library versions after these names depend on the build.
  for (const char* fact :
       {"built with ", "timing: a tick every 54.9254 ms", "zlib ", "SDL ", "libmosquitto "})
    EXPECT_NE(lines[1].find(fact), std::string::npos) << fact;
  EXPECT_EQ(result.standardError, "");
  EXPECT_EQ(readFileBytes(dir.file("MEVRAK.TXT")), "earlier results");
  EXPECT_FALSE(pathExists(dir.file("dmm1.tmp")));
  EXPECT_EQ(sim.receivedBytes(), "");
}

TEST_F(CommandLineTest, HelpIsTheUsageTextOfTheQuestionMark) {
  SimInstrument sim(dir, {"--no-pace"});
  RunResult help = runProgram(withSim(sim, {"--help"}));
  RunResult question = runProgram(withSim(sim, {"-?"}));
  EXPECT_TRUE(help.end.exitedWith(0)) << help.end;
  EXPECT_EQ(help.standardOutput, question.standardOutput);
  EXPECT_TRUE(help.standardOutput.starts_with("mevrak v0.96\r\nusage: mevrak [options]\r\n"));
  // Both runs used this simulator, so the check covers --help and -? alike.
  EXPECT_EQ(sim.receivedBytes(), "");
}

TEST_F(CommandLineTest, IgnoredWordsAreNamedOnceAndTheRunGoesOnAsTheRulesSay) {
  SimInstrument sim(dir, {"--no-pace"});
  // -N takes its value from the next word, 2, so that word is not reported as unknown. The second
  // -X adds no message, and -N9 comes too late to change the count. The messages follow the order
  // of the words.
  RunResult result = runProgram(withSim(sim, {"--samples=3", "-X", "-N", "2", "-I1", "-X", "-N9"}));
  EXPECT_TRUE(result.end.exitedWith(0)) << result.end << result.standardError;
  EXPECT_EQ(result.standardError,
            "mevrak: --samples=3 is not an option; mevrak -? lists them\n"
            "mevrak: -X is not an option; mevrak -? lists them\n"
            "mevrak: -N9 is not read; the first -N decides\n");
  std::vector<std::string> lines = linesOf(readFileBytes(dir.file("MEVRAK.TXT")).value_or(""));
  // Stops the test here if the file is short, before lines[2] is read.
  ASSERT_GE(lines.size(), 3u);
  EXPECT_EQ(lines[2], "2,1") << "the first -N decides: 2 readings, 1 s apart";
}

}  // namespace
}  // namespace mevrak::e2e
