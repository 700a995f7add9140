#pragma once

// For tests that need a display: a virtual X server and the tools that look at it from outside.

#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

extern char** environ;

namespace mevrak {

inline bool onPath(const std::string& program) {
  const char* path = std::getenv("PATH");
  std::string rest = path ? path : "";
  while (!rest.empty()) {
    std::size_t colon = rest.find(':');
    std::string directory = rest.substr(0, colon);
    if (!directory.empty() && ::access((directory + "/" + program).c_str(), X_OK) == 0) return true;
    rest = colon == std::string::npos ? "" : rest.substr(colon + 1);
  }
  return false;
}

/// The output of a shell command, at most `limit` bytes.
inline std::string commandOutput(const std::string& command, std::size_t limit = 1 << 24) {
  std::FILE* pipe = ::popen(command.c_str(), "r");
  if (!pipe) return {};
  std::string output;
  char buffer[65536];
  std::size_t count;
  while (output.size() < limit && (count = std::fread(buffer, 1, sizeof buffer, pipe)) > 0)
    output.append(buffer, count);
  ::pclose(pipe);
  return output;
}

/// A virtual X server of 1280 by 1024 pixels for the length of a test; DISPLAY names it.
class VirtualServer {
 public:
  VirtualServer() {
    int ready[2];
    if (::pipe(ready) != 0) return;
    std::string fd = std::to_string(ready[1]);
    std::vector<std::string> arguments = {"Xvfb", "-displayfd",   fd,          "-screen",
                                          "0",    "1280x1024x24", "-nolisten", "tcp"};
    std::vector<char*> argv;
    for (std::string& argument : arguments) argv.push_back(argument.data());
    argv.push_back(nullptr);
    bool spawned = ::posix_spawnp(&pid_, "Xvfb", nullptr, nullptr, argv.data(), environ) == 0;
    ::close(ready[1]);
    // The server writes its display number once it takes connections.
    std::string number;
    pollfd readable{ready[0], POLLIN, 0};
    while (spawned && number.find('\n') == std::string::npos && ::poll(&readable, 1, 10000) == 1) {
      char byte;
      if (::read(ready[0], &byte, 1) != 1) break;
      number += byte;
    }
    ::close(ready[0]);
    if (!spawned) pid_ = -1;
    if (number.find('\n') == std::string::npos) return;
    display_ = ":" + number.substr(0, number.find('\n'));
    ::setenv("DISPLAY", display_.c_str(), 1);
    ::unsetenv("WAYLAND_DISPLAY");
  }
  ~VirtualServer() { stop(); }

  /// Ends the server now: every connection to it breaks.
  void stop() {
    if (pid_ <= 0) return;
    ::kill(pid_, SIGKILL);
    ::waitpid(pid_, nullptr, 0);
    pid_ = -1;
  }

  bool running() const { return !display_.empty(); }

 private:
  pid_t pid_ = -1;
  std::string display_;
};

/// The id of the first window whose name matches `pattern` (xdotool's regular expression), looked for until
/// it comes or 10 s have passed; empty if none came.
inline std::string windowNamed(const std::string& pattern) {
  for (int waited = 0; waited < 200; ++waited) {
    std::string found = commandOutput("xdotool search --name '" + pattern + "' 2>/dev/null");
    if (!found.empty()) return found.substr(0, found.find('\n'));
    ::usleep(50'000);
  }
  return {};
}

/// Every tool a display test drives is installed.
inline bool displayToolsInstalled() {
  for (const char* tool : {"Xvfb", "xdotool", "import"}) {
    if (!onPath(tool)) return false;
  }
  return true;
}

}  // namespace mevrak
