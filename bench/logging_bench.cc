// Measures logging runs of the real mevrak at -I1: the CPU time each uses per minute, and how far each
// "DMM:VAL?" leaves from its due time on the tick grid. The bench is the instrument itself, on a
// pseudo-terminal, so that it can stamp each command the moment its last byte arrives.
//
// In one run it logs as root, as an ordinary user with the capability the Debian package grants (cap_sys_nice
// on a copy of the program) and as an ordinary user without it, each on an idle machine and with every core
// kept busy, and prints the table of the six. Run by anyone but root, only that user's own two rows are
// measured.
//
//   logging_bench [READINGS] [MEVRAK]
//   logging_bench --mqtt [READINGS] [MEVRAK]
//   logging_bench --one [READINGS] [MEVRAK]
//   logging_bench --syscalls [READINGS] [MEVRAK]
//
// With --mqtt it starts Debian's mosquitto on a free port of 127.0.0.1 and makes two runs as the bench's own
// user, one without and one with MEVRAK_MQTT: the query timing of each, and the CPU time that publishing adds
// per reading. With --one it makes one run as the bench's own user, in the environment it was given, and
// prints its figures as lines. With --syscalls it makes a run of 10 readings and one of READINGS under strace
// -f -c and prints the system calls a reading takes, all threads counted (the difference of the two runs over
// the readings between them, so that starting is not counted), each call by name.

#include <fcntl.h>
#include <grp.h>
#include <poll.h>
#include <pty.h>
#include <sched.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "tests/kit/free_port.h"

namespace {

constexpr double kTickSeconds = 65536.0 / 1193182.0;
constexpr double kPeriodSeconds = 18 * kTickSeconds;
/// The ordinary user the runs switch to (nobody on Debian).
constexpr uid_t kOrdinaryUser = 65534;
constexpr gid_t kOrdinaryGroup = 65534;

double monotonicSeconds() {
  timespec now{};
  clock_gettime(CLOCK_MONOTONIC, &now);
  return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) * 1e-9;
}

void reply(int fd, const char* text) {
  std::string bytes = std::string(text) + "\r";
  if (::write(fd, bytes.data(), bytes.size()) < 0) std::perror("write");
}

/// Who runs mevrak, and which binary.
struct Runner {
  std::string label;
  std::string binary;
  /// None: the bench's own user.
  std::optional<uid_t> user;
  /// "NAME=value" entries added to its environment.
  std::vector<std::string> environment;
  /// The program and arguments it runs under (strace), none to run it directly.
  std::vector<std::string> wrapper = {};
};

struct Figures {
  std::size_t readings = 0;
  double elapsedSeconds = 0;
  double cpuSeconds = 0;
  double cpuMsPerMinute = 0;
  double cpuShare = 0;
  double median = 0;
  double p99 = 0;
  double max = 0;
  double drift = 0;
  std::string timing = "-";
  bool ok = false;
};

/// A busy loop on every core, at ordinary priority, until stopped.
class BusyCores {
 public:
  BusyCores() {
    long cores = sysconf(_SC_NPROCESSORS_ONLN);
    for (long i = 0; i < cores; ++i) {
      pid_t child = fork();
      if (child == 0) {
        volatile unsigned long spin = 0;
        for (;;) spin = spin + 1;
      }
      if (child > 0) children_.push_back(child);
    }
  }
  ~BusyCores() {
    for (pid_t child : children_) kill(child, SIGKILL);
    for (pid_t child : children_) waitpid(child, nullptr, 0);
  }
  BusyCores(const BusyCores&) = delete;
  BusyCores& operator=(const BusyCores&) = delete;

 private:
  std::vector<pid_t> children_;
};

/// The text of the "timing:" line mevrak -V wrote, "-" without one.
std::string timingOf(const std::string& outputPath) {
  std::ifstream file(outputPath);
  std::string text((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
  std::size_t at = text.find("timing: ");
  if (at == std::string::npos) return "-";
  std::size_t end = text.find_first_of(";\r\n", at);
  return text.substr(at + 8, end == std::string::npos ? std::string::npos : end - at - 8);
}

/// Offsets from the grid (ms): reading k is due k periods after the first; the grid's phase is taken from the
/// earliest reading, so offsets are >= 0.
Figures gridFigures(const std::vector<double>& arrivals) {
  Figures figures;
  std::vector<double> offsets;
  for (std::size_t k = 0; k < arrivals.size(); ++k) {
    offsets.push_back(arrivals[k] - arrivals[0] - static_cast<double>(k) * kPeriodSeconds);
  }
  double earliest = *std::min_element(offsets.begin(), offsets.end());
  for (double& offset : offsets) offset = (offset - earliest) * 1e3;
  // Drift: the slope of a least-squares line through the offsets.
  double n = static_cast<double>(offsets.size());
  double sumK = 0, sumO = 0, sumKK = 0, sumKO = 0;
  for (std::size_t k = 0; k < offsets.size(); ++k) {
    double kk = static_cast<double>(k);
    sumK += kk;
    sumO += offsets[k];
    sumKK += kk * kk;
    sumKO += kk * offsets[k];
  }
  figures.drift = (n * sumKO - sumK * sumO) / (n * sumKK - sumK * sumK);
  for (std::size_t k = 0; k < offsets.size(); ++k) {
    if (offsets[k] > 1.0) std::fprintf(stderr, "reading %zu: %.3f ms late\n", k + 1, offsets[k]);
  }
  std::vector<double> sorted = offsets;
  std::sort(sorted.begin(), sorted.end());
  auto percentile = [&](double p) { return sorted[static_cast<std::size_t>(std::ceil(p * (n - 1)))]; };
  figures.median = percentile(0.5);
  figures.p99 = percentile(0.99);
  figures.max = sorted.back();
  return figures;
}

/// One logging run of `readings` readings at -I1, answered by the bench.
Figures measureRun(const Runner& runner, int readings) {
  int master = -1;
  int slave = -1;
  char slaveName[256];
  if (openpty(&master, &slave, slaveName, nullptr, nullptr) != 0) {
    std::perror("openpty");
    return {};
  }
  termios raw{};
  tcgetattr(slave, &raw);
  cfmakeraw(&raw);
  tcsetattr(slave, TCSANOW, &raw);
  char directory[] = "/tmp/mevrak-bench-XXXXXX";
  if (mkdtemp(directory) == nullptr) {
    std::perror("mkdtemp");
    return {};
  }
  if (runner.user) {
    // The user's own port and directory, as dialout and a home would give.
    if (chown(slaveName, *runner.user, kOrdinaryGroup) != 0 ||
        chown(directory, *runner.user, kOrdinaryGroup) != 0) {
      std::perror("chown");
    }
  }
  std::string outputPath = std::string(directory) + "/out";
  int keyboard[2];
  if (pipe(keyboard) != 0) return {};

  double started = monotonicSeconds();
  pid_t child = fork();
  if (child == 0) {
    if (runner.user) {
      if (setgroups(0, nullptr) != 0 || setgid(kOrdinaryGroup) != 0 || setuid(*runner.user) != 0) _exit(126);
    }
    if (chdir(directory) != 0) _exit(127);
    dup2(keyboard[0], 0);
    int output = open("out", O_WRONLY | O_CREAT | O_TRUNC, 0644);
    dup2(output, 1);
    dup2(output, 2);  // the timing line is on standard error
    setenv("MEVRAK_COM1", slaveName, 1);
    for (const std::string& setting : runner.environment) putenv(const_cast<char*>(setting.c_str()));
    std::string count = "-N" + std::to_string(readings);
    std::vector<std::string> words = runner.wrapper;
    for (const char* word : {runner.binary.c_str(), count.c_str(), "-I1", "-V"}) words.emplace_back(word);
    std::vector<char*> argv;
    for (std::string& word : words) argv.push_back(word.data());
    argv.push_back(nullptr);
    execvp(argv[0], argv.data());
    _exit(127);
  }
  close(keyboard[0]);
  close(slave);

  Figures figures;
  std::vector<double> arrivals;
  std::string line;
  bool ended = false;
  while (!ended) {
    pollfd watch{master, POLLIN, 0};
    int ready = poll(&watch, 1, 100);
    if (ready < 0 && errno != EINTR) break;
    if (ready > 0) {
      char buffer[256];
      ssize_t count = read(master, buffer, sizeof buffer);
      if (count <= 0) {
        // No peer yet, or the peer is gone: look for the end below.
        usleep(5000);
        count = 0;
      }
      double now = monotonicSeconds();
      for (ssize_t i = 0; i < count; ++i) {
        line += buffer[i];
        if (line.size() < 2 || line.compare(line.size() - 2, 2, "\r\n") != 0) continue;
        std::string command = line.substr(0, line.size() - 2);
        line.clear();
        if (command == "*IDN?") reply(master, "TEKTRONIX,THS 720P,0,BENCH");
        if (command == ":VERBOSE 0;:HEADER 1;:DMM?") reply(master, ":DMM:FUNCTION DCV");
        if (command == "DMM:VAL?") {
          arrivals.push_back(now);
          reply(master, "1.0000E+00");
        }
      }
    }
    int status;
    rusage usage{};
    if (wait4(child, &status, WNOHANG, &usage) == child) {
      double elapsed = monotonicSeconds() - started;
      double cpu = static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
                   static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) * 1e-6;
      std::fprintf(stderr, "run: %d readings at -I1 in %.1f s\n", static_cast<int>(arrivals.size()), elapsed);
      figures.elapsedSeconds = elapsed;
      figures.cpuSeconds = cpu;
      ended = true;
    }
  }
  close(master);
  close(keyboard[1]);
  std::string timing = timingOf(outputPath);
  std::filesystem::remove_all(directory);
  if (arrivals.size() < 2) {
    std::fprintf(stderr, "too few readings\n");
    return figures;
  }
  Figures grid = gridFigures(arrivals);
  grid.readings = arrivals.size();
  grid.elapsedSeconds = figures.elapsedSeconds;
  grid.cpuSeconds = figures.cpuSeconds;
  grid.cpuMsPerMinute = figures.cpuSeconds * 1e3 * 60.0 / figures.elapsedSeconds;
  grid.cpuShare = 100.0 * figures.cpuSeconds / figures.elapsedSeconds;
  grid.timing = timing;
  figures = grid;
  figures.ok = true;
  return figures;
}

/// A copy of the program that holds cap_sys_nice as the package grants it; none where the file system cannot
/// hold the capability.
std::optional<std::string> capableCopy(const std::string& mevrak, const std::string& directory) {
  std::string copy = directory + "/mevrak";
  std::error_code failure;
  std::filesystem::copy_file(mevrak, copy, failure);
  if (failure || chmod(directory.c_str(), 0755) != 0 || chmod(copy.c_str(), 0755) != 0) return std::nullopt;
  std::string command = "setcap cap_sys_nice+ep '" + copy + "' 2>/dev/null";
  if (std::system(command.c_str()) != 0) return std::nullopt;
  return copy;
}

/// Prints one run's CPU and its queries against the tick grid, as lines.
void report(const Figures& figures) {
  std::printf("run: %zu readings at -I1 in %.1f s\n", figures.readings, figures.elapsedSeconds);
  std::printf("cpu: %.1f ms user+system in all, %.2f ms per minute, %.4f %% of one core\n",
              figures.cpuSeconds * 1e3, figures.cpuMsPerMinute, figures.cpuShare);
  std::printf("grid: period %.3f ms; offsets from the grid: median %.3f ms, p99 %.3f ms, max %.3f ms\n",
              kPeriodSeconds * 1e3, figures.median, figures.p99, figures.max);
  std::printf("grid: drift %.4f ms per reading\n", figures.drift);
}

/// The calls of each name in a table of strace -c, and their total under "total".
std::map<std::string, long> callCounts(const std::string& path) {
  std::map<std::string, long> counts;
  std::ifstream table(path);
  for (std::string line; std::getline(table, line);) {
    std::vector<std::string> fields;
    std::size_t at = 0;
    while ((at = line.find_first_not_of(' ', at)) != std::string::npos) {
      std::size_t end = line.find(' ', at);
      fields.push_back(line.substr(at, end - at));
      at = end;
    }
    // "% time  seconds  usecs/call  calls  [errors]  syscall"
    if (fields.size() < 5 || fields[0].find_first_not_of("0123456789.") != std::string::npos) continue;
    counts[fields.back()] += std::atol(fields[3].c_str());
  }
  return counts;
}

/// The system calls a reading takes: two runs under strace -f -c.
int countSystemCalls(const std::string& mevrak, int readings) {
  constexpr int kShort = 10;
  if (readings <= kShort) readings = kShort + 50;
  char directory[] = "/tmp/mevrak-syscalls-XXXXXX";
  if (mkdtemp(directory) == nullptr) return 1;
  std::map<std::string, long> counts[2];
  int runs[2] = {kShort, readings};
  for (int k = 0; k < 2; ++k) {
    std::string table = std::string(directory) + "/calls" + std::to_string(k);
    Runner runner{"this user", mevrak, std::nullopt, {}, {"strace", "-f", "-c", "-o", table}};
    if (!measureRun(runner, runs[k]).ok) return 1;
    counts[k] = callCounts(table);
  }
  std::filesystem::remove_all(directory);
  auto perReading = [&](const std::string& name) {
    return static_cast<double>(counts[1][name] - counts[0][name]) / (runs[1] - runs[0]);
  };
  std::printf("syscalls: %.1f a reading (%ld in a run of %d readings, %ld in one of %d)\n",
              perReading("total"), counts[1]["total"], runs[1], counts[0]["total"], runs[0]);
  for (const auto& [name, count] : counts[1]) {
    if (name != "total" && perReading(name) >= 0.05)
      std::printf("syscalls: %-16s %5.1f\n", name.c_str(), perReading(name));
  }
  return 0;
}

/// Without and with publishing to a broker of our own.
int compareWithBroker(const std::string& mevrak, int readings) {
  char directory[] = "/tmp/mevrak-broker-XXXXXX";
  if (mkdtemp(directory) == nullptr) return 1;
  int port = mevrak::freeLoopbackPort();
  std::string config = std::string(directory) + "/mosquitto.conf";
  std::ofstream(config) << (geteuid() == 0 ? "user root\n" : "") << "listener " << port
                        << " 127.0.0.1\nallow_anonymous true\n";
  pid_t broker = fork();
  if (broker == 0) {
    int null = open("/dev/null", O_WRONLY);
    dup2(null, 1);
    dup2(null, 2);
    execlp("mosquitto", "mosquitto", "-c", config.c_str(), static_cast<char*>(nullptr));
    _exit(127);
  }
  usleep(500000);
  std::string address = "MEVRAK_MQTT=mqtt://127.0.0.1:" + std::to_string(port) + "/bench/logging";
  Figures off = measureRun({"MQTT off", mevrak, std::nullopt, {}}, readings);
  Figures on = off.ok ? measureRun({"MQTT on", mevrak, std::nullopt, {address}}, readings) : Figures{};
  bool measured = off.ok && on.ok;
  std::string state;
  if (measured) {
    std::string command = "mosquitto_sub -p " + std::to_string(port) + " -t bench/logging/run -C 1 -W 5";
    if (FILE* retained = popen(command.c_str(), "r")) {
      char text[1024];
      while (std::fgets(text, sizeof text, retained)) state += text;
      pclose(retained);
    }
  }
  kill(broker, SIGTERM);
  waitpid(broker, nullptr, 0);
  std::filesystem::remove_all(directory);
  if (!measured) return 1;
  std::printf("== mqtt off\n");
  report(off);
  std::printf("== mqtt on\n");
  report(on);
  std::printf("broker: the run's retained state: %s", state.empty() ? "none\n" : state.c_str());
  double perReading = (on.cpuSeconds - off.cpuSeconds) * 1e3 / static_cast<double>(on.readings);
  std::printf("published: %.3f ms of CPU per reading published\n", perReading);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  const std::string mode = argc > 1 ? argv[1] : "";
  bool broker = mode == "--mqtt";
  bool one = mode == "--one";
  bool calls = mode == "--syscalls";
  if (broker || one || calls) {
    --argc;
    ++argv;
  }
  int readings = argc > 1 ? std::atoi(argv[1]) : 60;
  std::string mevrak = argc > 2 ? argv[2] : MEVRAK_BINARY;
  // The bench stamps each command as it arrives: it must not be the one held back on a busy machine. Without
  // the privilege it stays as it is; mevrak and the busy loops start as ordinary processes.
  sched_param priority{};
  priority.sched_priority = sched_get_priority_min(SCHED_FIFO);
  (void)sched_setscheduler(0, SCHED_FIFO | SCHED_RESET_ON_FORK, &priority);
  if (broker) return compareWithBroker(mevrak, readings);
  if (calls) return countSystemCalls(mevrak, readings);
  if (one) {
    Figures figures = measureRun({"this user", mevrak, std::nullopt, {}}, readings);
    if (!figures.ok) return 1;
    report(figures);
    return 0;
  }

  char copies[] = "/tmp/mevrak-bench-binary-XXXXXX";
  if (mkdtemp(copies) == nullptr) return 1;
  std::vector<Runner> runners;
  if (geteuid() == 0) {
    runners.push_back({"root", mevrak, std::nullopt, {}});
    if (std::optional<std::string> copy = capableCopy(mevrak, copies)) {
      runners.push_back({"ordinary user, cap_sys_nice", *copy, kOrdinaryUser, {}});
    } else {
      std::fprintf(stderr, "no file capability here: the row of the user with it is left out\n");
    }
    runners.push_back({"ordinary user, no capability", mevrak, kOrdinaryUser, {}});
  } else {
    runners.push_back({"this user", mevrak, std::nullopt, {}});
  }

  std::printf("| logging at -I1 | run by | timing | CPU | median | p99 | max | drift a reading |\n");
  std::printf("|---|---|---|---|---|---|---|---|\n");
  bool allOk = true;
  for (bool busy : {false, true}) {
    for (const Runner& runner : runners) {
      std::fprintf(stderr, "== %s, %s (%d readings)\n", runner.label.c_str(),
                   busy ? "every core busy" : "idle", readings);
      Figures figures;
      {
        std::optional<BusyCores> load;
        if (busy) load.emplace();
        figures = measureRun(runner, readings);
      }
      allOk = allOk && figures.ok;
      std::printf("| %s | %s | %s | %.2f ms/min (%.4f %%) | %.3f ms | %.3f ms | %.3f ms | %.4f ms |\n",
                  busy ? "every core busy" : "idle", runner.label.c_str(), figures.timing.c_str(),
                  figures.cpuMsPerMinute, figures.cpuShare, figures.median, figures.p99, figures.max,
                  figures.drift);
      std::fflush(stdout);
    }
  }
  std::filesystem::remove_all(copies);
  return allOk ? 0 : 1;
}
