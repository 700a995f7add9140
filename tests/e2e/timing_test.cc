// The logging run's timing: the tick and main threads at the lowest real-time priority while it logs (where
// the system allows it, as it allows root), ordinary priority in every graph view, and -V saying which.

#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sched.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "tests/e2e/harness.h"
#include "tests/kit/free_port.h"
#include "tests/kit/x_server.h"

namespace mevrak::e2e {
namespace {

using namespace std::chrono_literals;

/// One thread of a process as /proc tells it.
struct TaskState {
  pid_t id = 0;
  std::string name;
  int policy = -1;
  /// User and system time so far, in clock ticks.
  long long cpuTicks = 0;
};

/// Each thread of `pid`: its name (field 2 of its stat), its scheduling policy (field 41) and the time it has
/// run (fields 14 and 15).
std::vector<TaskState> threadStates(pid_t pid) {
  std::vector<TaskState> tasks;
  std::error_code failure;
  for (const auto& task :
       std::filesystem::directory_iterator("/proc/" + std::to_string(pid) + "/task", failure)) {
    std::ifstream file(task.path() / "stat");
    std::string stat((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
    std::size_t nameStart = stat.find('(');
    std::size_t nameEnd = stat.rfind(')');
    if (nameStart == std::string::npos || nameEnd == std::string::npos) continue;
    TaskState state;
    state.id = std::stoi(stat.substr(0, nameStart));
    state.name = stat.substr(nameStart + 1, nameEnd - nameStart - 1);
    // Fields from the third on follow the name.
    std::istringstream fields(stat.substr(nameEnd + 2));
    std::string field;
    for (int number = 3; number <= 41 && fields >> field; ++number) {
      if (number == 14 || number == 15) state.cpuTicks += std::stoll(field);
      if (number == 41) state.policy = std::stoi(field);
    }
    tasks.push_back(state);
  }
  return tasks;
}

std::vector<int> threadPolicies(pid_t pid) {
  std::vector<int> policies;
  for (const TaskState& task : threadStates(pid)) policies.push_back(task.policy);
  return policies;
}

bool allAt(const std::vector<int>& policies, int policy) {
  // An empty list proves nothing about the threads, so it must not pass as agreement.
  if (policies.empty()) return false;
  for (int each : policies) {
    if (each != policy) return false;
  }
  return true;
}

/// The names of the threads of `pid` that run at real-time priority, sorted: the main thread shows the
/// program's name.
std::vector<std::string> realTimeThreads(const std::vector<TaskState>& tasks) {
  std::vector<std::string> names;
  for (const TaskState& task : tasks) {
    if (task.policy == SCHED_FIFO || task.policy == SCHED_RR) names.push_back(task.name);
  }
  std::sort(names.begin(), names.end());
  return names;
}

/// A pseudo-terminal whose far end answers the dialogue as the instrument does and then sends reading lines
/// as fast as the line takes them, without end: an instrument or a device gone wild.
class FloodingDevice {
 public:
  FloodingDevice() {
    master_ = ::posix_openpt(O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (master_ < 0 || ::grantpt(master_) != 0 || ::unlockpt(master_) != 0) return;
    path_ = ::ptsname(master_);
    // Held open here too, so that the far end never sees a hang-up: before the program opens the device and
    // after it has closed it, the flood just waits.
    slave_ = ::open(path_.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (slave_ < 0 || ::pipe2(stop_, O_CLOEXEC) != 0) return;
    thread_ = std::thread([this] { serve(); });
  }
  ~FloodingDevice() {
    if (thread_.joinable()) {
      (void)!::write(stop_[1], "x", 1);
      thread_.join();
    }
    for (int fd : {master_, slave_, stop_[0], stop_[1]}) {
      if (fd >= 0) ::close(fd);
    }
  }
  FloodingDevice(const FloodingDevice&) = delete;
  FloodingDevice& operator=(const FloodingDevice&) = delete;

  bool opened() const { return thread_.joinable(); }
  const std::string& path() const { return path_; }
  /// The flood's bytes the line has taken so far.
  long long bytesSent() const { return sent_.load(); }

 private:
  void serve() {
    std::string flood;
    for (int line = 0; line < 400; ++line) flood += "1.2500E+00\r";
    std::string command;
    bool flooding = false;
    for (;;) {
      pollfd watched[2] = {{master_, static_cast<short>(POLLIN | (flooding ? POLLOUT : 0)), 0},
                           {stop_[0], POLLIN, 0}};
      if (::poll(watched, 2, 1000) < 0 && errno != EINTR) return;
      if (watched[1].revents != 0) return;
      char bytes[256];
      ssize_t got = (watched[0].revents & POLLIN) ? ::read(master_, bytes, sizeof bytes) : 0;
      for (ssize_t i = 0; i < got; ++i) {
        if (bytes[i] != '\r' && bytes[i] != '\n') {
          command += bytes[i];
          continue;
        }
        if (command == "*IDN?") answer("TEKTRONIX,THS 720P,0,CF:91.1CT FV:v1.00 DMM:v1.05\r");
        if (command == ":VERBOSE 0;:HEADER 1;:DMM?") {
          answer(":DMM:FUNCTION DCV;RANGE AUTO\r");
          flooding = true;
        }
        command.clear();
      }
      if (flooding && (watched[0].revents & POLLOUT)) {
        ssize_t wrote = ::write(master_, flood.data(), flood.size());
        if (wrote > 0) sent_ += wrote;
      }
    }
  }
  void answer(std::string_view reply) { (void)!::write(master_, reply.data(), reply.size()); }

  int master_ = -1;
  int slave_ = -1;
  int stop_[2] = {-1, -1};
  std::string path_;
  std::atomic<long long> sent_{0};
  std::thread thread_;
};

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
  EXPECT_GE(logging.size(), 3u) << "the main, the tick and the serial receiver's thread";
  if (realTime) {
    EXPECT_EQ(realTimeThreads(threadStates(run.pid())), (std::vector<std::string>{"mevrak", "tick"}))
        << "the threads outside input drives run at ordinary priority";
  } else {
    EXPECT_TRUE(allAt(logging, SCHED_OTHER));
  }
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

TEST(TimingTest, AFloodOfRepliesGetsNoRealTimeThreadBusyAndAStopStillEndsTheRunAtOnce) {
  if (geteuid() != 0) GTEST_SKIP() << "real-time priority needs root or cap_sys_nice";
  TempDir dir;
  FloodingDevice device;
  ASSERT_TRUE(device.opened());
  RunRequest request;
  // One reading at once, then a day's wait with the line flooding.
  request.arguments = {"-N2", "-I86400", "-V"};
  request.workingDirectory = dir.path();
  request.environment = {"MEVRAK_COM1=" + device.path()};
  ProgramRun run(request);
  ASSERT_TRUE(run.waitForOutput("Press any key to terminate logging")) << run.output();
  ASSERT_TRUE(eventually([&] { return run.errorOutput().find(kRealTimeLine) != std::string::npos; }, 5000ms))
      << run.errorOutput();
  std::vector<TaskState> before = threadStates(run.pid());
  long long sentBefore = device.bytesSent();
  auto started = std::chrono::steady_clock::now();
  std::this_thread::sleep_for(2s);
  std::vector<TaskState> after = threadStates(run.pid());
  double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
  EXPECT_GT(device.bytesSent() - sentBefore, 10'000) << "the line took the flood";

  EXPECT_EQ(realTimeThreads(after), (std::vector<std::string>{"mevrak", "tick"}));
  bool receiverSeen = false;
  long long realTimeTicks = 0;
  for (const TaskState& task : after) {
    if (task.name == "serial-receive") {
      receiverSeen = true;
      EXPECT_EQ(task.policy, SCHED_OTHER);
    }
    if (task.policy != SCHED_FIFO) continue;
    for (const TaskState& earlier : before) {
      if (earlier.id == task.id) realTimeTicks += task.cpuTicks - earlier.cpuTicks;
    }
  }
  EXPECT_TRUE(receiverSeen);
  double share = static_cast<double>(realTimeTicks) / static_cast<double>(::sysconf(_SC_CLK_TCK)) / seconds;
  EXPECT_LE(share, 0.05) << "of a core, at real-time priority";
  std::printf("real-time threads under the flood: %.1f %% of a core\n", share * 100);

  auto stopSent = std::chrono::steady_clock::now();
  run.sendSignal(SIGTERM);
  RunResult result = run.finish();
  double stopSeconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - stopSent).count();
  std::printf("the stop took %.3f s\n", stopSeconds);
  EXPECT_LT(stopSeconds, 1.5);
  EXPECT_TRUE(result.end.exitedWith(0)) << result.end << result.standardError;
  EXPECT_TRUE(pathExists(dir.file("MEVRAK.TXT"))) << "a stop keeps the reading taken";
}

/// A TCP port of 127.0.0.1 that takes connections and never answers: a broker that is slow to speak, enough
/// for the client library to start its network thread.
class SilentListener {
 public:
  SilentListener() : listener_(listenOnLoopback()) {}
  ~SilentListener() {
    if (listener_.fd >= 0) ::close(listener_.fd);
  }
  SilentListener(const SilentListener&) = delete;
  SilentListener& operator=(const SilentListener&) = delete;

  int port() const { return listener_.port; }

 private:
  LoopbackListener listener_;
};

/// Whether a library whose file name holds `name` is mapped into `pid`.
bool mapsLibrary(pid_t pid, const std::string& name) {
  std::ifstream maps("/proc/" + std::to_string(pid) + "/maps");
  for (std::string line; std::getline(maps, line);) {
    if (line.find(name) != std::string::npos) return true;
  }
  return false;
}

TEST(TimingTest, TheThreadsTheLibrariesStartRunAtOrdinaryPriority) {
  if (geteuid() != 0) GTEST_SKIP() << "real-time priority needs root or cap_sys_nice";
  if (!displayToolsInstalled()) GTEST_SKIP() << "Xvfb, xdotool or import is not installed";
  VirtualServer server;
  ASSERT_TRUE(server.running());
  SilentListener broker;
  ASSERT_NE(broker.port(), 0);
  TempDir dir;
  SimInstrument sim(dir, {"--no-pace"});
  ASSERT_TRUE(sim.started());
  RunRequest request;
  request.arguments = {"-N2", "-I86400", "-V"};
  request.workingDirectory = dir.path();
  request.environment = {"MEVRAK_COM1=" + sim.linkPath(), "MEVRAK_LIVE=window",
                         std::string("DISPLAY=") + std::getenv("DISPLAY"),
                         "MEVRAK_MQTT=mqtt://127.0.0.1:" + std::to_string(broker.port()) + "/lab/bench"};
  ProgramRun run(request);
  ASSERT_TRUE(run.waitForOutput("Press any key to terminate logging")) << run.output();
  ASSERT_TRUE(eventually([&] { return run.errorOutput().find(kRealTimeLine) != std::string::npos; }, 5000ms))
      << run.errorOutput();
  // The drawing thread has started SDL for its window; looking the window up through another X client
  // is left to the live window's own tests.
  ASSERT_TRUE(eventually([&] { return mapsLibrary(run.pid(), "libSDL2"); }, 10000ms))
      << "the live window's library was never started: " << run.errorOutput();
  // The main, tick, serial, live view, hand-over and the client library's network threads.
  ASSERT_TRUE(eventually([&] { return threadStates(run.pid()).size() >= 6; }, 10000ms))
      << threadStates(run.pid()).size() << " threads";
  std::vector<TaskState> tasks = threadStates(run.pid());
  EXPECT_EQ(realTimeThreads(tasks), (std::vector<std::string>{"mevrak", "tick"}));
  for (const TaskState& task : tasks) {
    if (task.name != "mevrak" && task.name != "tick") {
      EXPECT_EQ(task.policy, SCHED_OTHER) << task.name;
    }
  }
  run.sendSignal(SIGKILL);
  run.finish();
}

// A window chosen by itself for the graph after logging is tried at the graph, at ordinary priority: any
// thread SDL starts would inherit the real-time priority of the logging main thread.
TEST(TimingTest, AWindowChosenByItselfForTheGraphStartsNoRealTimeThread) {
  if (geteuid() != 0) GTEST_SKIP() << "real-time priority needs root or cap_sys_nice";
  if (!displayToolsInstalled()) GTEST_SKIP() << "Xvfb, xdotool or import is not installed";
  VirtualServer server;
  ASSERT_TRUE(server.running());
  TempDir dir;
  SimInstrument sim(dir, {"--no-pace"});
  ASSERT_TRUE(sim.started());
  RunRequest request;
  request.arguments = {"-N2", "-I86400", "-G", "-V"};
  request.workingDirectory = dir.path();
  request.environment = {"MEVRAK_COM1=" + sim.linkPath(), std::string("DISPLAY=") + std::getenv("DISPLAY"),
                         std::string("LSAN_OPTIONS=suppressions=") + LSAN_SUPPRESSIONS};
  request.unsetEnvironment = {"MEVRAK_DISPLAY"};
  request.input = InputKind::terminal;
  request.output = OutputKind::terminal;
  ProgramRun run(request);
  ASSERT_TRUE(run.waitForOutput("Press any key to terminate logging")) << run.output();
  ASSERT_TRUE(eventually([&] { return run.errorOutput().find(kRealTimeLine) != std::string::npos; }, 5000ms))
      << run.errorOutput();
  EXPECT_FALSE(mapsLibrary(run.pid(), "libSDL2")) << "SDL is left alone while the run logs";
  std::vector<TaskState> tasks = threadStates(run.pid());
  EXPECT_EQ(realTimeThreads(tasks), (std::vector<std::string>{"mevrak", "tick"}));
  for (const TaskState& task : tasks) {
    if (task.name != "mevrak" && task.name != "tick") {
      EXPECT_EQ(task.policy, SCHED_OTHER) << task.name;
    }
  }
  run.sendKeys("x");
  EXPECT_FALSE(windowNamed("^mevrak$").empty()) << "the graph comes in its window";
  EXPECT_TRUE(allAt(threadPolicies(run.pid()), SCHED_OTHER));
  run.sendKeys("x");
  RunResult result = run.finish();
  EXPECT_TRUE(result.end.exitedWith(0)) << result.end << result.standardError;
}

}  // namespace
}  // namespace mevrak::e2e
