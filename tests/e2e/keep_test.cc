// Runs that never overwrite each other: MEVRAK_KEEP from the outside, the built mevrak against the simulated
// instrument.

#include <gtest/gtest.h>

#include <filesystem>
#include <regex>
#include <set>
#include <string>
#include <vector>

#include "core/exit_status.h"
#include "tests/e2e/harness.h"

namespace mevrak::e2e {
namespace {

// Runs the built program with MEVRAK_KEEP set and checks which files stay, under which names, and
// which templates stop a run. keeping() builds the request for a simulated instrument,
// runProgram() takes it to its end, and namesIn() lists the folder the template led to. Runs
// within one test share the same temporary folder, so a second run meets the files of the first;
// that is what brings out the -2 name.
class KeepTest : public ::testing::Test {
 protected:
  // Standard input is /dev/null, so no key can cut the two readings short. Settings in `more` are
  // NAME=value strings and go behind the two fixed ones.
  RunRequest keeping(const SimInstrument& sim, const std::string& keep, std::vector<std::string> more = {}) {
    RunRequest request;
    request.arguments = {"-N2", "-I1"};
    request.workingDirectory = dir.path();
    request.input = InputKind::devNull;
    request.environment = {"MEVRAK_COM1=" + sim.linkPath(), "MEVRAK_KEEP=" + keep};
    for (std::string& setting : more) request.environment.push_back(std::move(setting));
    return request;
  }
  // The set frees the comparison from the order in which the folder lists its entries. A folder
  // that does not exist makes directory_iterator throw, so even a test that expects no names needs
  // the run to have made it.
  std::set<std::string> namesIn(const std::string& folder) {
    std::set<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(dir.file(folder)))
      names.insert(entry.path().filename().string());
    return names;
  }

  TempDir dir;
};

TEST_F(KeepTest, TwoRunsWithOneTemplateKeepTwoFilesEachAndReplaceNone) {
  std::vector<std::string> results;
  for (int run = 1; run <= 2; ++run) {
    SCOPED_TRACE(run);
    // The ramps are ramp:10:1 and ramp:20:1, so the two results files hold different readings and
    // a kept file can be matched to its run.
    SimInstrument sim(dir, {"--no-pace", "--source", "ramp:" + std::to_string(run * 10) + ":1"});
    // The CSV name is the run's own, as the template's is.
    RunResult result =
        runProgram(keeping(sim, "runs/night/bench", {"MEVRAK_CSV=log" + std::to_string(run) + ".csv"}));
    ASSERT_TRUE(result.end.exitedWith(0)) << result.end << result.standardError;
    std::string name = run == 1 ? "runs/night/bench" : "runs/night/bench-2";
    EXPECT_EQ(result.standardError, "mevrak: kept as " + name + ".TXT and " + name + ".csv\n");
    // Read before the next run starts, because that run replaces MEVRAK.TXT.
    results.push_back(readFileBytes(dir.file("MEVRAK.TXT")).value_or("<none>"));
    EXPECT_EQ(readFileBytes(dir.file(name + ".csv")),
              readFileBytes(dir.file("log" + std::to_string(run) + ".csv")));
  }
  EXPECT_EQ(namesIn("runs/night"),
            (std::set<std::string>{"bench.TXT", "bench.csv", "bench-2.TXT", "bench-2.csv"}));
  // The second run's results file replaced the first at its name, never the kept one.
  EXPECT_NE(results[0], results[1]);
  EXPECT_EQ(readFileBytes(dir.file("runs/night/bench.TXT")), results[0]);
  EXPECT_EQ(readFileBytes(dir.file("runs/night/bench-2.TXT")), results[1]);
}

TEST_F(KeepTest, FieldsComeFromTheStartTime) {
  SimInstrument sim(dir, {"--no-pace"});
  RunResult result = runProgram(keeping(sim, "runs/%Y-%m-%d_%H%M%S", {"MEVRAK_CSV=%Y%m%d-%H%M%S.csv"}));
  ASSERT_TRUE(result.end.exitedWith(0)) << result.end << result.standardError;
  std::set<std::string> kept = namesIn("runs");
  ASSERT_EQ(kept.size(), 2u);
  // Both names share one stem, and the set sorts by character code: upper-case .TXT comes before
  // lower-case .csv, so begin() is the results file and rbegin() the CSV.
  EXPECT_TRUE(std::regex_match(*kept.begin(), std::regex(R"(\d{4}-\d\d-\d\d_\d{6}\.TXT)"))) << *kept.begin();
  EXPECT_TRUE(std::regex_match(*kept.rbegin(), std::regex(R"(\d{4}-\d\d-\d\d_\d{6}\.csv)")))
      << *kept.rbegin();
  bool csvByTime = false;
  for (const auto& entry : std::filesystem::directory_iterator(dir.path()))
    csvByTime |= std::regex_match(entry.path().filename().string(), std::regex(R"(\d{8}-\d{6}\.csv)"));
  EXPECT_TRUE(csvByTime) << "MEVRAK_CSV takes the same fields";
}

TEST_F(KeepTest, TemplateThatCannotBeUsedIsRefusedBeforeTheInstrumentIsTouched) {
  // A regular file where the template blocker/run needs a folder makes creating that folder fail
  // with "Not a directory".
  writeFileBytes(dir.file("blocker"), "a file, no folder");
  struct Case {
    std::string keep;
    std::string csv;
    std::string standardError;
  };
  const Case cases[] = {
      {"runs/%Q", "", "mevrak: MEVRAK_KEEP=runs/%Q cannot be used (%Q is no time field); no run starts\n"},
      {"runs/50%", "", "mevrak: MEVRAK_KEEP=runs/50% cannot be used (% is no time field); no run starts\n"},
      {"blocker/run", "",
       "mevrak: MEVRAK_KEEP=blocker/run cannot be used (folder blocker cannot be made: Not a directory); no "
       "run "
       "starts\n"},
      {"runs/", "",
       "mevrak: MEVRAK_KEEP=runs/ cannot be used (it names a folder, not a file); no run starts\n"},
      {"runs/a", "log-%k.csv",
       "mevrak: CSV file log-%k.csv cannot be made (%k is no time field); no run starts\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.keep);
    SimInstrument sim(dir, {"--no-pace"});
    // An empty csv field leaves MEVRAK_CSV out of the environment altogether instead of setting it
    // to nothing.
    RunResult result = runProgram(keeping(
        sim, c.keep, c.csv.empty() ? std::vector<std::string>{} : std::vector{"MEVRAK_CSV=" + c.csv}));
    EXPECT_TRUE(result.end.exitedWith(status(ExitStatus::refused))) << result.end;
    EXPECT_EQ(result.standardError, c.standardError);
    EXPECT_FALSE(pathExists(dir.file("MEVRAK.TXT")));
    EXPECT_EQ(sim.receivedBytes(), "");
  }
}

// The identity lacks the space between THS and 720, so the instrument is not accepted and the run
// ends before its first reading.
TEST_F(KeepTest, RunThatTookNoReadingKeepsNothing) {
  SimInstrument sim(dir, {"--no-pace", "--id", "TEKTRONIX,THS720"});
  RunResult result = runProgram(keeping(sim, "runs/bench"));
  EXPECT_TRUE(result.end.exitedWith(status(ExitStatus::instrumentNotFound))) << result.end;
  EXPECT_TRUE(namesIn("runs").empty());
}

}  // namespace
}  // namespace mevrak::e2e
