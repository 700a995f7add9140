#pragma once

// For tests: the numbered error an action raises, a recording end of the program, and a fresh temporary
// directory.

#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "core/channels.h"
#include "core/error_line.h"
#include "core/numbered_error.h"
#include "core/run_control.h"

namespace mevrak {

/// The number the action raised, 0 when it raised none.
template <class Action>
int errorOf(Action&& action) {
  try {
    action();
  } catch (const NumberedError& failure) {
    return failure.number();
  }
  return 0;
}

/// Records the end of the program instead of ending it.
class RecordingEnd : public EndServices {
 public:
  void closeAllChannels() override {
    events.push_back("close");
    if (channels) channels->closeAll();
  }
  void writeReportLine(std::string_view line) override { events.push_back("report:" + std::string(line)); }
  bool interactive() override { return isInteractive; }
  void waitForKeyToReturn() override { events.push_back("key wait"); }
  void restoreTerminal() override { events.push_back("restore"); }

  /// Closed at the end, when set.
  Channels* channels = nullptr;
  bool isInteractive = false;
  std::vector<std::string> events;
};

/// Every line for the user while it lives, as the user would see it.
class CapturedErrorLines {
 public:
  CapturedErrorLines() {
    setErrorLineWriter([this](std::string_view line) { lines.emplace_back(line); });
  }
  ~CapturedErrorLines() { setErrorLineWriter(nullptr); }
  CapturedErrorLines(const CapturedErrorLines&) = delete;
  CapturedErrorLines& operator=(const CapturedErrorLines&) = delete;

  std::vector<std::string> lines;
};

/// A fresh temporary directory, removed with everything in it afterwards. With `Enter::yes` it is the current
/// directory meanwhile.
class TemporaryDirectory {
 public:
  enum class Enter { no, yes };
  explicit TemporaryDirectory(Enter enter = Enter::yes) {
    std::string pattern = (std::filesystem::temp_directory_path() / "mevrak-test-XXXXXX").string();
    path_ = ::mkdtemp(pattern.data());
    if (enter == Enter::yes) {
      previous_ = std::filesystem::current_path();
      std::filesystem::current_path(path_);
    }
  }
  ~TemporaryDirectory() {
    if (!previous_.empty()) std::filesystem::current_path(previous_);
    std::filesystem::remove_all(path_);
  }
  TemporaryDirectory(const TemporaryDirectory&) = delete;
  TemporaryDirectory& operator=(const TemporaryDirectory&) = delete;

  const std::filesystem::path& path() const { return path_; }
  /// The path of `name` inside it.
  std::string operator/(const std::string& name) const { return (path_ / name).string(); }

 private:
  std::filesystem::path path_;
  std::filesystem::path previous_;
};

/// The bytes of a file on disk right now; empty when there is none.
inline std::string fileBytes(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream bytes;
  bytes << in.rdbuf();
  return bytes.str();
}

}  // namespace mevrak
