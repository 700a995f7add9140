// mevrak as a service from the outside: its unit and example settings, and the notification protocol received
// on a socket of the test's own.

#include <gtest/gtest.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "tests/e2e/harness.h"

namespace mevrak::e2e {
namespace {

using Clock = std::chrono::steady_clock;

/// A datagram socket bound at a path, as the service manager's notification socket is, receiving on a thread
/// of its own until it is destroyed.
class NotificationSocket {
 public:
  // A failure is not thrown but left for bound() to tell, so a test that relies on received() must
  // assert bound() first.
  explicit NotificationSocket(const std::string& path) : path_(path) {
    fd_ = ::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    // The address is zeroed and one byte is held back, so the copied path ends in a null. A longer
    // path would be cut off here; the length test below keeps it from being bound.
    std::strncpy(address.sun_path, path.c_str(), sizeof address.sun_path - 1);
    bound_ = fd_ >= 0 && path.size() < sizeof address.sun_path &&
             ::bind(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
    // The thread starts in the body, when mutex_ and received_, declared after receiver_, are
    // already constructed.
    if (bound_) receiver_ = std::thread([this] { receive(); });
  }
  // The order matters: the receiver must have left its loop, normally within about 50 ms, before
  // the descriptor it polls is closed. The name is removed because bind() fails on an existing
  // path and the next round of a test binds the same one.
  ~NotificationSocket() {
    stopping_ = true;
    if (receiver_.joinable()) receiver_.join();
    if (fd_ >= 0) ::close(fd_);
    ::unlink(path_.c_str());
  }
  bool bound() const { return bound_; }

  struct Datagram {
    std::string text;
    Clock::time_point at;
  };
  // Returns a copy made under the lock, so a caller can walk it while the thread goes on
  // appending. Iterators from two calls belong to different vectors.
  std::vector<Datagram> received() {
    std::lock_guard lock(mutex_);
    return received_;
  }

 private:
  void receive() {
    while (!stopping_) {
      pollfd ready{fd_, POLLIN, 0};
      // The 50 ms limit lets the loop look at stopping_ again when nothing arrives; a timeout and
      // an error both lead back there.
      if (::poll(&ready, 1, 50) <= 0) continue;
      char buffer[4096];
      ssize_t got = ::recv(fd_, buffer, sizeof buffer, 0);
      if (got < 0) continue;
      // One recv() takes one datagram, so messages are not joined, but one over 4096 bytes would
      // be cut. The lock is taken after the wait so that received() is not held up.
      std::lock_guard lock(mutex_);
      received_.push_back({std::string(buffer, static_cast<std::size_t>(got)), Clock::now()});
    }
  }

  std::string path_;
  int fd_ = -1;
  bool bound_ = false;
  std::atomic<bool> stopping_ = false;
  std::thread receiver_;
  std::mutex mutex_;
  std::vector<Datagram> received_;
};

// Compares whole lines: "WATCHDOG=1" is found behind a STATUS line in the same message, but not in
// "WATCHDOG=10".
bool holds(const std::string& message, const std::string& line) {
  std::istringstream lines(message);
  for (std::string each; std::getline(lines, each);)
    if (each == line) return true;
  return false;
}

class ServiceTest : public ::testing::Test {
 protected:
  TempDir dir;
};

/// The lines of a file, or none.
std::vector<std::string> fileLines(const std::string& path) {
  std::vector<std::string> lines;
  std::ifstream file(path);
  for (std::string line; std::getline(file, line);) lines.push_back(line);
  return lines;
}

/// An environment file as systemd reads one: NAME=value lines, comments and blank lines left out, a value in
/// double quotes without them.
std::map<std::string, std::string> environmentFile(const std::string& path) {
  std::map<std::string, std::string> settings;
  for (const std::string& line : fileLines(path)) {
    if (line.empty() || line[0] == '#') continue;
    // The name ends at the first equals sign, so a value may itself hold more of them. If a name
    // comes twice, the later value stays.
    auto equals = line.find('=');
    if (equals == std::string::npos) continue;
    std::string value = line.substr(equals + 1);
    if (value.size() >= 2 && value.front() == '"' && value.back() == '"')
      value = value.substr(1, value.size() - 2);
    settings[line.substr(0, equals)] = value;
  }
  return settings;
}

// A run of blanks counts as one separator and yields no empty word: "-N2  -I1" gives "-N2" and
// "-I1".
std::vector<std::string> words(const std::string& text) {
  std::vector<std::string> split;
  std::istringstream in(text);
  for (std::string word; in >> word;) split.push_back(word);
  return split;
}

const std::string kUnit = std::string(MEVRAK_SOURCE_DIR) + "/service/mevrak@.service";
const std::string kExample = std::string(MEVRAK_SOURCE_DIR) + "/service/bench.conf";

TEST_F(ServiceTest, TheUnitPassesSystemdsOwnCheck) {
  if (::access("/usr/bin/systemd-analyze", X_OK) != 0) GTEST_SKIP() << "no systemd-analyze here";
  // The unit as installed, its program the one built.
  std::string unit = dir.file("mevrak@.service");
  std::string text;
  for (std::string line : fileLines(kUnit)) {
    // 26 is the length of the text just matched, its blank included, so the unit's arguments stay.
    // The path is replaced because the check complains of a program that is not there, and
    // /usr/bin/mevrak need not be installed.
    if (line.starts_with("ExecStart=/usr/bin/mevrak "))
      line = "ExecStart=" MEVRAK_BINARY " " + line.substr(26);
    text += line + "\n";
  }
  writeFileBytes(unit, text);
  RunRequest verify;
  verify.program = "/usr/bin/systemd-analyze";
  verify.arguments = {"verify", "--man=no", unit};
  verify.input = InputKind::devNull;
  RunResult result = runProgram(verify);
  EXPECT_TRUE(result.end.exitedWith(0)) << result.end << result.standardError << result.standardOutput;
  // Warnings can come with exit status 0, so standard error must be empty too.
  EXPECT_EQ(result.standardError, "");
}

TEST_F(ServiceTest, TheExampleSettingsRunAsTheUnitStartsThemAndEachRunIsKept) {
  std::vector<std::string> unit = fileLines(kUnit);
  auto has = [&](const std::string& line) { return std::find(unit.begin(), unit.end(), line) != unit.end(); };
  for (const char* line :
       {"Type=notify", "EnvironmentFile=/etc/mevrak/%i.conf", "ExecStart=/usr/bin/mevrak $MEVRAK_ARGS",
        "StateDirectory=mevrak/%i", "WorkingDirectory=/var/lib/mevrak/%i", "StandardInput=null",
        "User=mevrak", "AmbientCapabilities=CAP_SYS_NICE"})
    EXPECT_TRUE(has(line)) << line;

  std::map<std::string, std::string> settings = environmentFile(kExample);
  ASSERT_TRUE(settings.contains("MEVRAK_COM1"));
  ASSERT_TRUE(settings.contains("MEVRAK_ARGS"));
  EXPECT_EQ(words(settings["MEVRAK_ARGS"]), (std::vector<std::string>{"-N360", "-I10"}));
  ASSERT_TRUE(settings.contains("MEVRAK_KEEP"));
  // The bench's instrument and a shorter run; the rest as the example has it.
  SimInstrument sim(dir, {"--no-pace", "--stay"});
  settings["MEVRAK_COM1"] = sim.linkPath();
  settings["MEVRAK_ARGS"] = "-N2  -I1";
  std::filesystem::create_directory(dir.file("state"));
  // The second run has the same settings and directory as the first; if it reused the kept file's
  // name, one file would be left and the count below would fail.
  for (int run = 0; run < 2; ++run) {
    RunRequest request;
    // $MEVRAK_ARGS, unbraced, is split into words at blanks.
    request.arguments = words(settings["MEVRAK_ARGS"]);
    request.workingDirectory = dir.file("state");
    request.input = InputKind::devNull;
    for (const auto& [name, value] : settings) request.environment.push_back(name + "=" + value);
    RunResult result = runProgram(request);
    EXPECT_TRUE(result.end.exitedWith(0)) << result.end << result.standardError;
  }
  std::vector<std::string> kept;
  for (const auto& entry : std::filesystem::directory_iterator(dir.file("state/runs")))
    kept.push_back(entry.path().filename().string());
  EXPECT_EQ(kept.size(), 2u) << "two runs, two results files kept";
}

TEST_F(ServiceTest, ReadyStatusKeepAliveWhileTheInstrumentIsAwayOrAReadWaitsThenStopping) {
  struct Case {
    const char* what;
    std::vector<std::string> simOptions;
  };
  // The identity and settings queries are replies 1 and 2, the first reading reply 3.
  const Case cases[] = {
      {"away for 5 s", {"--no-pace", "--replug-after", "3:5000"}},
      {"a reply 4.5 s late", {"--no-pace", "--late-reply", "4:4500"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Bound before the run so that READY=1 has somewhere to go, and destroyed at the end of the
    // round so that the path is free for the next.
    NotificationSocket socket(dir.file("notify"));
    ASSERT_TRUE(socket.bound());
    SimInstrument sim(dir, c.simOptions);
    RunRequest request;
    request.arguments = {"-N4", "-I3"};
    request.workingDirectory = dir.path();
    request.input = InputKind::devNull;
    // 8 s: twice the interval and a second, so the watchdog is not lengthened.
    request.environment = {"MEVRAK_COM1=" + sim.linkPath(), "NOTIFY_SOCKET=" + dir.file("notify"),
                           "WATCHDOG_USEC=8000000"};
    // A process id inherited from the test's own environment could tell the program that the
    // watchdog is meant for another process.
    request.unsetEnvironment = {"WATCHDOG_PID"};
    RunResult result = runProgram(request);
    EXPECT_TRUE(result.end.exitedWith(0)) << result.end << result.standardError;
    // The receiving thread may record the last datagram a moment after the program has ended,
    // hence the wait. Emptiness is tested before back() is called.
    ASSERT_TRUE(eventually(
        [&] { return !socket.received().empty() && socket.received().back().text == "STOPPING=1"; },
        Milliseconds(2000)));
    std::vector<NotificationSocket::Datagram> got = socket.received();
    ASSERT_GE(got.size(), 6u);
    EXPECT_EQ(got.front().text, "READY=1\nSTATUS=logging, no reading yet of 4");
    auto firstReading = std::find_if(got.begin(), got.end(), [](const auto& datagram) {
      return datagram.text.starts_with("STATUS=reading ");
    });
    ASSERT_NE(firstReading, got.end());
    EXPECT_TRUE(firstReading->text.starts_with("STATUS=reading 1 of 4, last ")) << firstReading->text;
    EXPECT_TRUE(got[got.size() - 2].text.starts_with("STATUS=logging done after "))
        << got[got.size() - 2].text;
    int readings = 0;
    int waitsKeptAlive = 0;
    Clock::time_point last = got.front().at;
    // Leaves out the READY=1 message and the last two, logging done and STOPPING=1, which are
    // checked apart: of nine datagrams, indexes 1 to 6 are looked at.
    for (std::size_t i = 1; i + 2 < got.size(); ++i) {
      const std::string& text = got[i].text;
      EXPECT_TRUE(holds(text, "WATCHDOG=1")) << text;
      if (text.starts_with("STATUS=reading ")) ++readings;
      // A keep-alive alone in its datagram was sent during a wait; one that comes with a reading
      // has a STATUS line beside it.
      if (text == "WATCHDOG=1") ++waitsKeptAlive;
      // Never half the watchdog's 8 s without a keep-alive.
      EXPECT_LT(got[i].at - last, std::chrono::milliseconds(4000)) << text;
      last = got[i].at;
    }
    EXPECT_EQ(readings, 4);
    // Readings about 3 s apart stay under the 4 s limit by themselves. A wait of 4.5 or 5 s does
    // not, so it has to be bridged by separate keep-alives.
    EXPECT_GE(waitsKeptAlive, 1) << "keep-alives of their own while the run waited";
  }
}

TEST_F(ServiceTest, OnTheJournalsStreamEachLineBeginsWithItsPriority) {
  SimInstrument sim(dir, {"--no-pace", "--stay"});
  SimInstrument other(dir, {"--no-pace", "--id", "FLUKE,87"}, "other");
  struct Case {
    const char* journalStream;  // "self": the stream standard error is
    std::string port;
    std::string standardError;
  };
  // The order matters: the first and third cases keep their results under the same name, so the
  // third finds runs/a.TXT taken and gets a-2. The prefixes 3, 4 and 6 are the syslog levels for
  // error, warning and information. "1:1" stands for some other stream, so no prefix is expected.
  const Case cases[] = {
      {"self", sim.linkPath(),
       "<4>mevrak: -X is not an option; mevrak -? lists them\n<6>mevrak: kept as runs/a.TXT\n"},
      {"self", other.linkPath(),
       "<4>mevrak: -X is not an option; mevrak -? lists them\n<3>mevrak: no THS 7xx found on port 1, " +
           other.linkPath() + " (MEVRAK_COM1)\n"},
      {"1:1", sim.linkPath(),
       "mevrak: -X is not an option; mevrak -? lists them\nmevrak: kept as runs/a-2.TXT\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.standardError);
    RunRequest request;
    // The shell names the pipe that is standard error as the service manager names the journal's.
    request.program = "/bin/sh";
    // With sh -c the argument after the script becomes $0, here the program, and the rest "$@".
    // Inside $(...) standard output is redirected but standard error is not, so stat prints the
    // device and inode of the very pipe that exec hands on to the program.
    request.arguments = {"-c",
                         std::string("JOURNAL_STREAM=") +
                             (std::string(c.journalStream) == "self" ? "$(stat -L -c %d:%i /proc/self/fd/2)"
                                                                     : c.journalStream) +
                             " exec \"$0\" \"$@\"",
                         MEVRAK_BINARY,
                         "-X",
                         "-N1",
                         "-I1"};
    request.workingDirectory = dir.path();
    request.input = InputKind::devNull;
    request.environment = {"MEVRAK_COM1=" + c.port, "MEVRAK_KEEP=runs/a"};
    RunResult result = runProgram(request);
    EXPECT_EQ(result.standardError, c.standardError);
  }
}

TEST_F(ServiceTest, WithoutTheSocketNothingIsSentAndTheRunIsAsEver) {
  // The socket listens although the program is not told of it, so that anything sent there would
  // show.
  NotificationSocket socket(dir.file("notify"));
  SimInstrument sim(dir, {"--no-pace"});
  RunRequest request;
  request.arguments = {"-N2", "-I1"};
  request.workingDirectory = dir.path();
  request.input = InputKind::devNull;
  // A watchdog time alone must cause neither messages nor complaints, so it is set here while the
  // socket's name is taken away.
  request.environment = {"MEVRAK_COM1=" + sim.linkPath(), "WATCHDOG_USEC=8000000"};
  request.unsetEnvironment = {"NOTIFY_SOCKET"};
  RunResult result = runProgram(request);
  EXPECT_TRUE(result.end.exitedWith(0)) << result.end;
  EXPECT_EQ(result.standardError, "");
  EXPECT_TRUE(socket.received().empty());
}

}  // namespace
}  // namespace mevrak::e2e
