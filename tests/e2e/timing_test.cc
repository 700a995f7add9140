// The logging run's timing: the tick and main threads at the lowest
// real-time priority while it logs (where the system allows it, as it allows
// root), ordinary priority in every graph view, and -V saying which.

#include <gtest/gtest.h>
#include <sched.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "tests/e2e/harness.h"

namespace mevrak::e2e {
namespace {

using namespace std::chrono_literals;

/// The scheduling policy of each thread of `pid` (field 41 of its stat).
std::vector<int> threadPolicies(pid_t pid) {
  std::vector<int> policies;
  std::error_code failure;
  for (const auto& task :
       std::filesystem::directory_iterator("/proc/" + std::to_string(pid) + "/task", failure)) {
    std::ifstream file(task.path() / "stat");
    std::string stat((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
    std::size_t nameEnd = stat.rfind(')');
    if (nameEnd == std::string::npos) continue;
    // Fields from the third on follow the name; the policy is the 41st.
    std::istringstream fields(stat.substr(nameEnd + 2));
    std::string field;
    for (int number = 3; number <= 41 && fields >> field; ++number) {
      if (number == 41) policies.push_back(std::stoi(field));
    }
  }
  return policies;
}

bool allAt(const std::vector<int>& policies, int policy) {
  if (policies.empty()) return false;
  for (int each : policies) {
    if (each != policy) return false;
  }
  return true;
}

// On standard error: the console's lines are those of a run without them.
constexpr const char* kRealTimeLine = "mevrak: timing: real-time priority\n";
constexpr const char* kOrdinaryLine = "mevrak: timing: ordinary priority; see Timing in the README\n";

TEST(TimingTest, ALoggingRunLogsAtTheTimingItSaysAndDrawsItsGraphAtOrdinaryPriority) {
  TempDir dir;
  SimInstrument sim(dir, {"--no-pace", "--source", "ramp:1:1", "--id", "TEKTRONIX,THS 720P", "--settings",
                          ":DMM:FUNCTION DCV"});
  ASSERT_TRUE(sim.started());
  std::string image = dir.file("graph.png");
  RunRequest request;
  request.arguments = {"-N2", "-I1", "-G", "-V"};
  request.workingDirectory = dir.path();
  request.environment = {"MEVRAK_DISPLAY=png:" + image, "MEVRAK_COM1=" + sim.linkPath()};
  ProgramRun run(request);
  ASSERT_TRUE(run.waitForOutput("Press any key to terminate logging")) << run.output();
  std::vector<int> logging = threadPolicies(run.pid());
  EXPECT_TRUE(eventually([&] { return !run.errorOutput().empty(); }, 5000ms));
  bool realTime = run.errorOutput() == kRealTimeLine;
  EXPECT_TRUE(realTime || run.errorOutput() == kOrdinaryLine) << run.errorOutput();
  EXPECT_EQ(run.output().find("timing:"), std::string::npos) << run.output();
  EXPECT_NE(run.output().find("THS DMM settings : :DMM:FUNCTION DCV\r\nLogging "), std::string::npos)
      << run.output();
  if (geteuid() == 0) {
    EXPECT_TRUE(realTime) << "root may take it";
  }
  EXPECT_GE(logging.size(), 2u) << "the main and the tick thread";
  EXPECT_TRUE(allAt(logging, realTime ? SCHED_FIFO : SCHED_OTHER));
  EXPECT_TRUE(eventually([&] { return pathExists(image); }, 15000ms)) << "the graph follows the run";
  EXPECT_TRUE(allAt(threadPolicies(run.pid()), SCHED_OTHER)) << "given back before the graph view";
  run.sendKeys("x");
  RunResult result = run.finish();
  EXPECT_TRUE(result.end.exitedWith(0)) << result.end;
}

TEST(TimingTest, TheGraphOfAFileNeverTakesRealTimePriorityNorSaysATiming) {
  TempDir dir;
  writeFileBytes(
      dir.file("MEVRAK.TXT"),
      "\"0.96\",\"TEKTRONIX,THS 720P\"\r\n\"12-22-2026\",\"09:30:15\",\"12-22-2026\",\"09:30:17\"\r\n"
      "2,1\r\n   1.0000,   1.5000,   2.0000\r\n\":DMM:FUNCTION DCV\"\r\n"
      "Reserved1\r\nReserved2\r\nReserved3\r\n   1.0000\r\n   2.0000\r\n");
  std::string image = dir.file("graph.png");
  RunRequest request;
  request.arguments = {"-O", "-V"};
  request.workingDirectory = dir.path();
  request.environment = {"MEVRAK_DISPLAY=png:" + image};
  ProgramRun run(request);
  EXPECT_TRUE(eventually([&] { return pathExists(image); }, 10000ms));
  EXPECT_TRUE(allAt(threadPolicies(run.pid()), SCHED_OTHER));
  run.sendKeys("x");
  RunResult result = run.finish();
  EXPECT_TRUE(result.end.exitedWith(0)) << result.end;
  EXPECT_EQ(result.standardOutput.find("timing:"), std::string::npos);
  EXPECT_EQ(result.standardError.find("timing:"), std::string::npos);
}

}  // namespace
}  // namespace mevrak::e2e
