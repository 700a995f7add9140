// An instrument unplugged and plugged back in during a run, from the outside: the built mevrak against
// ths-sim, whose device goes away and comes back.

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <csignal>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "core/exit_status.h"
#include "tests/e2e/harness.h"

namespace mevrak::e2e {
namespace {

using namespace std::chrono_literals;

// With -I1 the rows are expected this far apart, a little under a second: 18 * 65536 = 1179648,
// divided by 1193182. The gap test holds neighbouring rows to this and not to 1.0.
constexpr double kPeriodSeconds = 18 * 65536.0 / 1193182.0;  // 0.98866 s
const std::string kLostProgress = std::string(10, ' ') + "line lost";

/// How often `text` occurs in `bytes`.
std::size_t occurrences(const std::string& bytes, const std::string& text) {
  std::size_t count = 0;
  // The search resumes behind each match, so "aa" occurs once in "aaa". An empty text would never
  // move the position on and the loop would not end, so callers must pass at least one character.
  for (std::size_t at = 0; (at = bytes.find(text, at)) != std::string::npos; at += text.size()) ++count;
  return count;
}

/// ", 1 reading lost", ", 2 readings lost".
std::string lostText(std::size_t count) {
  return ", " + std::to_string(count) + (count == 1 ? " reading lost" : " readings lost");
}

// The reading stays text so that the empty field of a lost reading can be told from a zero. The
// time column is dropped and the unit is checked in csvRows, so neither is kept.
struct CsvRow {
  double elapsed = 0;
  std::string reading;
  std::string status;
};

/// The rows after the header: elapsed seconds, reading, status.
std::vector<CsvRow> csvRows(const std::string& bytes) {
  std::vector<CsvRow> rows;
  std::istringstream lines(bytes);
  std::string line;
  // The header is taken off before the loop. Empty input leaves the line empty, which fails the
  // comparison and yields no rows, so a log that was never written is reported here.
  std::getline(lines, line);
  EXPECT_EQ(line, "time,elapsed_s,reading,status,unit");
  while (std::getline(lines, line)) {
    std::vector<std::string> fields;
    std::istringstream row(line);
    for (std::string field; std::getline(row, field, ',');) fields.push_back(field);
    // std::getline yields nothing after a final comma: "t,3.9,1,ok," would split into four. The
    // empty fifth field is added here and then refused below, because it is not "V".
    if (line.ends_with(',')) fields.push_back("");
    if (fields.size() != 5 || fields[4] != "V") {
      ADD_FAILURE() << "not a whole row: " << line;
      continue;
    }
    rows.push_back({std::stod(fields[1]), fields[2], fields[3]});
  }
  return rows;
}

class ReplugTest : public ::testing::Test {
 protected:
  RunRequest withSim(const SimInstrument& sim, std::vector<std::string> arguments) {
    RunRequest request;
    request.arguments = std::move(arguments);
    request.workingDirectory = dir.path();
    request.environment = {"MEVRAK_COM1=" + sim.linkPath(), "MEVRAK_CSV=log.csv"};
    return request;
  }
  /// The reading lines of the results file, after a check that the count in its header is theirs.
  std::vector<std::string> readings() {
    std::vector<std::string> lines = linesOf(readFileBytes(dir.file("MEVRAK.TXT")).value_or(""));
    // Eight lines come before the readings. The check also keeps lines.size() - 8 from wrapping
    // round, and the empty result makes the size assertions in the tests stop them before they
    // index.
    if (lines.size() < 8) {
      ADD_FAILURE() << "no whole results file";
      return {};
    }
    EXPECT_EQ(lines[2], std::to_string(lines.size() - 8) + ",1") << "the count is the lines";
    return {lines.begin() + 8, lines.end()};
  }
  bool temporaryFilesGone() { return !pathExists(dir.file("dmm1.tmp")) && !pathExists(dir.file("dmm2.tmp")); }

  // gtest builds a new fixture for each test, so two tests share no directory. The rounds of a
  // loop inside one test do share it and remove the results as they end.
  TempDir dir;
};

TEST_F(ReplugTest, BackAfterThreeSecondsTheReadingsDueMeanwhileFailInTheirPlacesAndTheRunGoesOn) {
  // Identity, settings and three readings; then the device is gone for 3 s.
  SimInstrument sim(dir, {"--no-pace", "--source", "ramp:1:1", "--replug-after", "5:3000"});
  RunResult result = runProgram(withSim(sim, {"-N10", "-I1"}));
  EXPECT_TRUE(result.end.exitedWith(0)) << result.end << result.standardError;

  std::vector<std::string> lines = readings();
  ASSERT_EQ(lines.size(), 10u);
  // How many readings fall into the gap depends on timing, so they are counted behind the three
  // good ones, and the later checks are built on that count.
  std::size_t lost = 0;
  while (3 + lost < lines.size() && lines[3 + lost] == "NaN") ++lost;
  // 3.25 s away and up to a second to find the device back: three to five readings fall due meanwhile.
  EXPECT_GE(lost, 3u);
  EXPECT_LE(lost, 5u);
  std::vector<std::string> expected = {"   1.0000", "   2.0000", "   3.0000"};
  // With four lost the list is 1, 2, 3, four times NaN, then 4, 5, 6. The ramp goes on at 4
  // because it moves with the readings answered, not with time.
  expected.insert(expected.end(), lost, "NaN");
  for (int value = 4; expected.size() < 10; ++value)
    expected.push_back("   " + std::to_string(value) + ".0000");
  EXPECT_EQ(lines, expected) << "the readings before and after the gap in their places";

  std::vector<CsvRow> rows = csvRows(readFileBytes(dir.file("log.csv")).value_or(""));
  ASSERT_EQ(rows.size(), 10u);
  for (std::size_t at = 0; at < rows.size(); ++at) {
    bool inTheGap = at >= 3 && at < 3 + lost;
    EXPECT_EQ(rows[at].status, inTheGap ? "instrument_lost" : "ok") << "row " << at + 1;
    EXPECT_EQ(rows[at].reading.empty(), inTheGap) << "row " << at + 1;
    // Every row one period after the one before: the grid kept through the gap.
    if (at > 0) {
      // A slot left out would make the difference about 1.98 s, and two rows in one slot about 0;
      // both are far outside the 0.3 s allowed here.
      EXPECT_NEAR(rows[at].elapsed - rows[at - 1].elapsed, kPeriodSeconds, 0.3) << "row " << at + 1;
    }
  }

  EXPECT_NE(result.standardOutput.find(" 4 " + kLostProgress), std::string::npos) << result.standardOutput;
  EXPECT_EQ(result.standardOutput.find("Instrument lost"), std::string::npos);
  // The whole of standard error must match, so a single absence is reported and nothing else, with
  // the same count as the NaN lines in the results file.
  std::regex absence("mevrak: instrument away \\d\\d:\\d\\d:\\d\\d to \\d\\d:\\d\\d:\\d\\d" + lostText(lost) +
                     "\n");
  EXPECT_TRUE(std::regex_match(result.standardError, absence)) << result.standardError;
  EXPECT_TRUE(temporaryFilesGone());

  // The same identity came back and got its reply headers switched off before the next reading.
  sim.waitForEnd();
  std::string received = sim.receivedBytes();
  EXPECT_EQ(occurrences(received, "*IDN?\r\n"), 2u);
  std::size_t again = received.rfind("*IDN?\r\n");
  // The value query follows directly: after a return during logging the settings are not asked
  // again, unlike after a return before logging began.
  EXPECT_TRUE(received.substr(again).starts_with("*IDN?\r\n:HEADER 0\r\nDMM:VAL?\r\n")) << received;
  EXPECT_EQ(occurrences(received, "DMM:VAL?"), 10 - lost) << "no query while the instrument was away";
}

TEST_F(ReplugTest, AGarbledFirstIdentityAfterTheReturnIsAskedAgainAndTheRunGoesOn) {
  SimInstrument sim(dir,
                    {"--no-pace", "--source", "ramp:1:1", "--replug-after", "5:500", "--replug-garbled"});
  RunResult result = runProgram(withSim(sim, {"-N8", "-I1"}));
  EXPECT_TRUE(result.end.exitedWith(0)) << result.end << result.standardError;
  std::vector<std::string> lines = readings();
  ASSERT_EQ(lines.size(), 8u);
  // The ramp counts answered readings, so with two NaN among the eight lines the last must be "
  // 6.0000". A run that never recovered would end in NaN.
  EXPECT_EQ(lines.back(), "   " + std::to_string(8 - std::count(lines.begin(), lines.end(), "NaN")) + ".0000")
      << "the readings went on after the gap";
  EXPECT_TRUE(
      std::regex_match(result.standardError, std::regex("mevrak: instrument away \\d\\d:\\d\\d:\\d\\d to "
                                                        "\\d\\d:\\d\\d:\\d\\d, \\d readings? lost\n")))
      << result.standardError;
  sim.waitForEnd();
  EXPECT_EQ(occurrences(sim.receivedBytes(), "*IDN?\r\n"), 3u) << "asked again after the garbled answer";
}

TEST_F(ReplugTest, UnpluggedBeforeTheSettingsReplyTheRunWaitsAndAsksTheIdentityAndTheSettingsAgain) {
  // Behind the identity's reply the device goes away for a second.
  SimInstrument sim(dir, {"--no-pace", "--source", "ramp:1:1", "--replug-after", "1:1000", "--settings",
                          ":DMM:FUNCTION OHMS;RANGE 2E3"});
  RunResult result = runProgram(withSim(sim, {"-N3", "-I1"}));
  EXPECT_TRUE(result.end.exitedWith(0)) << result.end << result.standardError;
  std::vector<std::string> lines = linesOf(readFileBytes(dir.file("MEVRAK.TXT")).value_or(""));
  // Eight lines and three readings. The file is read whole here, not through readings(), because
  // the settings line above the readings is checked too.
  ASSERT_EQ(lines.size(), 11u);
  EXPECT_EQ(lines[4], "\":DMM:FUNCTION OHMS;RANGE 2E3\"") << "the settings asked again";
  // No NaN among them: time away before logging began costs no reading, and the message below
  // gives no count.
  EXPECT_EQ(std::vector<std::string>(lines.begin() + 8, lines.end()),
            (std::vector<std::string>{"   1.0000", "   2.0000", "   3.0000"}));
  EXPECT_TRUE(
      std::regex_match(result.standardError, std::regex("mevrak: instrument away \\d\\d:\\d\\d:\\d\\d to "
                                                        "\\d\\d:\\d\\d:\\d\\d, before logging began\n")))
      << result.standardError;
  sim.waitForEnd();
  std::string received = sim.receivedBytes();
  // The first device goes as its identity is answered: its log may end before the line feed.
  EXPECT_EQ(occurrences(received, "*IDN?"), 2u) << received;
  std::size_t again = received.rfind("*IDN?\r\n");
  // Here the settings query stands between the identity and the switching off of the headers,
  // because the first device went away before it had answered one.
  EXPECT_TRUE(received.substr(again).starts_with("*IDN?\r\n:VERBOSE 0;:HEADER 1;:DMM?\r\n:HEADER 0\r\n"))
      << received;
}

TEST_F(ReplugTest, AnotherInstrumentOrNoneAnsweringEndsTheRunWithNoReadingOfIt) {
  struct Case {
    const char* name;
    std::vector<std::string> simOptions;
    const char* said;
  };
  // The first case changes the model in the identity. In the second the simulator falls silent
  // after the same five replies that come before the unplugging, so the returned device does not
  // answer at all.
  const Case cases[] = {
      {"another",
       {"--replug-id", "TEKTRONIX,THS 730A,0,CF:91.1CT FV:v1.00 DMM:v1.05"},
       " came back with another instrument: TEKTRONIX,THS 730A,0,CF:91.1CT FV:v1.00 DMM:v1.05 (the run began "
       "with TEKTRONIX,THS 720P,0,CF:91.1CT FV:v1.00 DMM:v1.05)\n"},
      {"none", {"--silent-after", "5"}, " came back, but no instrument answered *IDN?\n"},
  };
  for (const Case& each : cases) {
    SCOPED_TRACE(each.name);
    std::vector<std::string> options = {"--no-pace", "--source", "ramp:1:1", "--replug-after", "5:500"};
    options.insert(options.end(), each.simOptions.begin(), each.simOptions.end());
    SimInstrument sim(dir, options);
    RunResult result = runProgram(withSim(sim, {"-N30", "-I1"}));
    EXPECT_TRUE(result.end.exitedWith(status(ExitStatus::instrumentLost))) << result.end;
    std::vector<std::string> lines = readings();
    ASSERT_GE(lines.size(), 4u);
    EXPECT_LT(lines.size(), 30u) << "the run ended before its limit";
    EXPECT_EQ(std::vector<std::string>(lines.begin(), lines.begin() + 3),
              (std::vector<std::string>{"   1.0000", "   2.0000", "   3.0000"}));
    for (std::size_t at = 3; at < lines.size(); ++at) EXPECT_EQ(lines[at], "NaN") << "line " << at + 9;
    EXPECT_TRUE(result.standardOutput.ends_with("\r\nInstrument lost, logging terminated\r\n\r\n"))
        << result.standardOutput;
    EXPECT_TRUE(result.standardError.starts_with("mevrak: instrument away ")) << result.standardError;
    EXPECT_TRUE(result.standardError.ends_with("mevrak: " + sim.linkPath() + each.said))
        << result.standardError;
    EXPECT_TRUE(temporaryFilesGone());
    sim.waitForEnd();  // the device is closed on it
    EXPECT_EQ(occurrences(sim.receivedBytes(), "DMM:VAL?"), 3u) << "nothing asked of what came back";
    // Both cases write to the same directory. Without the removal, a second run that wrote nothing
    // would be judged by the first one's files.
    std::remove(dir.file("MEVRAK.TXT").c_str());
    std::remove(dir.file("log.csv").c_str());
  }
}

TEST_F(ReplugTest, AKeyOrAStopSignalWhileTheInstrumentIsAwayEndsTheRunAtOnce) {
  for (bool bySignal : {false, true}) {
    SCOPED_TRACE(bySignal ? "SIGTERM" : "a key");
    // Ten minutes away, far longer than the waits below, so the end of the run has to come from
    // the key or the signal and not from the device's return.
    SimInstrument sim(dir, {"--no-pace", "--source", "ramp:1:1", "--replug-after", "5:600000"});
    ProgramRun run(withSim(sim, {"-N100", "-I1"}));
    // The fourth reading shown as lost proves that the run has noticed the absence; asking sooner
    // could test an ordinary stop instead.
    ASSERT_TRUE(run.waitForOutput(" 4 " + kLostProgress, 15000ms)) << run.output();
    auto asked = std::chrono::steady_clock::now();
    if (bySignal) {
      run.sendSignal(SIGTERM);
    } else {
      run.sendKeys("k");
    }
    RunResult result = run.finish();
    auto took = std::chrono::steady_clock::now() - asked;
    EXPECT_LT(took, 2000ms) << "within a second, with room for a slow machine";
    EXPECT_TRUE(result.end.exitedWith(status(ExitStatus::instrumentLost))) << result.end;
    EXPECT_NE(result.standardOutput.find("Logging terminated"), std::string::npos);
    std::vector<std::string> lines = readings();
    ASSERT_GE(lines.size(), 4u);
    EXPECT_EQ(lines[2], "   3.0000");
    EXPECT_EQ(lines[3], "NaN");
    // Three good readings come first, so five lines in the file mean "2 readings lost". The
    // absence is closed by the end of the run, as there was no return to close it.
    EXPECT_TRUE(
        std::regex_search(result.standardError,
                          std::regex("instrument away \\d\\d:\\d\\d:\\d\\d to \\d\\d:\\d\\d:\\d\\d \\(the "
                                     "end of the run\\)" +
                                     lostText(lines.size() - 3) + "\n")))
        << result.standardError;
    // The device is not due back for most of the ten minutes, so the simulator is stopped and not
    // waited for.
    sim.stop();
    std::remove(dir.file("MEVRAK.TXT").c_str());
    std::remove(dir.file("log.csv").c_str());
  }
}

}  // namespace
}  // namespace mevrak::e2e
