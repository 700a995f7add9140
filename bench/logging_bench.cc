// Measures a logging run of the real mevrak at -I1: the CPU time it uses per
// minute, and how far each "DMM:VAL?" leaves from its due time on the tick
// grid. The bench is the instrument itself, on a pseudo-terminal, so that it
// can stamp each command the moment its last byte arrives.
//
//   logging_bench [READINGS] [MEVRAK]
//   logging_bench --mqtt [READINGS] [MEVRAK]
//
// With --mqtt it starts Debian's mosquitto on a free port of 127.0.0.1 and
// makes two runs, one without and one with MEVRAK_MQTT: the query timing of
// each, and the CPU time that publishing adds per reading.

#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <pty.h>
#include <sched.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/socket.h>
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
#include <string>
#include <vector>

namespace {

constexpr double kTickSeconds = 65536.0 / 1193182.0;
constexpr double kPeriodSeconds = 18 * kTickSeconds;

double monotonicSeconds() {
  timespec now{};
  clock_gettime(CLOCK_MONOTONIC, &now);
  return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) * 1e-9;
}

void reply(int fd, const char* text) {
  std::string bytes = std::string(text) + "\r";
  if (::write(fd, bytes.data(), bytes.size()) < 0) std::perror("write");
}

/// What one logging run showed.
struct RunFigures {
  std::vector<double> arrivals;
  double cpuSeconds = 0;
  double elapsedSeconds = 0;
};

/// A logging run of `readings` at -I1 with `environment` ("NAME=value")
/// added; false when it could not be made.
bool measureRun(const std::string& mevrak, int readings, const std::vector<std::string>& environment,
                RunFigures& figures) {
  int master = -1;
  int slave = -1;
  char slaveName[256];
  if (openpty(&master, &slave, slaveName, nullptr, nullptr) != 0) {
    std::perror("openpty");
    return false;
  }
  termios raw{};
  tcgetattr(slave, &raw);
  cfmakeraw(&raw);
  tcsetattr(slave, TCSANOW, &raw);

  char directory[] = "/tmp/mevrak-bench-XXXXXX";
  if (mkdtemp(directory) == nullptr) {
    std::perror("mkdtemp");
    return false;
  }
  int keyboard[2];
  if (pipe(keyboard) != 0) return false;

  double started = monotonicSeconds();
  pid_t child = fork();
  if (child == 0) {
    if (chdir(directory) != 0) _exit(127);
    dup2(keyboard[0], 0);
    int null = open("/dev/null", O_WRONLY);
    dup2(null, 1);
    setenv("MEVRAK_COM1", slaveName, 1);
    for (const std::string& setting : environment) putenv(const_cast<char*>(setting.c_str()));
    std::string count = "-N" + std::to_string(readings);
    execl(mevrak.c_str(), mevrak.c_str(), count.c_str(), "-I1", static_cast<char*>(nullptr));
    _exit(127);
  }
  close(keyboard[0]);
  close(slave);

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
      figures = {arrivals, cpu, elapsed};
      ended = true;
    }
  }
  close(master);
  close(keyboard[1]);
  std::filesystem::remove_all(directory);
  return true;
}

/// Prints the run's CPU and its queries against the tick grid.
bool report(const RunFigures& figures) {
  const std::vector<double>& arrivals = figures.arrivals;
  double cpu = figures.cpuSeconds;
  double elapsed = figures.elapsedSeconds;
  std::printf("run: %d readings at -I1 in %.1f s\n", static_cast<int>(arrivals.size()), elapsed);
  std::printf("cpu: %.1f ms user+system in all, %.2f ms per minute, %.4f %% of one core\n", cpu * 1e3,
              cpu * 1e3 * 60.0 / elapsed, 100.0 * cpu / elapsed);
  if (arrivals.size() < 2) {
    std::fprintf(stderr, "too few readings\n");
    return false;
  }

  // Offsets from the grid: reading k is due k periods after the first; the
  // grid's phase is taken from the earliest reading, so offsets are >= 0.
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
  double slope = (n * sumKO - sumK * sumO) / (n * sumKK - sumK * sumK);
  for (std::size_t k = 0; k < offsets.size(); ++k) {
    if (offsets[k] > 1.0) std::printf("reading %zu: %.3f ms late\n", k + 1, offsets[k]);
  }
  std::vector<double> sorted = offsets;
  std::sort(sorted.begin(), sorted.end());
  auto percentile = [&](double p) { return sorted[static_cast<std::size_t>(std::ceil(p * (n - 1)))]; };
  std::size_t within1 = static_cast<std::size_t>(
      std::count_if(sorted.begin(), sorted.end(), [](double o) { return o <= 1.0; }));
  std::printf("grid: period %.3f ms; offsets from the grid: median %.3f ms, p99 %.3f ms, max %.3f ms\n",
              kPeriodSeconds * 1e3, percentile(0.5), percentile(0.99), sorted.back());
  std::printf(
      "grid: %zu of %zu within 1 ms (%.1f %%), %zu beyond 5 ms; drift %.4f ms per reading\n", within1,
      sorted.size(), 100.0 * static_cast<double>(within1) / n,
      static_cast<std::size_t>(std::count_if(sorted.begin(), sorted.end(), [](double o) { return o > 5.0; })),
      slope);
  return true;
}

/// A port of 127.0.0.1 that nothing listens on just now.
int freePort() {
  int socket = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof address;
  (void)::bind(socket, reinterpret_cast<sockaddr*>(&address), sizeof address);
  (void)::getsockname(socket, reinterpret_cast<sockaddr*>(&address), &length);
  ::close(socket);
  return ntohs(address.sin_port);
}

/// Without and with publishing to a broker of our own.
int compareWithBroker(const std::string& mevrak, int readings) {
  char directory[] = "/tmp/mevrak-broker-XXXXXX";
  if (mkdtemp(directory) == nullptr) return 1;
  int port = freePort();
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
  RunFigures off;
  RunFigures on;
  std::string address = "MEVRAK_MQTT=mqtt://127.0.0.1:" + std::to_string(port) + "/bench/logging";
  bool measured = measureRun(mevrak, readings, {}, off) && measureRun(mevrak, readings, {address}, on);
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
  if (!report(off)) return 1;
  std::printf("== mqtt on\n");
  if (!report(on)) return 1;
  std::printf("broker: the run's retained state: %s", state.empty() ? "none\n" : state.c_str());
  double perReading = (on.cpuSeconds - off.cpuSeconds) * 1e3 / static_cast<double>(on.arrivals.size());
  std::printf("published: %.3f ms of CPU per reading published\n", perReading);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  bool broker = argc > 1 && std::string(argv[1]) == "--mqtt";
  if (broker) {
    --argc;
    ++argv;
  }
  int readings = argc > 1 ? std::atoi(argv[1]) : 60;
  // The bench stamps each command as it arrives: it must not be the one held
  // back on a busy machine. Without the privilege it stays as it is.
  sched_param priority{};
  priority.sched_priority = sched_get_priority_min(SCHED_FIFO);
  // mevrak itself starts as an ordinary process and asks for its own.
  (void)sched_setscheduler(0, SCHED_FIFO | SCHED_RESET_ON_FORK, &priority);
  std::string mevrak = argc > 2 ? argv[2] : MEVRAK_BINARY;
  if (broker) return compareWithBroker(mevrak, readings);
  RunFigures figures;
  return measureRun(mevrak, readings, {}, figures) && report(figures) ? 0 : 1;
}
