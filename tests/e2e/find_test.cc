// mevrak-find, the built companion, against the simulated instrument and a device that never answers.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <string>

#include "tests/e2e/harness.h"

namespace mevrak::e2e {
namespace {

/// A pseudo-terminal whose far end never says anything.
class SilentDevice {
 public:
  // Any step that fails leaves path_ empty, and the tests can check for that before handing the
  // path to the finder.
  SilentDevice() {
    // O_NOCTTY keeps the pair from becoming the test's own terminal, and O_CLOEXEC keeps the
    // master out of the programs the test starts.
    master_ = ::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (master_ >= 0 && ::grantpt(master_) == 0 && ::unlockpt(master_) == 0) path_ = ::ptsname(master_);
  }
  // Closing the master hangs up the other side, so the object has to outlive the finder's run.
  ~SilentDevice() {
    if (master_ >= 0) ::close(master_);
  }
  const std::string& path() const { return path_; }

 private:
  int master_ = -1;
  std::string path_;
};

RunRequest findRequest(std::vector<std::string> arguments) {
  RunRequest request;
  request.program = MEVRAK_FIND_BINARY;
  request.arguments = std::move(arguments);
  return request;
}

TEST(FindTest, NamesTheInstrumentWithItsSettingAndTellsTheSilentDeviceApart) {
  TempDir dir;
  SimInstrument sim(dir, {"--id", "TEKTRONIX,THS 720P,0"});
  ASSERT_TRUE(sim.started());
  SilentDevice silent;
  ASSERT_FALSE(silent.path().empty());
  // The finder reports the devices in the order they are named here, and the whole output is
  // compared, so swapping the paths changes the expected text.
  RunResult result = runProgram(findRequest({"--no-scan", sim.linkPath(), silent.path()}));
  EXPECT_TRUE(result.end.exitedWith(0)) << result.end << result.standardError;
  EXPECT_EQ(result.standardOutput, sim.linkPath() + ": TEKTRONIX,THS 720P,0\n" +
                                       "  MEVRAK_COM1=" + sim.linkPath() + "\n" + silent.path() +
                                       ": no answer to *IDN?\n" + "1 THS 7xx found\n");
  // The simulator is expected to end by itself; otherwise waitForEnd kills it and adds a failure.
  // Its log is compared only after that, when nothing more can be added.
  sim.waitForEnd();
  EXPECT_EQ(sim.receivedBytes(), "*IDN?\r\n") << "the one query and nothing else";
}

TEST(FindTest, NoInstrumentIsAFailureAndAMissingDeviceIsSaidSo) {
  TempDir dir;
  SilentDevice silent;
  // TempDir::file only builds the path and creates nothing, so the open fails with "No such file
  // or directory".
  std::string missing = dir.file("no-such-device");
  RunResult result = runProgram(findRequest({"--no-scan", silent.path(), missing}));
  EXPECT_TRUE(result.end.exitedWith(1)) << result.end;
  EXPECT_NE(result.standardOutput.find(missing + ": not opened (No such file or directory)\n"),
            std::string::npos)
      << result.standardOutput;
  EXPECT_EQ(result.standardError, "mevrak-find: " + missing + ": No such file or directory\n")
      << "standard error says why, in the finder's name";
  EXPECT_TRUE(result.standardOutput.ends_with("no THS 7xx found\n"));
}

TEST(FindTest, ADeviceALoggingRunHoldsIsSkippedAndSaidSo) {
  TempDir dir;
  SimInstrument sim(dir, {"--no-pace", "--source", "constant:1"});
  ASSERT_TRUE(sim.started());
  RunRequest logging;
  logging.arguments = {"-N100", "-I1"};
  logging.workingDirectory = dir.path();
  logging.environment = {"MEVRAK_COM1=" + sim.linkPath()};
  ProgramRun run(logging);
  // The prompt shows that logging has begun. Without this wait the finder could reach the device
  // first.
  ASSERT_TRUE(run.waitForOutput("Press any key to terminate logging ..."));
  RunResult result = runProgram(findRequest({"--no-scan", sim.linkPath()}));
  EXPECT_TRUE(result.end.exitedWith(1)) << result.end;
  EXPECT_EQ(result.standardOutput, sim.linkPath() + ": held by another program; skipped\nno THS 7xx found\n");
  EXPECT_NE(result.standardError.find("in use by another program"), std::string::npos)
      << result.standardError;
  // The key ends the logging long before its 100 readings are taken.
  run.sendKeys("q");
  EXPECT_TRUE(run.finish().end.exitedWith(0));
}

}  // namespace
}  // namespace mevrak::e2e
