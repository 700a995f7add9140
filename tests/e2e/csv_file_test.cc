// The CSV file that MEVRAK_CSV asks for, from the outside: the built mevrak against the simulated instrument.

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "core/exit_status.h"
#include "tests/e2e/harness.h"
#include "tests/kit/iso_time.h"

namespace mevrak::e2e {
namespace {

using namespace std::chrono_literals;

constexpr double kTickSeconds = 65536.0 / 1193182.0;
constexpr double kPeriodSeconds = 18 * kTickSeconds;  // 0.98866 s
constexpr double kToleranceSeconds = 0.005;
const std::string kHeader = "time,elapsed_s,reading,status,unit";

int status(ExitStatus exit) { return static_cast<int>(exit); }

struct Row {
  std::string time;
  double elapsed = 0;
  std::string reading;
  std::string status;
};

/// The rows after the header; each must be whole: five fields (the unit of the simulated instrument's DC
/// volts) and its LF.
std::vector<Row> rowsOf(const std::string& bytes) {
  static const std::regex kRow(
      R"((\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{3}[+-]\d\d:\d\d),(\d+\.\d{3}),([^,]*),([a-z_]+),V)");
  std::vector<Row> rows;
  EXPECT_TRUE(bytes.starts_with(kHeader + "\n")) << bytes;
  EXPECT_TRUE(bytes.ends_with("\n")) << "the last row is whole";
  std::istringstream lines(bytes);
  std::string line;
  std::getline(lines, line);
  while (std::getline(lines, line)) {
    std::smatch fields;
    if (!std::regex_match(line, fields, kRow)) {
      ADD_FAILURE() << "not a whole row: " << line;
      continue;
    }
    rows.push_back({fields[1], std::stod(fields[2]), fields[3], fields[4]});
  }
  return rows;
}

std::vector<std::string> column(const std::vector<Row>& rows, std::string Row::*field) {
  std::vector<std::string> values;
  for (const Row& row : rows) values.push_back(row.*field);
  return values;
}

/// Between any two rows, the wall clock and the monotonic clock agree: each row's time and its elapsed
/// seconds were both taken as its query went out.
void expectTimesAgree(const std::vector<Row>& rows) {
  for (std::size_t at = 1; at < rows.size(); ++at) {
    double wall = (epochMilliseconds(rows[at].time) - epochMilliseconds(rows[0].time)) / 1000.0;
    EXPECT_NEAR(wall, rows[at].elapsed - rows[0].elapsed, kToleranceSeconds) << "row " << at + 1;
  }
}

/// The rows at `indices` lie on the grid of 18-tick periods, to within 5 ms. Each row tells when its query
/// really went out, so one that a busy machine held back is let off up to half a tick, and only one.
void expectOnTheGrid(const std::vector<Row>& rows, const std::vector<std::size_t>& indices) {
  std::vector<double> offGrid;
  for (std::size_t at : indices) {
    double periods = std::round((rows[at].elapsed - rows[indices[0]].elapsed) / kPeriodSeconds);
    offGrid.push_back(rows[at].elapsed - periods * kPeriodSeconds);
  }
  // The grid itself is where the least held-back query went out.
  double grid = *std::min_element(offGrid.begin(), offGrid.end());
  int heldBack = 0;
  for (std::size_t k = 0; k < indices.size(); ++k) {
    double late = offGrid[k] - grid;
    EXPECT_LT(late, kTickSeconds / 2) << "row " << indices[k] + 1;
    if (late > kToleranceSeconds) ++heldBack;
  }
  EXPECT_LE(heldBack, 1);
}

/// A python3 from PATH, or empty.
std::string python3() {
  const char* path = std::getenv("PATH");
  std::istringstream folders(path ? path : "");
  for (std::string folder; std::getline(folders, folder, ':');) {
    std::filesystem::path candidate = std::filesystem::path(folder) / "python3";
    if (::access(candidate.c_str(), X_OK) == 0) return candidate.string();
  }
  return "";
}

class CsvFileTest : public ::testing::Test {
 protected:
  RunRequest withCsv(const SimInstrument& sim, std::vector<std::string> arguments,
                     const std::string& csvName = "log.csv") {
    RunRequest request;
    request.arguments = std::move(arguments);
    request.workingDirectory = dir.path();
    request.environment = {"MEVRAK_COM1=" + sim.linkPath(), "MEVRAK_CSV=" + csvName};
    return request;
  }
  std::string csv() { return readFileBytes(dir.file("log.csv")).value_or("<no CSV file>"); }

  TempDir dir;
};

TEST_F(CsvFileTest, EveryReadingOnTheTickGridWithItsTimeAndTheValueTheInstrumentSent) {
  writeFileBytes(dir.file("replies"), "1.5\n-0.25\n3.14159274\n1.0000E-06\n12345.6\n");
  SimInstrument sim(dir, {"--replies-file", dir.file("replies")});
  auto before = std::chrono::system_clock::now();
  RunResult result = runProgram(withCsv(sim, {"-N5", "-I1"}));
  auto after = std::chrono::system_clock::now();
  EXPECT_TRUE(result.end.exitedWith(0)) << result.end << result.standardError;
  std::vector<Row> rows = rowsOf(csv());
  ASSERT_EQ(rows.size(), 5u) << csv();
  EXPECT_EQ(column(rows, &Row::reading),
            (std::vector<std::string>{"1.5", "-0.25", "3.1415927", "1e-06", "12345.6"}));
  EXPECT_EQ(column(rows, &Row::status), (std::vector<std::string>{"ok", "ok", "ok", "ok", "ok"}));
  // The first reading falls due 18 ticks after the tick in which the timer was switched on began.
  EXPECT_GT(rows[0].elapsed, 17 * kTickSeconds);
  EXPECT_LT(rows[0].elapsed, kPeriodSeconds + kTickSeconds / 2);
  expectOnTheGrid(rows, {0, 1, 2, 3, 4});
  expectTimesAgree(rows);
  auto millisecondsOf = [](std::chrono::system_clock::time_point time) {
    return std::chrono::duration_cast<std::chrono::milliseconds>(time.time_since_epoch()).count();
  };
  EXPECT_GE(epochMilliseconds(rows[0].time), millisecondsOf(before)) << rows[0].time;
  EXPECT_LE(epochMilliseconds(rows[4].time), millisecondsOf(after)) << rows[4].time;
}

TEST_F(CsvFileTest, FailedReadingsHaveNoValueAndTheRowsAfterThemKeepTheirTrueTimes) {
  // The second reading's reply holds no number; the fourth's (the sixth reply, after identity and settings)
  // comes 6.5 s late, past the 5 s bound.
  writeFileBytes(dir.file("replies"), "1\ngarbage\n3\n4\n5\n6\n");
  SimInstrument sim(dir, {"--replies-file", dir.file("replies"), "--late-reply", "6:6500"});
  RunResult result = runProgram(withCsv(sim, {"-N6", "-I1"}));
  EXPECT_TRUE(result.end.exitedWith(0)) << result.end << result.standardError;
  std::vector<Row> rows = rowsOf(csv());
  ASSERT_EQ(rows.size(), 6u) << csv();
  EXPECT_EQ(column(rows, &Row::reading), (std::vector<std::string>{"1", "", "3", "", "5", "6"}));
  EXPECT_EQ(column(rows, &Row::status),
            (std::vector<std::string>{"ok", "no_number", "ok", "no_reply", "ok", "ok"}));
  // The fifth query waited for the bound and the late reply: its row tells when it went out, not where its
  // line number puts it; the sixth is back on the grid.
  EXPECT_GT(rows[4].elapsed - rows[3].elapsed, 5.0);
  expectOnTheGrid(rows, {0, 1, 2, 3, 5});
  expectTimesAgree(rows);

  std::string python = python3();
  if (python.empty()) GTEST_SKIP() << "no python3 to read the file";
  RunRequest reader;
  reader.program = python;
  reader.workingDirectory = dir.path();
  reader.arguments = {"-c",
                      "import csv, datetime\n"
                      "with open('log.csv', newline='') as f:\n"
                      "    rows = list(csv.DictReader(f))\n"
                      "for row in rows:\n"
                      "    datetime.datetime.fromisoformat(row['time'])\n"
                      "    print(float(row['elapsed_s']) > 0, row['reading'] and float(row['reading']),"
                      " row['status'])\n"};
  RunResult read = runProgram(reader);
  EXPECT_TRUE(read.end.exitedWith(0)) << read.end << read.standardError;
  EXPECT_EQ(read.standardOutput,
            "True 1.0 ok\nTrue  no_number\nTrue 3.0 ok\nTrue  no_reply\nTrue 5.0 ok\nTrue 6.0 ok\n");
}

TEST_F(CsvFileTest, KillInTheMiddleOfARunLeavesEveryAnsweredReadingAsAWholeRow) {
  SimInstrument sim(dir, {"--no-pace", "--source", "ramp:1:1"});
  ProgramRun run(withCsv(sim, {"-N100", "-I1"}));
  ASSERT_TRUE(run.waitForOutput(" 3 "));
  run.sendSignal(SIGKILL);
  RunResult result = run.finish();
  EXPECT_EQ(result.end.kind, ProcessEnd::Kind::signalled);
  std::vector<Row> rows = rowsOf(csv());
  ASSERT_GE(rows.size(), 3u) << csv();
  for (std::size_t at = 0; at < rows.size(); ++at) {
    EXPECT_EQ(rows[at].reading, std::to_string(at + 1));
    EXPECT_EQ(rows[at].status, "ok");
  }
  // The kill may fall between a reading's sample line and its row, never further behind.
  std::string samples = readFileBytes(dir.file("dmm1.tmp")).value_or("");
  auto sampleLines = static_cast<std::size_t>(std::count(samples.begin(), samples.end(), '\n'));
  EXPECT_GE(rows.size() + 1, sampleLines);
  EXPECT_LE(rows.size(), sampleLines);
}

TEST_F(CsvFileTest, NameTakenOrUnwritableIsRefusedBeforeTheInstrumentOrAnyFileIsTouched) {
  struct Case {
    const char* name;
    const char* standardError;
    const char* resultsOption = "-FMEVRAK.TXT";
  };
  const Case cases[] = {
      {"log.csv", "mevrak: CSV file log.csv exists; it is kept and no run starts\n"},
      {"nowhere/log.csv",
       "mevrak: CSV file nowhere/log.csv cannot be made (No such file or directory); no run starts\n"},
      // The run's own files: the results file, there or not yet, and a temporary file.
      {"MEVRAK.TXT", "mevrak: CSV file MEVRAK.TXT is the results file; no run starts\n"},
      {"NEW.TXT", "mevrak: CSV file NEW.TXT is the results file; no run starts\n", "-Fnew.txt"},
      {"dmm1.tmp", "mevrak: CSV file dmm1.tmp is a temporary file of the run; no run starts\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    writeFileBytes(dir.file("log.csv"), "an earlier run's rows\n");
    writeFileBytes(dir.file("MEVRAK.TXT"), "earlier results");
    SimInstrument sim(dir, {"--no-pace"});
    RunResult result = runProgram(withCsv(sim, {"-N2", "-I1", c.resultsOption}, c.name));
    EXPECT_TRUE(result.end.exitedWith(status(ExitStatus::refused))) << result.end;
    EXPECT_EQ(result.standardError, c.standardError);
    EXPECT_EQ(result.standardOutput, "");
    EXPECT_EQ(readFileBytes(dir.file("log.csv")), "an earlier run's rows\n");
    EXPECT_EQ(readFileBytes(dir.file("MEVRAK.TXT")), "earlier results");
    EXPECT_FALSE(pathExists(dir.file("dmm1.tmp")));
    EXPECT_FALSE(pathExists(dir.file("NEW.TXT")));
    EXPECT_EQ(sim.receivedBytes(), "");
  }
}

// A picture is renamed over what has its name: the live one and the graph's may name none of the run's files,
// nor the CSV file, nor the file -O draws.
TEST(SideOutputTest, APictureNamingAFileOfTheRunsOwnIsRefusedBeforeTheInstrumentIsTouched) {
  struct Case {
    std::vector<std::string> arguments;
    std::vector<std::string> environment;
    std::string standardError;
    std::vector<std::string> present = {"MEVRAK.TXT"};  ///< there before, unchanged after
  };
  const std::string live = "mevrak: MEVRAK_LIVE: ";
  const std::string graph = "mevrak: the graph image ";
  const Case cases[] = {
      {{"-N2", "-I1"},
       {"MEVRAK_LIVE=png:dmm1.tmp"},
       live + "dmm1.tmp is a temporary file of the run; no run starts\n"},
      {{"-N2", "-I1"},
       {"MEVRAK_LIVE=png:MEVRAK.TXT"},
       live + "MEVRAK.TXT is the results file; no run starts\n"},
      {{"-N2", "-I1"},
       {"MEVRAK_CSV=run.csv", "MEVRAK_LIVE=png:run.csv"},
       live + "run.csv is the CSV file; no run starts\n"},
      {{"-N2", "-I1", "-Fnew.txt"},
       {"MEVRAK_LIVE=png:.mevrak-join-AbC123"},
       live + ".mevrak-join-AbC123 is a temporary file of the run; no run starts\n"},
      {{"-N3", "-I1", "-G"},
       {"MEVRAK_DISPLAY=png:MEVRAK.TXT"},
       graph + "MEVRAK.TXT cannot be written: it is the results file\n"},
      {{"-N3", "-I1", "-G"},
       {"MEVRAK_DISPLAY=png:dmm2.tmp"},
       graph + "dmm2.tmp cannot be written: it is a temporary file of the run\n"},
      {{"-N3", "-I1", "-G"},
       {"MEVRAK_CSV=run.csv", "MEVRAK_DISPLAY=png:run.csv"},
       graph + "run.csv cannot be written: it is the CSV file\n"},
      {{"-O", "-FR.TXT"},
       {"MEVRAK_DISPLAY=png:R.TXT"},
       graph + "R.TXT cannot be written: it is the results file\n",
       {"R.TXT"}},
      // -Fr.txt names R.TXT, which is not there: the graph draws r.txt.
      {{"-O", "-Fr.txt"},
       {"MEVRAK_DISPLAY=png:r.txt"},
       graph + "r.txt cannot be written: it is the file drawn\n",
       {"r.txt"}},
  };
  const std::string earlier = "\"0.96\",\"TEKTRONIX,THS 720P\"\r\n";
  for (const Case& c : cases) {
    SCOPED_TRACE(c.environment.back());
    TempDir dir;
    for (const std::string& name : c.present) writeFileBytes(dir.file(name), earlier);
    SimInstrument sim(dir, {"--no-pace"});
    RunRequest request;
    request.arguments = c.arguments;
    request.workingDirectory = dir.path();
    request.environment = c.environment;
    request.environment.push_back("MEVRAK_COM1=" + sim.linkPath());
    request.input = InputKind::devNull;
    RunResult result = runProgram(request);
    EXPECT_TRUE(result.end.exitedWith(status(ExitStatus::refused))) << result.end;
    EXPECT_EQ(result.standardError, c.standardError);
    EXPECT_EQ(result.standardOutput, "");
    for (const std::string& name : c.present) EXPECT_EQ(readFileBytes(dir.file(name)), earlier) << name;
    for (const char* name : {"dmm1.tmp", "dmm2.tmp", ".mevrak-join-AbC123", "NEW.TXT", "run.csv"})
      EXPECT_FALSE(pathExists(dir.file(name))) << name;
    sim.stop();
    EXPECT_EQ(sim.receivedBytes(), "") << "the instrument was not touched";
  }
}

TEST_F(CsvFileTest, RunThatFindsNoInstrumentLeavesNoFileBehind) {
  SimInstrument sim(dir, {"--no-pace", "--id", "TEKTRONIX,THS720"});
  RunResult result = runProgram(withCsv(sim, {"-N2", "-I1"}));
  EXPECT_TRUE(result.end.exitedWith(status(ExitStatus::instrumentNotFound))) << result.end;
  EXPECT_FALSE(pathExists(dir.file("log.csv")));
}

}  // namespace
}  // namespace mevrak::e2e
