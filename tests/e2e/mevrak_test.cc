// The built mevrak against the simulated instrument, from the outside.

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <cstring>
#include <filesystem>
#include <optional>
#include <regex>
#include <string>
#include <vector>

#include "core/exit_status.h"
#include "tests/e2e/harness.h"

namespace mevrak::e2e {
namespace {

using namespace std::chrono_literals;

// Starts the built program as a process and judges it by its exit status, its two output streams,
// the files it leaves and the bytes the simulated instrument received. inDirectory() and withSim()
// build the request; runProgram() takes it to its end, while ProgramRun lets a test wait for
// output and then send a key or a signal. Most checks read the results file by line: eight heading
// lines, with count and interval at index 2, lowest, mean and highest at 3 and the settings at 4,
// then one line for each reading from index 8. So three readings make 11 lines.
const std::string kUsage =
    "mevrak v0.96\r\n"
    "usage: mevrak [options]\r\n"
    "  options:\r\n"
    "    -? -H        help\r\n"
    "    -Cx          commport                 default 1\r\n"
    "    -Nx          number of samples        default 100\r\n"
    "    -Ix          sample interval          default 10\r\n"
    "    -Fname       file name for results    default mevrak.txt\r\n"
    "    -V           verbose\r\n"
    "    -G           graph after logging\r\n"
    "    -O           graph only, no logging\r\n";

// Sets no device for the port, so a test that needs an instrument goes through withSim() or fills
// in the environment itself.
RunRequest inDirectory(const TempDir& dir, std::vector<std::string> arguments) {
  RunRequest request;
  request.arguments = std::move(arguments);
  request.workingDirectory = dir.path();
  return request;
}

// The environment is assigned, not extended, so further settings have to be pushed onto the
// returned request.
RunRequest withSim(const TempDir& dir, const SimInstrument& sim, std::vector<std::string> arguments) {
  RunRequest request = inDirectory(dir, std::move(arguments));
  request.environment = {"MEVRAK_COM1=" + sim.linkPath()};
  return request;
}

/// Not ended, not even a zombie waiting to be reaped.
bool stillRunning(pid_t pid) {
  // A process that is gone and reaped has no stat file; the empty text then holds no parenthesis
  // and the answer is false.
  std::string stat = readFileBytes("/proc/" + std::to_string(pid) + "/stat").value_or("");
  // The command name stands in parentheses and may itself hold spaces or a parenthesis, so the
  // search runs from the end. In "12 (mevrak) S 1" it finds index 10, and the state letter S is at
  // index 12.
  auto close = stat.rfind(')');
  return close != std::string::npos && close + 2 < stat.size() && stat[close + 2] != 'Z';
}

TEST(UsageTest, PrintsTheElevenLinesAndTouchesNoFile) {
  // The third argument has -h in lower case in the middle of a file name and still brings the
  // usage text. -N5 stands before it and starts no run.
  for (const char* option : {"-?", "-H", "-fa-h.txt"}) {
    SCOPED_TRACE(option);
    TempDir dir;
    writeFileBytes(dir.file("MEVRAK.TXT"), "earlier results");
    RunResult result = runProgram(inDirectory(dir, {"-N5", option}));
    EXPECT_TRUE(result.end.exitedWith(0)) << result.end;
    EXPECT_EQ(result.standardOutput, kUsage);
    EXPECT_EQ(readFileBytes(dir.file("MEVRAK.TXT")), "earlier results");
  }
}

TEST(FatalReportTest, ValueThatDoesNotFitEndsAtOnceWithTheReport) {
  struct Case {
    const char* option;
    const char* message;
  };
  for (Case c : {Case{"-N9E9", "Overflow"}, Case{"-I1E10", "Overflow"}, Case{"-C%", "Type mismatch"}}) {
    SCOPED_TRACE(c.option);
    TempDir dir;
    writeFileBytes(dir.file("MEVRAK.TXT"), "earlier results");
    RunResult result = runProgram(inDirectory(dir, {c.option}));
    EXPECT_TRUE(result.end.exitedWith(status(ExitStatus::fatalError))) << result.end;
    // Only the address may vary. regex_match has to cover the whole output, so a single byte
    // before or after the report fails the test.
    std::regex report(std::string("\r\n") + c.message +
                      " in line 0 of module MEVRAK   at address [0-9A-F]{4}:[0-9A-F]{4}\r\n");
    EXPECT_TRUE(std::regex_match(result.standardOutput, report)) << result.standardOutput;
    EXPECT_EQ(readFileBytes(dir.file("MEVRAK.TXT")), "earlier results");
  }
}

TEST(FatalReportTest, OnATerminalWaitsForOneKeyAndRestoresTheTerminal) {
  TempDir dir;
  RunRequest request = inDirectory(dir, {"-N9E9"});
  request.input = InputKind::terminal;
  request.output = OutputKind::terminal;
  ProgramRun run(request);
  ASSERT_TRUE(run.waitForOutput("Hit any key to return to system"));
  // Gives a program that does not wait for the key time to end, so that the check on the process
  // below means something.
  std::this_thread::sleep_for(400ms);
  EXPECT_NE(run.output().find("Overflow in line 0 of module MEVRAK   at address "), std::string::npos);
  EXPECT_TRUE(stillRunning(run.pid())) << "waits for the key";
  run.sendKeys("x");
  RunResult result = run.finish();
  EXPECT_TRUE(result.end.exitedWith(status(ExitStatus::fatalError))) << result.end;
  expectRestored(result);
}

// The tests share only these helpers: gtest builds a new fixture for each test, and with it a new
// folder. Tests that loop over cases with files of their own make another TempDir inside the loop.
class LoggingTest : public ::testing::Test {
 protected:
  TempDir dir;
  // The text for a missing file splits into too few lines, so the size assertion stops a test
  // before it indexes into them.
  std::string results() { return readFileBytes(dir.file("MEVRAK.TXT")).value_or("<no results file>"); }
  // dmm1.tmp takes the readings while the run goes on; both files have to be gone once the results
  // file is made.
  bool temporaryFilesGone() { return !pathExists(dir.file("dmm1.tmp")) && !pathExists(dir.file("dmm2.tmp")); }
};

TEST_F(LoggingTest, VerboseDialogueSendsExactlyTheThreeCommandsInOrder) {
  SimInstrument sim(dir,
                    {"--id", "TEKTRONIX,THS 720P,0,CF:91.1CT FV:v1.00", "--settings", ":DMM:FUNCTION DCV"});
  ASSERT_TRUE(sim.started());
  RunRequest request = withSim(dir, sim, {"-V"});
  request.input = InputKind::bytes;
  request.inputBytes = "q";  // the first key poll ends the run before any reading
  RunResult result = runProgram(request);
  EXPECT_TRUE(result.end.exitedWith(0)) << result.end;
  sim.waitForEnd();  // it ends when the line is closed, having logged all it got
  // The whole conversation is compared, so a query for a reading, or a command sent twice, would
  // show here.
  EXPECT_EQ(sim.receivedBytes(), "*IDN?\r\n:VERBOSE 0;:HEADER 1;:DMM?\r\n:HEADER 0\r\n");
  std::vector<std::string> lines = linesOf(result.standardOutput);
  ASSERT_GE(lines.size(), 3u);
  EXPECT_EQ(lines[0], "Establishing communication using commport 1 ...");
  EXPECT_EQ(lines[1], "Instrument identified as TEKTRONIX,THS 720P,0,CF:91.1CT FV:v1.00");
  EXPECT_EQ(lines[2], "THS DMM settings : :DMM:FUNCTION DCV");
}

TEST_F(LoggingTest, IdentityWithoutTheMarkerQuits) {
  // The first identity has the marker in lower case, the second lacks the space after THS. The
  // match therefore minds case and needs "THS " as it stands.
  for (const char* identity : {"TEKTRONIX,ths 720", "TEKTRONIX,THS720"}) {
    SCOPED_TRACE(identity);
    SimInstrument sim(dir, {"--id", identity});
    RunResult result = runProgram(withSim(dir, sim, {}));
    EXPECT_TRUE(result.end.exitedWith(status(ExitStatus::instrumentNotFound))) << result.end;
    EXPECT_EQ(result.standardOutput, "No TEKTRONIX THS 7xx found, quitting program..\r\n");
    sim.waitForEnd();
    // An instrument that is turned down is asked nothing more: no settings query and no header
    // command follow.
    EXPECT_EQ(sim.receivedBytes(), "*IDN?\r\n");
  }
}

TEST_F(LoggingTest, NotFoundSaysWhichPortAndWhichDeviceWereTried) {
  SimInstrument other(dir, {"--id", "FLUKE,87"}, "other");
  ASSERT_TRUE(other.started());
  std::string missing = dir.file("no-such-device");
  struct Case {
    std::vector<std::string> arguments;
    std::vector<std::string> environment;
    std::string output;
    std::string errors;
  };
  // Standard output keeps its fixed wording whatever the cause, and the cause goes to standard
  // error. In the second case the 2 is an argument of its own, so -C has no digits behind it and
  // reads as port 0.
  const Case cases[] = {
      {{"-C3", "-V"},
       {},
       "Establishing communication using commport 3 ...\r\nInstrument identified as \r\nNo TEKTRONIX THS 7xx "
       "found, quitting "
       "program..\r\n",
       "mevrak: there is no port 3: -C takes 1 or 2, directly after the C\n"},
      // The 2 no rule reads is named too.
      {{"-C", "2"},
       {},
       "",
       "mevrak: 2 is not an option; mevrak -? lists them\n"
       "mevrak: there is no port 0: -C takes 1 or 2, directly after the C\n"},
      {{},
       {"MEVRAK_COM1=" + missing},
       "",
       "mevrak: " + missing + ": No such file or directory\nmevrak: no THS 7xx found on port 1, " + missing +
           " (MEVRAK_COM1)\n"},
      {{"-V"},
       {"MEVRAK_COM1=" + missing},
       "Establishing communication using commport 1 ...\r\nInstrument identified as \r\nNo TEKTRONIX THS "
       "7xx found, quitting program..\r\n",
       "mevrak: " + missing + ": No such file or directory\nmevrak: no THS 7xx found on port 1, " + missing +
           " (MEVRAK_COM1)\n"},
      {{"-V"},
       {"MEVRAK_COM1="},
       "Establishing communication using commport 1 ...\r\nInstrument identified as \r\nNo TEKTRONIX THS 7xx "
       "found, quitting "
       "program..\r\n",
       "mevrak: MEVRAK_COM1 is empty: port 1 names no device\n"
       "mevrak: no THS 7xx found on port 1, no device (MEVRAK_COM1 is empty)\n"},
      {{"-V"},
       {"MEVRAK_COM1=" + other.linkPath()},
       "Establishing communication using commport 1 ...\r\nInstrument identified as FLUKE,87\r\n"
       "No TEKTRONIX THS 7xx found, quitting program..\r\n",
       "mevrak: no THS 7xx found on port 1, " + other.linkPath() + " (MEVRAK_COM1)\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.errors);
    RunRequest request = inDirectory(dir, c.arguments);
    request.environment = c.environment;
    RunResult result = runProgram(request);
    EXPECT_TRUE(result.end.exitedWith(status(ExitStatus::instrumentNotFound))) << result.end;
    // An empty output field stands for the one line that a run without -V prints; the -V cases
    // spell out their full text.
    EXPECT_EQ(result.standardOutput,
              c.output.empty() ? "No TEKTRONIX THS 7xx found, quitting program..\r\n" : c.output);
    EXPECT_EQ(result.standardError, c.errors);
  }
}

TEST_F(LoggingTest, ValuesTheOptionRulesChangeAreSaidOnceAndKeepTheirRules) {
  SimInstrument sim(dir, {"--no-pace", "--source", "constant:2"});
  // Three values that get changed: -Nabc gives limit 0, which still takes one reading; -I1.5
  // becomes 2 s; and the 16-character file name is cut to its first 12, RESULTS12345, which loses
  // the extension.
  RunResult result = runProgram(withSim(dir, sim, {"-Nabc", "-I1.5", "-FRESULTS12345.DAT"}));
  EXPECT_TRUE(result.end.exitedWith(0)) << result.end;
  EXPECT_EQ(result.standardError,
            "mevrak: results file name cut to 12 characters: RESULTS12345\n"
            "mevrak: -N holds no number: the limit is 0, and 1 reading is taken\n"
            "mevrak: -I1.5 rounded to whole seconds: logs at 2 s\n");
  std::vector<std::string> lines = linesOf(readFileBytes(dir.file("RESULTS12345")).value_or(""));
  ASSERT_EQ(lines.size(), 9u);
  // One reading at an interval of 2 s: the heading shows the values the run used, not those typed.
  EXPECT_EQ(lines[2], "1,2");
}

TEST_F(LoggingTest, AnEarlierResultsFileStaysWhenNoNewOneIsMade) {
  struct Case {
    const char* name;
    std::vector<std::string> arguments;
    std::vector<std::string> simOptions;  ///< none: no instrument at all
  };
  for (const Case& c : {Case{"no such port", {"-C3"}, {}}, Case{"no device", {}, {}},
                        Case{"no THS 7xx", {}, {"--id", "TEKTRONIX,TDS 210"}}}) {
    SCOPED_TRACE(c.name);
    TempDir runDir;
    writeFileBytes(runDir.file("MEVRAK.TXT"), "earlier results");
    // Declared after runDir, so it is destroyed first and the simulator ends while its folder
    // still exists. It stays empty for the cases without an instrument.
    std::optional<SimInstrument> sim;
    if (!c.simOptions.empty()) sim.emplace(runDir, c.simOptions);
    RunRequest request = inDirectory(runDir, c.arguments);
    // Without a simulator the port names a path that does not exist, so opening the device fails.
    request.environment = {"MEVRAK_COM1=" + (sim ? sim->linkPath() : runDir.file("no-such-device"))};
    RunResult result = runProgram(request);
    EXPECT_TRUE(result.end.exitedWith(status(ExitStatus::instrumentNotFound))) << result.end;
    EXPECT_EQ(readFileBytes(runDir.file("MEVRAK.TXT")), "earlier results");
  }
}

TEST_F(LoggingTest, SilentInstrumentFailsTheReadAfterFiveSecondsInsteadOfHanging) {
  // With 0 replies allowed even the identity query stays unanswered, and the one read that fails
  // is the first.
  SimInstrument sim(dir, {"--silent-after", "0"});
  auto started = std::chrono::steady_clock::now();
  RunResult result = runProgram(withSim(dir, sim, {}));
  auto took = std::chrono::steady_clock::now() - started;
  EXPECT_EQ(result.standardOutput, "No TEKTRONIX THS 7xx found, quitting program..\r\n");
  // The lower bound sits just under five seconds to allow for clock granularity; the upper one
  // leaves room for starting the program and for a slow machine.
  EXPECT_GE(took, 4900ms);
  EXPECT_LT(took, 9000ms);
}

TEST_F(LoggingTest, EachHeaderReplyIsTheLineThatAnswersItsOwnQuery) {
  // A CR LF instrument leaves a line feed behind the identity; another sends a line nobody asked for right
  // behind it. Neither is the settings.
  writeFileBytes(dir.file("replies"), "1.5\n");
  // The unasked line comes behind reply 1, the identity, where the settings are read next. It
  // looks like a reading, so taking it for one would show as 7.5 in the last line, and taking it
  // for the settings would show at index 4.
  const std::vector<std::vector<std::string>> faults = {{"--crlf"}, {"--unasked-after", "1:7.5E+00"}};
  for (const std::vector<std::string>& fault : faults) {
    SCOPED_TRACE(fault[0]);
    std::vector<std::string> options = {"--settings", ":DMM:FUNCTION DCV", "--replies-file",
                                        dir.file("replies")};
    options.insert(options.end(), fault.begin(), fault.end());
    SimInstrument sim(dir, options);
    RunResult result = runProgram(withSim(dir, sim, {"-N1", "-I1"}));
    EXPECT_TRUE(result.end.exitedWith(0)) << result.end;
    std::vector<std::string> lines = linesOf(results());
    ASSERT_EQ(lines.size(), 9u);
    EXPECT_EQ(lines[4], "\":DMM:FUNCTION DCV\"");
    EXPECT_EQ(lines[8], "   1.5000") << "the line feed before the reply is no part of the number";
  }
}

TEST_F(LoggingTest, ADoubleQuoteFromTheInstrumentIsWrittenAsAnApostropheAndSaid) {
  SimInstrument sim(dir, {"--no-pace", "--id", "TEKTRONIX,THS 720P,\"X\"", "--source", "constant:2"});
  RunResult result = runProgram(withSim(dir, sim, {"-N1", "-I1"}));
  EXPECT_TRUE(result.end.exitedWith(0)) << result.end;
  std::vector<std::string> lines = linesOf(results());
  ASSERT_EQ(lines.size(), 9u);
  // The results file puts its text fields in double quotes, so one inside the identity would end
  // the field early. Both quotes around X turn into apostrophes, and the message comes once for
  // the two.
  EXPECT_EQ(lines[0], "\"0.96\",\"TEKTRONIX,THS 720P,'X'\"");
  EXPECT_EQ(result.standardError,
            "mevrak: a double quote in the instrument's identity is written as an apostrophe in the results "
            "file\n");
}

TEST_F(LoggingTest, ALimitIsNeverPassedHoweverLateTheLastReply) {
  // The third reading's reply (the fifth reply) comes 1.5 s late.
  SimInstrument sim(dir, {"--no-pace", "--source", "ramp:1:1", "--late-reply", "5:1500"});
  RunResult result = runProgram(withSim(dir, sim, {"-N3", "-I1"}));
  EXPECT_TRUE(result.end.exitedWith(0)) << result.end;
  std::vector<std::string> lines = linesOf(results());
  ASSERT_EQ(lines.size(), 11u);
  EXPECT_EQ(lines[2], "3,1");
}

TEST_F(LoggingTest, OverloadIsAFailedReadingOutOfTheStatistics) {
  writeFileBytes(dir.file("replies"), "1.0\n+9.9E+37\n2.0\n");
  SimInstrument sim(dir, {"--no-pace", "--replies-file", dir.file("replies")});
  RunResult result = runProgram(withSim(dir, sim, {"-N3", "-I1"}));
  EXPECT_TRUE(result.end.exitedWith(0)) << result.end;
  std::vector<std::string> lines = linesOf(results());
  ASSERT_EQ(lines.size(), 11u);
  // Lowest, mean and highest come from 1.0 and 2.0 alone: the mean is 3 / 2 = 1.5. The overload
  // would otherwise become the highest value and swamp the mean.
  EXPECT_EQ(lines[3], "   1.0000,   1.5000,   2.0000");
  // The overloaded reading still takes its line, as NaN, so the position of a line keeps telling
  // when its reading was taken.
  EXPECT_EQ(std::vector<std::string>(lines.begin() + 8, lines.end()),
            (std::vector<std::string>{"   1.0000", "NaN", "   2.0000"}));
  EXPECT_NE(result.standardOutput.find("overload"), std::string::npos) << result.standardOutput;
}

TEST_F(LoggingTest, ThreeReadingsMakeTheResultsFileAndTheConsoleBytes) {
  writeFileBytes(dir.file("replies"), "1.2\n1.25\n1.3\n");
  SimInstrument sim(dir, {"--id", "TEKTRONIX,THS 720P", "--settings", ":DMM:FUNCTION DCV", "--replies-file",
                          dir.file("replies")});
  auto started = std::chrono::steady_clock::now();
  RunResult result = runProgram(withSim(dir, sim, {"-N3", "-I1"}));
  auto took = std::chrono::steady_clock::now() - started;
  EXPECT_TRUE(result.end.exitedWith(0)) << result.end;
  std::vector<std::string> lines = linesOf(results());
  ASSERT_EQ(lines.size(), 11u);
  EXPECT_EQ(lines[0], "\"0.96\",\"TEKTRONIX,THS 720P\"");
  // Two pairs of date and time stand on this line. Their values depend on the clock, so only the
  // form is checked.
  EXPECT_TRUE(std::regex_match(lines[1], std::regex("\"\\d\\d-\\d\\d-\\d{4}\",\"\\d\\d:\\d\\d:\\d\\d\","
                                                    "\"\\d\\d-\\d\\d-\\d{4}\",\"\\d\\d:\\d\\d:\\d\\d\"")))
      << lines[1];
  EXPECT_EQ(lines[2], "3,1");
  EXPECT_EQ(lines[3], "   1.2000,   1.2500,   1.3000");
  EXPECT_EQ(lines[4], "\":DMM:FUNCTION DCV\"");
  EXPECT_EQ(std::vector<std::string>(lines.begin() + 5, lines.end()),
            (std::vector<std::string>{"Reserved1", "Reserved2", "Reserved3", "   1.2000", "   1.2500",
                                      "   1.3000"}));
  EXPECT_TRUE(temporaryFilesGone());
  // The console shows the short number text, 1.2, where the file has 1.2000. A value and the
  // blanks behind it fill 14 characters: 3 + 11 for 1.2 and 4 + 10 for 1.25. The 29 blanks after a
  // line break bring the next count back under its column.
  std::string expected = "Press any key to terminate logging ...\r\n";
  expected += " 1 " + std::string(11, ' ') + "1.2" + std::string(11, ' ') + " ";
  expected += " 2 " + std::string(10, ' ') + "1.25" + std::string(10, ' ') + "\r\n" + std::string(29, ' ');
  expected += " 3 " + std::string(10, ' ') + "1.3" + std::string(11, ' ') + "\r\n" + std::string(29, ' ');
  expected += "\r\n";
  EXPECT_EQ(result.standardOutput, expected);
  // Three periods of 18 ticks: 2.97 s, and the dialogue before them.
  EXPECT_GE(took, 2900ms);
  EXPECT_LT(took, 6000ms);
}

TEST_F(LoggingTest, ReadingsTakeTheirRealThirtyTwoFormsAndTheNumberTextBeyondThePicture) {
  // The values are chosen around the limits of the nine-character form with four decimals. -1234.5
  // would need ten characters as -1234.5000, and so would 12345.6, so both are written as plain
  // number text.
  writeFileBytes(dir.file("replies"),
                 "1234.5678\n-0.5\n12345.6\n-1234.5\n+1.25E+00\n1.0000E+04\n1.0000E-06\n");
  SimInstrument sim(dir, {"--no-pace", "--replies-file", dir.file("replies")});
  runProgram(withSim(dir, sim, {"-N7", "-I1"}));
  std::vector<std::string> lines = linesOf(results());
  ASSERT_EQ(lines.size(), 15u);
  // 10 kOhm and 1 uA: the picture would write %10000.0000 and 0.0000.
  EXPECT_EQ(std::vector<std::string>(lines.begin() + 8, lines.end()),
            (std::vector<std::string>{"1234.5677", "  -0.5000", " 12345.6", "-1234.5", "   1.2500", " 10000",
                                      " .000001"}));
  // The mean is taken over the seven values in their 32-bit form: their sum is about 22346.418,
  // and a seventh of that is 3192.3454.
  EXPECT_EQ(lines[3], "-1234.5,3192.3454, 12345.6");
  // These two lines must read back as the values the instrument sent. The second is narrowed to
  // float first, because the double nearest to .000001 is not equal to the float 1e-6f.
  EXPECT_EQ(std::stod(lines[13]), 10000.0);
  EXPECT_EQ(static_cast<float>(std::stod(lines[14])), 1e-6f);
}

TEST_F(LoggingTest, ReplyWithoutANumberIsAFailedReadingThatKeepsItsPlace) {
  writeFileBytes(dir.file("replies"), "1\ngarbage\n2\n3\n");
  SimInstrument sim(dir, {"--no-pace", "--replies-file", dir.file("replies")});
  RunResult result = runProgram(withSim(dir, sim, {"-N4", "-I1"}));
  std::vector<std::string> lines = linesOf(results());
  ASSERT_EQ(lines.size(), 12u);
  // The count includes the failed reading, though the mean below leaves it out: (1 + 2 + 3) / 3 =
  // 2, where dividing by four would give 1.5.
  EXPECT_EQ(lines[2], "4,1");
  EXPECT_EQ(lines[3], "   1.0000,   2.0000,   3.0000") << "the mean divides by the three readings";
  EXPECT_EQ(std::vector<std::string>(lines.begin() + 8, lines.end()),
            (std::vector<std::string>{"   1.0000", "NaN", "   2.0000", "   3.0000"}));
  EXPECT_NE(result.standardOutput.find(" 2 " + std::string(10, ' ') + "no number"), std::string::npos)
      << result.standardOutput;
}

TEST_F(LoggingTest, LateReplyIsAFailedReadingAndTheReadingsAfterItKeepTheirOwnReplies) {
  // The third reading's reply (the fifth reply, after identity and settings) comes 6.5 s late; the instrument
  // answers in order.
  writeFileBytes(dir.file("replies"), "1\n2\n3\n4\n5\n6\n");
  // 6.5 s is longer than the five seconds a read waits, so reading 3 fails first and its reply
  // turns up later, while another reading is due.
  SimInstrument sim(dir, {"--replies-file", dir.file("replies"), "--late-reply", "5:6500"});
  RunResult result = runProgram(withSim(dir, sim, {"-N6", "-I1"}));
  EXPECT_TRUE(result.end.exitedWith(0)) << result.end;
  std::vector<std::string> lines = linesOf(results());
  ASSERT_EQ(lines.size(), 14u);
  EXPECT_EQ(lines[2], "6,1");
  EXPECT_EQ(
      std::vector<std::string>(lines.begin() + 8, lines.end()),
      (std::vector<std::string>{"   1.0000", "   2.0000", "NaN", "   4.0000", "   5.0000", "   6.0000"}));
  EXPECT_NE(result.standardOutput.find(" 3 " + std::string(10, ' ') + "no reply"), std::string::npos)
      << result.standardOutput;
}

TEST_F(LoggingTest, LinesNobodyAskedForAreNeverTakenForAReading) {
  writeFileBytes(dir.file("replies"), "1\n2\n3\n4\n");
  // A stray 99 taken for a reading would stand at index 10 in place of 3.0000. A stray HEADER text
  // holds a number too, 0, and would push the real replies one place down.
  const std::vector<std::vector<std::string>> faults = {
      {"--unasked-after", "4:99"},          // right behind the second reading
      {"--answer-header0", "HEADER 0 OK"},  // waiting before the first query
  };
  for (const std::vector<std::string>& fault : faults) {
    SCOPED_TRACE(fault[0]);
    std::vector<std::string> options = {"--no-pace", "--replies-file", dir.file("replies")};
    options.insert(options.end(), fault.begin(), fault.end());
    SimInstrument sim(dir, options);
    runProgram(withSim(dir, sim, {"-N4", "-I1"}));
    std::vector<std::string> lines = linesOf(results());
    ASSERT_EQ(lines.size(), 12u);
    EXPECT_EQ(std::vector<std::string>(lines.begin() + 8, lines.end()),
              (std::vector<std::string>{"   1.0000", "   2.0000", "   3.0000", "   4.0000"}));
  }
}

// A limit of 0 means neither no reading nor an endless run: one reading is taken and counted
// before the run ends.
TEST_F(LoggingTest, ZeroLimitTakesExactlyOneReading) {
  SimInstrument sim(dir, {"--no-pace", "--source", "constant:2"});
  runProgram(withSim(dir, sim, {"-N0", "-I1"}));
  std::vector<std::string> lines = linesOf(results());
  ASSERT_EQ(lines.size(), 9u);
  EXPECT_EQ(lines[2], "1,1");
}

TEST_F(LoggingTest, IntervalZeroOnATerminalTakesNoReadingAndOnlyAKeyEndsItAsRefused) {
  struct Case {
    const char* name;
    std::vector<std::string> arguments;
    bool earlierResults;
  };
  const Case cases[] = {
      {"no earlier results file", {"-I0"}, false},
      {"an earlier results file and -G", {"-I0", "-G"}, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir runDir;
    if (c.earlierResults) writeFileBytes(runDir.file("MEVRAK.TXT"), "earlier results");
    SimInstrument sim(runDir, {"--no-pace"});
    RunRequest request = withSim(runDir, sim, c.arguments);
    // Sends the graph to a file, so that a graph drawn in spite of -G having nothing to show would
    // leave a trace.
    request.environment.push_back("MEVRAK_DISPLAY=png:" + runDir.file("graph.png"));
    request.input = InputKind::terminal;
    ProgramRun run(request);
    ASSERT_TRUE(run.waitForOutput("Press any key to terminate logging ...\r\n"));
    // Long enough for a run that ends by itself to be gone; only the key sent below may end this
    // one.
    std::this_thread::sleep_for(1500ms);
    EXPECT_TRUE(stillRunning(run.pid())) << "waits for the key";
    run.sendKeys("k");
    RunResult result = run.finish();
    EXPECT_TRUE(result.end.exitedWith(status(ExitStatus::refused))) << result.end;
    // readFileBytes gives an optional, so nullopt here demands that no results file was made,
    // which an empty one would not satisfy.
    EXPECT_EQ(readFileBytes(runDir.file("MEVRAK.TXT")),
              c.earlierResults ? std::optional<std::string>("earlier results") : std::nullopt);
    EXPECT_FALSE(pathExists(runDir.file("graph.png"))) << "nothing of this run to draw";
    EXPECT_FALSE(pathExists(runDir.file("dmm1.tmp")));
    EXPECT_FALSE(pathExists(runDir.file("dmm2.tmp")));
    // Rules out queries for readings only. The identity and the settings may have been asked for
    // before the wait.
    EXPECT_EQ(sim.receivedBytes().find("DMM:VAL?"), std::string::npos);
    EXPECT_EQ(
        result.standardError,
        std::string("mevrak: sampling interval 0 s refused (1 to 86,400 s); no reading will be taken\n") +
            (c.earlierResults
                 ? "mevrak: no reading was taken; the earlier results file MEVRAK.TXT is left as it was\n"
                 : ""));
    expectRestored(result);
  }
}

// No key can come from /dev/null, a pipe or cron: a run that can take no reading ends at once instead of
// waiting for ever.
TEST_F(LoggingTest, RefusedIntervalWithoutATerminalEndsAtOnceAsRefused) {
  struct Case {
    const char* option;
    InputKind input;
    int status;
    const char* standardError;
  };
  // Values on both sides of the range: 0, a negative one and 86401 are refused, while 86400, a
  // full day, is accepted. In that last case the q on standard input ends the run before its first
  // reading, so the test need not wait a day.
  for (Case c :
       {Case{"-I0", InputKind::devNull, status(ExitStatus::refused),
             "mevrak: sampling interval 0 s refused (1 to 86,400 s); no reading will be taken\n"},
        Case{"-I-2", InputKind::emptyPipe, status(ExitStatus::refused),
             "mevrak: sampling interval -2 s refused (1 to 86,400 s); no reading will be taken\n"},
        Case{"-I86401", InputKind::bytes, status(ExitStatus::refused),
             "mevrak: sampling interval 86401 s refused (1 to 86,400 s); no reading will be taken\n"},
        Case{"-I86400", InputKind::bytes, 0, ""}}) {
    SCOPED_TRACE(c.option);
    TempDir runDir;
    SimInstrument sim(runDir, {"--no-pace"});
    RunRequest request = withSim(runDir, sim, {c.option});
    request.input = c.input;
    request.inputBytes = "q";
    auto started = std::chrono::steady_clock::now();
    RunResult result = runProgram(request);
    // Generous: it ends within a second, but CI machines may be slow.
    if (c.status != 0) {
      EXPECT_LT(std::chrono::steady_clock::now() - started, 5s);
    }
    EXPECT_TRUE(result.end.exitedWith(c.status)) << result.end;
    EXPECT_EQ(result.standardError, c.standardError);
    if (c.status != 0) {
      EXPECT_EQ(sim.receivedBytes(), "") << "the instrument is never asked";
    }
  }
}

TEST_F(LoggingTest, StopSignalInTheMiddleOfARunStillWritesTheWholeFile) {
  SimInstrument sim(dir, {"--no-pace", "--source", "ramp:1:1"});
  ProgramRun run(withSim(dir, sim, {"-N100", "-I1"}));
  ASSERT_TRUE(run.waitForOutput(" 2 "));
  run.sendSignal(SIGTERM);
  RunResult result = run.finish();
  EXPECT_TRUE(result.end.exitedWith(0)) << result.end;
  std::vector<std::string> lines = linesOf(results());
  // The console showed the second reading before the signal went out, so at least 8 + 2 lines are
  // due. A third may have been taken meanwhile, so the heading's count is checked against the
  // lines there are.
  ASSERT_GE(lines.size(), 10u);
  EXPECT_EQ(lines[2], std::to_string(lines.size() - 8) + ",1");
  EXPECT_TRUE(temporaryFilesGone());
  EXPECT_NE(result.standardOutput.find("Logging terminated"), std::string::npos);
}

TEST_F(LoggingTest, StopSignalDuringTheResultsAssemblyWaitsUntilTheFileIsMade) {
  SimInstrument sim(dir, {"--no-pace", "--source", "ramp:1:1"});
  RunRequest request = withSim(dir, sim, {"-N2", "-I1"});
  std::string mark = dir.file("paused");
  // Changes the request, so it has to come before the program is started. The mark file tells the
  // test that the program has reached the pause.
  pauseOnce(request, mark);
  ProgramRun run(request);
  // Polls for up to 200 x 50 ms = 10 s. A signal sent before the mark appears would arrive during
  // logging and test something else.
  for (int waited = 0; !pathExists(mark) && waited < 200; ++waited) std::this_thread::sleep_for(50ms);
  ASSERT_TRUE(pathExists(mark)) << "the join never began";
  run.sendSignal(SIGTERM);
  RunResult result = run.finish();
  EXPECT_TRUE(result.end.exitedWith(0)) << result.end;
  std::vector<std::string> lines = linesOf(results());
  // Both readings are in the file and standard error stays empty: the signal neither cuts the
  // assembly short nor is reported as a failure.
  ASSERT_EQ(lines.size(), 10u) << result.standardError;
  EXPECT_EQ(lines[2], "2,1");
  EXPECT_TRUE(temporaryFilesGone());
  EXPECT_EQ(result.standardError, "");
}

TEST_F(LoggingTest, StopSignalWhileTheInstrumentIsSilentEndsTheRunAtOnce) {
  // Three readings, then silence (the sim counts identity and settings too): the fourth read fails at about 9
  // s and the progress line shows it; the signal then meets the wait that brings the line back in step.
  SimInstrument sim(dir, {"--source", "ramp:1:1", "--silent-after", "5"});
  ProgramRun run(withSim(dir, sim, {"-N8", "-I1"}));
  // The default wait may be too short here: three readings a second apart come first, and then the
  // fourth read's five seconds.
  ASSERT_TRUE(run.waitForOutput(" 4 " + std::string(10, ' ') + "no reply", 15000ms));
  auto signalled = std::chrono::steady_clock::now();
  run.sendSignal(SIGTERM);
  RunResult result = run.finish();
  auto took = std::chrono::steady_clock::now() - signalled;
  EXPECT_TRUE(result.end.exitedWith(0)) << result.end;
  EXPECT_LT(took, 2000ms) << "within a second, with room for a slow machine";
  std::vector<std::string> lines = linesOf(results());
  // Eight heading lines, three readings and at least the one failed read. Whether more failed
  // reads follow depends on when the signal lands, so the lines from index 11 on are checked in a
  // loop.
  ASSERT_GE(lines.size(), 12u);
  EXPECT_EQ(lines[2], std::to_string(lines.size() - 8) + ",1");
  EXPECT_EQ(lines[3], "   1.0000,   2.0000,   3.0000");
  EXPECT_EQ(std::vector<std::string>(lines.begin() + 8, lines.begin() + 11),
            (std::vector<std::string>{"   1.0000", "   2.0000", "   3.0000"}));
  for (std::size_t at = 11; at < lines.size(); ++at) EXPECT_EQ(lines[at], "NaN") << "line " << at + 1;
  EXPECT_NE(result.standardOutput.find("Logging terminated"), std::string::npos);
}

TEST_F(LoggingTest, KeyWhileAReadWaitsForASilentInstrumentEndsTheRunAtOnce) {
  SimInstrument sim(dir, {"--source", "ramp:1:1", "--silent-after", "5"});
  ProgramRun run(withSim(dir, sim, {"-N8", "-I1"}));
  ASSERT_TRUE(run.waitForOutput(" 3 ", 10000ms));
  std::this_thread::sleep_for(2000ms);  // the fourth read has begun and has seconds to wait
  auto pressed = std::chrono::steady_clock::now();
  run.sendKeys("k");
  RunResult result = run.finish();
  auto took = std::chrono::steady_clock::now() - pressed;
  EXPECT_TRUE(result.end.exitedWith(0)) << result.end;
  EXPECT_LT(took, 2000ms);
  std::vector<std::string> lines = linesOf(results());
  // Here the key comes while the read is still waiting, so it adds no line. A read that has run
  // out its time counts as a reading and leaves NaN.
  ASSERT_EQ(lines.size(), 11u) << "the read given up is no reading";
  EXPECT_EQ(lines[2], "3,1");
  EXPECT_NE(result.standardOutput.find("Logging terminated"), std::string::npos);
}

TEST_F(LoggingTest, KillInTheMiddleOfARunLeavesEveryReadingInTheSampleFile) {
  SimInstrument sim(dir, {"--no-pace", "--source", "ramp:1:1"});
  ProgramRun run(withSim(dir, sim, {"-N100", "-I1"}));
  ASSERT_TRUE(run.waitForOutput(" 3 "));
  // SIGKILL cannot be caught, so nothing is written after it. What the sample file holds must have
  // reached it reading by reading.
  run.sendSignal(SIGKILL);
  RunResult result = run.finish();
  EXPECT_EQ(result.end.kind, ProcessEnd::Kind::signalled);
  std::string samples = readFileBytes(dir.file("dmm1.tmp")).value_or("");
  // The console showed reading 3 before the kill, so its line has to be in the file by then. Only
  // the start is compared, as a fourth reading may have followed.
  EXPECT_TRUE(samples.starts_with("   1.0000\r\n   2.0000\r\n   3.0000\r\n")) << samples;
  EXPECT_FALSE(pathExists(dir.file("MEVRAK.TXT")));
}

TEST_F(LoggingTest, HangUpThatNeverComesBackFailsEveryReadingLeftAndTheRunEndsAtItsLimit) {
  // The sim counts the identity and settings replies too: three readings, then the fourth "DMM:VAL?" closes
  // the device for good.
  SimInstrument sim(dir, {"--no-pace", "--source", "ramp:1:1", "--hangup-after", "5"});
  RunResult result = runProgram(withSim(dir, sim, {"-N6", "-I1"}));
  // The results file is complete, with NaN for the missing readings, yet the exit status still
  // reports the loss to a calling script.
  EXPECT_TRUE(result.end.exitedWith(status(ExitStatus::instrumentLost))) << result.end;
  std::vector<std::string> lines = linesOf(results());
  ASSERT_EQ(lines.size(), 14u);
  EXPECT_EQ(lines[2], "6,1");
  EXPECT_EQ(lines[3], "   1.0000,   2.0000,   3.0000");
  EXPECT_EQ(std::vector<std::string>(lines.begin() + 8, lines.end()),
            (std::vector<std::string>{"   1.0000", "   2.0000", "   3.0000", "NaN", "NaN", "NaN"}));
  EXPECT_EQ(result.standardOutput.find("Instrument lost"), std::string::npos)
      << "the run went on to its limit";
  EXPECT_TRUE(std::regex_match(
      result.standardError, std::regex("mevrak: instrument away \\d\\d:\\d\\d:\\d\\d to "
                                       "\\d\\d:\\d\\d:\\d\\d \\(the end of the run\\), 3 readings lost\n")))
      << result.standardError;
  EXPECT_TRUE(temporaryFilesGone());
  // The record of received bytes is complete only when the simulator has ended, and the count
  // below needs the complete record.
  sim.waitForEnd();
  std::string received = sim.receivedBytes();
  std::size_t queries = 0;
  // Raising `at` after each find moves the next search past the match, so no query is counted
  // twice. Three were answered and the fourth closed the device.
  for (std::size_t at = 0; (at = received.find("DMM:VAL?", at)) != std::string::npos; ++at) ++queries;
  EXPECT_EQ(queries, 4u) << "none while the instrument is away";
}

TEST_F(LoggingTest, OnATerminalAKeyEndsTheRunAndTheProgressLineStaysInPlace) {
  SimInstrument sim(dir, {"--no-pace", "--source", "ramp:1:1"});
  RunRequest request = withSim(dir, sim, {"-N100", "-I1"});
  request.input = InputKind::terminal;
  request.output = OutputKind::terminal;
  ProgramRun run(request);
  ASSERT_TRUE(run.waitForOutput("Press any key to terminate logging ..."));
  // Waits for the second count, so the run has two readings and the line has been rewritten at
  // least once before the key is sent.
  ASSERT_TRUE(run.waitForOutput(" 2 ", 5000ms));
  run.sendKeys("\x03");  // Ctrl-C is a key like any other
  RunResult result = run.finish();
  EXPECT_TRUE(result.end.exitedWith(0)) << result.end;
  expectRestored(result);
  // The progress line is rewritten in place: a carriage return before each count.
  EXPECT_NE(result.standardOutput.find("\r 2 "), std::string::npos);
  EXPECT_NE(result.standardOutput.find("Logging terminated"), std::string::npos);
  std::vector<std::string> lines = linesOf(results());
  ASSERT_GE(lines.size(), 10u);
  // stoi stops at the comma, so "2,1" gives the count 2.
  int count = std::stoi(lines[2]);
  EXPECT_EQ(static_cast<std::size_t>(count), lines.size() - 8);
  EXPECT_GE(count, 2);
}

TEST_F(LoggingTest, ResultsThatCannotBeMadeKeepTheReadings) {
  // The results file's folder goes away during the run.
  std::filesystem::create_directory(dir.file("LATER"));
  SimInstrument sim(dir, {"--no-pace", "--source", "constant:3"});
  ProgramRun run(withSim(dir, sim, {"-N2", "-I1", "-FLATER/R.TXT"}));
  // The folder may go only once logging has begun: a results file whose folder is missing at the
  // start is refused before the instrument is asked.
  ASSERT_TRUE(run.waitForOutput(" 1 "));
  // remove() throws on a folder with something in it, so the test also relies on the run keeping
  // no file there while it logs.
  std::filesystem::remove(dir.file("LATER"));
  RunResult result = run.finish();
  EXPECT_TRUE(result.end.exitedWith(status(ExitStatus::resultsNotMade))) << result.end;
  // The readings are held by the sample file alone when the results file fails, so it must not be
  // cleaned up. The check on standard error makes sure the user is told its full path.
  EXPECT_EQ(readFileBytes(dir.file("dmm1.tmp")), "   3.0000\r\n   3.0000\r\n");
  EXPECT_TRUE(pathExists(dir.file("dmm2.tmp")));
  EXPECT_NE(result.standardError.find(dir.file("dmm1.tmp")), std::string::npos) << result.standardError;
}

TEST_F(LoggingTest, AResultsFileThatCannotBeMadeIsRefusedBeforeTheInstrumentIsAsked) {
  std::filesystem::create_directory(dir.file("RUNS"));
  // The rename that makes the results file would take away what stands at its name.
  ASSERT_EQ(::mkfifo(dir.file("PIPE").c_str(), 0600), 0);
  // The link points to this file, so a run that wrote through the link would change its content.
  writeFileBytes(dir.file("victim"), "precious");
  std::filesystem::create_symlink("victim", dir.file("LINK"));
  struct Case {
    std::vector<std::string> arguments;
    const char* standardError;
  };
  const Case cases[] = {
      {{"-FNOWHERE/R.T"},
       "mevrak: results file NOWHERE/R.T cannot be made (No such file or directory); no run starts\n"},
      {{"-F"}, "mevrak: results file  cannot be made (no name given); no run starts\n"},
      {{"-F", "my", "file.txt"},
       "mevrak: my is not an option; mevrak -? lists them\n"
       "mevrak: file.txt is not an option; mevrak -? lists them\n"
       "mevrak: results file  cannot be made (no name given); no run starts\n"},
      {{"-FRUNS"}, "mevrak: results file RUNS cannot be made (it is a folder); no run starts\n"},
      {{"-FPIPE"},
       "mevrak: results file PIPE cannot be made (it is a FIFO, not a regular file); no run starts\n"},
      {{"-FLINK"},
       "mevrak: results file LINK cannot be made (it is a symbolic link, not a regular file); no run "
       "starts\n"},
  };
  // The cases share one folder, so a temporary file left by one would show up in the next. The two
  // readings at 1 s are valid settings: only the file name can be the cause of the refusal.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.standardError);
    SimInstrument sim(dir, {"--no-pace"});
    std::vector<std::string> arguments = {"-N2", "-I1"};
    arguments.insert(arguments.end(), c.arguments.begin(), c.arguments.end());
    RunResult result = runProgram(withSim(dir, sim, arguments));
    EXPECT_TRUE(result.end.exitedWith(status(ExitStatus::refused))) << result.end;
    EXPECT_EQ(result.standardError, c.standardError);
    EXPECT_EQ(result.standardOutput, "");
    EXPECT_EQ(sim.receivedBytes(), "") << "the instrument was never asked";
    EXPECT_FALSE(pathExists(dir.file("dmm1.tmp")));
  }
  // Checked after the last case, so that the pipe, the link and the file behind it have outlasted
  // every run in the loop.
  EXPECT_TRUE(std::filesystem::is_fifo(dir.file("PIPE")));
  EXPECT_TRUE(std::filesystem::is_symlink(dir.file("LINK")));
  EXPECT_EQ(readFileBytes(dir.file("victim")), "precious");
}

TEST_F(LoggingTest, AStopSignalDuringTheDialogueEndsItAtOnceAndSaysSo) {
  // The identity, or the settings, never come: the signal ends the wait.
  struct Case {
    int signal;
    const char* name;
    const char* silentAfter;
    const char* awaited;
  };
  // With 0 replies the program hangs on the identity; with 1 it gets the identity and hangs on the
  // settings. `awaited` names the query it is then waiting on.
  const Case cases[] = {
      {SIGTERM, "SIGTERM", "0", "*IDN?"}, {SIGHUP, "SIGHUP", "1", ":DMM?"}, {SIGINT, "SIGINT", "0", "*IDN?"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir runDir;
    writeFileBytes(runDir.file("MEVRAK.TXT"), "earlier results");
    SimInstrument sim(runDir, {"--no-pace", "--silent-after", c.silentAfter});
    ProgramRun run(withSim(runDir, sim, {"-N2", "-I1"}));
    // The query has reached the simulator, so the program is past its start and the signal meets
    // the wait for a reply.
    ASSERT_TRUE(eventually([&] { return sim.receivedBytes().find(c.awaited) != std::string::npos; }, 5000ms));
    auto signalled = std::chrono::steady_clock::now();
    run.sendSignal(c.signal);
    RunResult result = run.finish();
    auto took = std::chrono::steady_clock::now() - signalled;
    // Shells report a process ended by a signal as 128 plus its number, and the program exits with
    // the same value itself: 143 for SIGTERM, 129 for SIGHUP and 130 for SIGINT.
    EXPECT_TRUE(result.end.exitedWith(128 + c.signal)) << result.end;
    EXPECT_LT(took, 2000ms) << "within a second, with room for a slow machine";
    EXPECT_EQ(result.standardError,
              "mevrak: stopped by " + std::string(c.name) + " before logging began; no reading was taken\n");
    EXPECT_EQ(result.standardOutput, "");
    EXPECT_EQ(readFileBytes(runDir.file("MEVRAK.TXT")), "earlier results");
  }
}

TEST_F(LoggingTest, ARunThatTookNoReadingLeavesTheEarlierFileAsItIsAndIsNoSuccess) {
  // A key while the slow instrument is asked who it is ends the run before its first reading; the earlier
  // file is not this run's, so -G draws nothing.
  for (bool graph : {false, true}) {
    SCOPED_TRACE(graph ? "-G" : "no graph asked for");
    TempDir runDir;
    writeFileBytes(runDir.file("MEVRAK.TXT"), "earlier results");
    // The delay of 1000 ms before a reply leaves time to send the key while the identity is still
    // awaited.
    SimInstrument sim(runDir, {"--no-pace", "--delay", "1000"});
    RunRequest request = withSim(
        runDir, sim,
        graph ? std::vector<std::string>{"-N2", "-I1", "-G"} : std::vector<std::string>{"-N2", "-I1"});
    request.environment.push_back("MEVRAK_DISPLAY=png:" + runDir.file("graph.png"));
    ProgramRun run(request);
    ASSERT_TRUE(eventually([&] { return sim.receivedBytes().find("*IDN?") != std::string::npos; }, 5000ms));
    run.sendKeys("k");
    RunResult result = run.finish();
    // With no earlier results file, a key before the first reading exits with 0, as the verbose
    // dialogue test expects. Here a script that went by 0 would take the old file for this run's.
    EXPECT_TRUE(result.end.exitedWith(status(ExitStatus::resultsNotMade))) << result.end;
    EXPECT_EQ(result.standardError,
              "mevrak: no reading was taken; the earlier results file MEVRAK.TXT is left as it was\n");
    EXPECT_EQ(readFileBytes(runDir.file("MEVRAK.TXT")), "earlier results");
    EXPECT_FALSE(pathExists(runDir.file("graph.png")));
    EXPECT_NE(result.standardOutput.find("Logging terminated"), std::string::npos);
    EXPECT_EQ(sim.receivedBytes().find("DMM:VAL?"), std::string::npos);
    EXPECT_FALSE(pathExists(runDir.file("dmm1.tmp")));
    EXPECT_FALSE(pathExists(runDir.file("dmm2.tmp")));
  }
}

TEST_F(LoggingTest, InASharedFolderALinkAtATemporaryNameIsLeftAloneAndTheRunRefused) {
  // Mode 01777 lets everybody write and has the sticky bit, like /tmp. That makes the folder a
  // shared one, in which a link may belong to somebody else.
  ASSERT_EQ(::chmod(dir.path().c_str(), 01777), 0);
  writeFileBytes(dir.file("victim"), "precious");
  ASSERT_EQ(::symlink("victim", dir.file("dmm2.tmp").c_str()), 0);
  SimInstrument sim(dir, {"--no-pace"});
  RunResult result = runProgram(withSim(dir, sim, {"-N2", "-I1"}));
  EXPECT_TRUE(result.end.exitedWith(status(ExitStatus::refused))) << result.end;
  EXPECT_EQ(result.standardError,
            "mevrak: " + dir.file("dmm2.tmp") +
                " is a symbolic link in a shared folder; it is left as it is and no run "
                "starts\n");
  EXPECT_TRUE(pathExists(dir.file("dmm2.tmp")));
  // Opening dmm2.tmp for writing would have followed the link and emptied this file.
  EXPECT_EQ(readFileBytes(dir.file("victim")), "precious");
  sim.stop();
  EXPECT_EQ(sim.receivedBytes(), "") << "the instrument was not touched";
}

TEST_F(LoggingTest, WithNoKeyToComeARunGoesToItsLimitAndWritesItsResults) {
  struct Case {
    const char* name;
    InputKind input;
  };
  // The third case sends no bytes, since inputBytes is left empty, so the pipe ends at once. The
  // end of input must not count as a key, or these runs would stop before their first reading.
  for (Case c : {Case{"/dev/null", InputKind::devNull}, Case{"closed", InputKind::closed},
                 Case{"a pipe that ends", InputKind::bytes}}) {
    SCOPED_TRACE(c.name);
    TempDir runDir;
    SimInstrument sim(runDir, {"--no-pace", "--source", "ramp:1:1"});
    RunRequest request = withSim(runDir, sim, {"-N3", "-I1"});
    request.input = c.input;
    RunResult result = runProgram(request);
    EXPECT_TRUE(result.end.exitedWith(0)) << result.end;
    std::vector<std::string> lines = linesOf(readFileBytes(runDir.file("MEVRAK.TXT")).value_or(""));
    // Eight heading lines and the three readings asked for. Both output streams go into the
    // failure message, as they tell why a run stopped early.
    ASSERT_EQ(lines.size(), 11u) << result.standardOutput << result.standardError;
    EXPECT_EQ(lines[2], "3,1");
    EXPECT_EQ(lines[8], "   1.0000");
    EXPECT_EQ(lines[10], "   3.0000");
  }
}

}  // namespace
}  // namespace mevrak::e2e
