// Every shell block of the README that needs no hardware, run as written against the simulated instrument,
// with the built programs first on PATH.

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "tests/e2e/harness.h"

namespace mevrak::e2e {
namespace {

struct ShellBlock {
  int line = 0;
  /// What follows "sh" on the fence: empty for a block that runs as it stands.
  std::string needs;
  std::string text;
};

/// The blocks fenced as "sh" (with what they need, if anything), their fences' indentation (a block in a list
/// item) taken off every line.
std::vector<ShellBlock> shellBlocks(const std::string& path) {
  std::ifstream file(path);
  std::vector<ShellBlock> blocks;
  std::string line;
  int number = 0;
  std::optional<ShellBlock> open;
  std::size_t indent = 0;
  bool inOtherBlock = false;
  while (std::getline(file, line)) {
    ++number;
    std::size_t start = line.find_first_not_of(' ');
    bool fence = start != std::string::npos && line.compare(start, 3, "```") == 0;
    if (open) {
      if (fence) {
        blocks.push_back(*open);
        open.reset();
      } else {
        open->text += (line.size() > indent ? line.substr(indent) : "") + "\n";
      }
    } else if (inOtherBlock) {
      inOtherBlock = !fence;
    } else if (fence) {
      std::string info = line.substr(start + 3);
      if (info == "sh" || info.starts_with("sh ")) {
        open = ShellBlock{number, info.size() > 3 ? info.substr(3) : "", ""};
        indent = start;
      } else {
        inOtherBlock = true;
      }
    }
  }
  EXPECT_FALSE(open) << "a block left open at the end of " << path;
  return blocks;
}

std::string folderOf(const std::string& path) { return path.substr(0, path.rfind('/')); }

TEST(ReadmeTest, EveryShellBlockThatNeedsNoHardwareRunsAsWritten) {
  const std::vector<ShellBlock> blocks = shellBlocks(std::string(MEVRAK_SOURCE_DIR) + "/README.md");
  int ran = 0;
  for (const ShellBlock& block : blocks) {
    if (!block.needs.empty()) {
      // Only the reasons the developer documents name.
      EXPECT_TRUE(block.needs == "needs-hardware" || block.needs == "needs-root" ||
                  block.needs == "needs-network" || block.needs == "setup")
          << "README line " << block.line << ": sh " << block.needs;
      continue;
    }
    SCOPED_TRACE("README line " + std::to_string(block.line) + ":\n" + block.text);
    TempDir dir;
    RunRequest request;
    request.program = "/bin/bash";
    request.arguments = {"-euo", "pipefail", "-c", block.text};
    request.workingDirectory = dir.path();
    request.input = InputKind::devNull;
    request.environment = {"PATH=" + folderOf(MEVRAK_BINARY) + ":" + folderOf(THS_SIM_BINARY) + ":" +
                           folderOf(MEVRAK_FIND_BINARY) + ":/usr/bin:/bin"};
    request.unsetEnvironment = {"MEVRAK_COM1",    "MEVRAK_COM2",   "MEVRAK_CSV",
                                "MEVRAK_KEEP",    "MEVRAK_MQTT",   "MEVRAK_LIVE",
                                "MEVRAK_DISPLAY", "NOTIFY_SOCKET", "JOURNAL_STREAM"};
    request.timeout = Milliseconds(60000);
    RunResult result = runProgram(request);
    EXPECT_TRUE(result.end.exitedWith(0)) << result.end << "\n"
                                          << result.standardError << result.standardOutput;
    ++ran;
  }
  // A README whose blocks the reader no longer finds would pass with nothing run.
  EXPECT_GE(ran, 4);
}

}  // namespace
}  // namespace mevrak::e2e
