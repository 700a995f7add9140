// A lab's fleet through a bridged broker: two of Debian's mosquitto on 127.0.0.1, a site broker that the
// benches publish to, bridged (with the configuration shipped in docs/mosquitto-site-bridge.conf) to a
// central broker; N pairs of ths-sim and mevrak at -I1 for a minute, bench K on lab/benchK; a subscriber on
// the central broker (mosquitto_sub, QoS 1, a kept session) stamps each message as it arrives there.
//
//   fleet_bench [N...]
//
// For each N (10, 50 and 100 unless given) three runs: plain, with the central broker stopped for 10 s in the
// middle, and with the site broker stopped for 10 s. Per run: readings lost (not arrived by the end),
// readings repeated, the delay from each reading's time (its query) to its arrival at the central broker
// (p50, p99, max), the CPU time of mevrak per reading (mean over the benches), and the CPU time of each
// broker over the run.

#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "tests/kit/free_port.h"
#include "tests/kit/iso_time.h"

namespace {

using namespace std::chrono_literals;

constexpr int kReadings = 60;
constexpr auto kOutage = 10s;
/// When the outage starts, after the benches have started.
constexpr auto kOutageStart = 25s;

double cpuSeconds(const rusage& usage) {
  return static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
         static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) * 1e-6;
}

/// A child process with its output in `outputPath`.
pid_t spawn(const std::vector<std::string>& arguments, const std::string& directory,
            const std::vector<std::string>& environment, const std::string& outputPath) {
  pid_t child = fork();
  if (child != 0) return child;
  if (!directory.empty() && chdir(directory.c_str()) != 0) _exit(126);
  std::FILE* in = std::freopen("/dev/null", "r", stdin);
  std::FILE* out = std::freopen(outputPath.c_str(), "w", stdout);
  (void)in;
  (void)out;
  dup2(STDOUT_FILENO, STDERR_FILENO);
  for (const std::string& entry : environment) putenv(const_cast<char*>(entry.c_str()));
  std::vector<char*> argv;
  for (const std::string& argument : arguments) argv.push_back(const_cast<char*>(argument.c_str()));
  argv.push_back(nullptr);
  execvp(argv[0], argv.data());
  _exit(127);
}

/// Waits for `child` (signalled first when `signal` is given); its CPU time.
double reap(pid_t child, int signal = 0) {
  if (signal != 0) kill(child, signal);
  rusage usage{};
  int status = 0;
  wait4(child, &status, 0, &usage);
  return cpuSeconds(usage);
}

bool accepts(int port) {
  int fd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  address.sin_port = htons(static_cast<std::uint16_t>(port));
  bool connected = connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
  close(fd);
  return connected;
}

bool waitUntil(const auto& condition, std::chrono::seconds bound) {
  auto end = std::chrono::steady_clock::now() + bound;
  while (std::chrono::steady_clock::now() < end) {
    if (condition()) return true;
    std::this_thread::sleep_for(50ms);
  }
  return condition();
}

std::string readAll(const std::string& path) {
  std::ifstream file(path);
  std::stringstream text;
  text << file.rdbuf();
  return text.str();
}

/// A mosquitto with its configuration, persistence and log in `directory`; its CPU time adds up over
/// restarts.
class Broker {
 public:
  Broker(std::string directory, std::string configuration) : directory_(std::move(directory)) {
    std::filesystem::create_directories(directory_);
    std::ofstream(directory_ + "/mosquitto.conf") << configuration;
  }
  ~Broker() { stop(); }
  Broker(const Broker&) = delete;
  Broker& operator=(const Broker&) = delete;

  bool start(int port) {
    pid_ = spawn({"mosquitto", "-c", directory_ + "/mosquitto.conf"}, directory_, {},
                 directory_ + "/log." + std::to_string(starts_++));
    // Another program that took the port meanwhile would answer too: this broker must still be running once
    // the port answers.
    return waitUntil([port] { return accepts(port); }, 10s) && waitpid(pid_, nullptr, WNOHANG) == 0;
  }
  void stop() {
    if (pid_ > 0) cpu_ += reap(pid_, SIGTERM);
    pid_ = -1;
  }
  double cpu() const { return cpu_; }

 private:
  std::string directory_;
  pid_t pid_ = -1;
  int starts_ = 0;
  double cpu_ = 0;
};

std::string brokerHead(int port, const std::string& directory) {
  // Started as root it would become the user mosquitto, who cannot read the bench's directory.
  std::string user = geteuid() == 0 ? "user root\n" : "";
  return user + "listener " + std::to_string(port) + " 127.0.0.1\nallow_anonymous true\npersistence true\n" +
         "persistence_location " + directory + "/\nautosave_interval 1\n";
}

/// The shipped bridge configuration, pointed at the central broker on `port`.
std::string bridgeConfiguration(int port) {
  std::string shipped = readAll(std::string(MEVRAK_SOURCE_DIR) + "/docs/mosquitto-site-bridge.conf");
  return std::regex_replace(shipped, std::regex("address central\\.lab:1883"),
                            "address 127.0.0.1:" + std::to_string(port));
}

double percentile(std::vector<double> values, double share) {
  if (values.empty()) return 0;
  std::sort(values.begin(), values.end());
  std::size_t at = static_cast<std::size_t>(share * static_cast<double>(values.size() - 1) + 0.5);
  return values[std::min(at, values.size() - 1)];
}

enum class Outage { none, central, site };

const char* outageName(Outage outage) {
  switch (outage) {
    case Outage::none:
      return "plain";
    case Outage::central:
      return "central stopped 10 s";
    case Outage::site:
      return "site stopped 10 s";
  }
  return "";
}

struct Figures {
  int benches = 0;
  Outage outage = Outage::none;
  long expected = 0;
  long lost = 0;
  long repeated = 0;
  double p50 = 0, p99 = 0, max = 0;
  double cpuMsPerReading = 0;
  double centralCpu = 0, siteCpu = 0;
  int failedRuns = 0;
};

Figures runFleet(int benches, Outage outage, const std::string& root) {
  Figures figures{.benches = benches, .outage = outage};
  std::string directory =
      root + "/" + std::to_string(benches) + "-" + std::to_string(static_cast<int>(outage));
  std::filesystem::remove_all(directory);
  std::filesystem::create_directories(directory);
  int centralPort = mevrak::freeLoopbackPort();
  Broker central(directory + "/central", brokerHead(centralPort, directory + "/central"));
  if (!central.start(centralPort)) {
    std::fprintf(stderr, "fleet_bench: the central broker did not start\n");
    std::exit(1);
  }
  int sitePort = mevrak::freeLoopbackPort();
  Broker site(directory + "/site",
              brokerHead(sitePort, directory + "/site") + bridgeConfiguration(centralPort));
  if (!site.start(sitePort)) {
    std::fprintf(stderr, "fleet_bench: the site broker did not start\n");
    std::exit(1);
  }
  std::string arrivals = directory + "/arrivals";
  pid_t subscriber = spawn({"mosquitto_sub", "-h", "127.0.0.1", "-p", std::to_string(centralPort), "-t",
                            "lab/+", "-q", "1", "-c", "-i", "fleet-check", "-F", "%U %t %p"},
                           directory, {}, arrivals);
  // The subscription stands once a probe through the bridge arrives.
  pid_t probe = spawn({"mosquitto_pub", "-h", "127.0.0.1", "-p", std::to_string(sitePort), "-t", "lab/probe",
                       "-q", "1", "-m", "probe"},
                      directory, {}, directory + "/probe.log");
  reap(probe);
  if (!waitUntil([&] { return readAll(arrivals).find("lab/probe") != std::string::npos; }, 20s)) {
    std::fprintf(stderr, "fleet_bench: the probe did not come through the bridge\n");
    std::exit(1);
  }

  std::vector<pid_t> sims, loggers;
  for (int k = 1; k <= benches; ++k) {
    std::string own = directory + "/bench" + std::to_string(k);
    std::filesystem::create_directories(own);
    sims.push_back(
        spawn({THS_SIM_BINARY, "--link", own + "/ths", "--source", "ramp:0:0.5"}, own, {}, own + "/sim.log"));
  }
  for (int k = 1; k <= benches; ++k) {
    std::string own = directory + "/bench" + std::to_string(k);
    waitUntil([&] { return std::filesystem::exists(own + "/ths"); }, 10s);
  }
  for (int k = 1; k <= benches; ++k) {
    std::string own = directory + "/bench" + std::to_string(k);
    loggers.push_back(
        spawn({MEVRAK_BINARY, "-N" + std::to_string(kReadings), "-I1"}, own,
              {"MEVRAK_COM1=" + own + "/ths",
               "MEVRAK_MQTT=mqtt://127.0.0.1:" + std::to_string(sitePort) + "/lab/bench" + std::to_string(k)},
              own + "/console.log"));
  }
  if (outage != Outage::none) {
    std::this_thread::sleep_for(kOutageStart);
    Broker& away = outage == Outage::central ? central : site;
    int port = outage == Outage::central ? centralPort : sitePort;
    away.stop();
    std::this_thread::sleep_for(kOutage);
    away.start(port);
  }
  double cpu = 0;
  for (pid_t logger : loggers) {
    rusage usage{};
    int status = 0;
    wait4(logger, &status, 0, &usage);
    cpu += cpuSeconds(usage);
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) ++figures.failedRuns;
  }
  for (pid_t sim : sims) reap(sim, SIGTERM);
  // What is still on its way through the bridge.
  std::this_thread::sleep_for(5s);
  reap(subscriber, SIGTERM);
  site.stop();
  central.stop();
  figures.centralCpu = central.cpu();
  figures.siteCpu = site.cpu();

  static const std::regex kLine(R"re(^(\d+\.\d+) lab/bench(\d+) \{"n": (\d+), "time": "([^"]+)")re");
  std::map<int, std::set<int>> seen;
  std::vector<double> delays;
  std::istringstream lines(readAll(arrivals));
  long received = 0;
  for (std::string line; std::getline(lines, line);) {
    std::smatch fields;
    if (!std::regex_search(line, fields, kLine)) continue;
    ++received;
    int bench = std::stoi(fields[2]);
    int n = std::stoi(fields[3]);
    if (!seen[bench].insert(n).second) {
      ++figures.repeated;
      continue;
    }
    delays.push_back(std::stod(fields[1]) * 1000 - static_cast<double>(mevrak::epochMilliseconds(fields[4])));
  }
  figures.expected = static_cast<long>(benches) * kReadings;
  long distinct = 0;
  for (int k = 1; k <= benches; ++k) {
    for (int n = 1; n <= kReadings; ++n) distinct += seen[k].count(n);
  }
  figures.lost = figures.expected - distinct;
  figures.p50 = percentile(delays, 0.50);
  figures.p99 = percentile(delays, 0.99);
  figures.max = delays.empty() ? 0 : *std::max_element(delays.begin(), delays.end());
  figures.cpuMsPerReading = cpu * 1000 / static_cast<double>(figures.expected);
  return figures;
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<int> sizes;
  for (int at = 1; at < argc; ++at) sizes.push_back(std::atoi(argv[at]));
  if (sizes.empty()) sizes = {10, 50, 100};
  std::string root = std::filesystem::temp_directory_path() / ("fleet_bench." + std::to_string(getpid()));
  std::printf(
      "| benches | run | lost | repeated | delay p50 | p99 | max | mevrak CPU per reading | "
      "central CPU | site CPU |\n|---|---|---|---|---|---|---|---|---|---|\n");
  std::fflush(stdout);
  int failures = 0;
  for (int benches : sizes) {
    for (Outage outage : {Outage::none, Outage::central, Outage::site}) {
      Figures f = runFleet(benches, outage, root);
      std::printf(
          "| %d | %s | %ld of %ld | %ld | %.0f ms | %.0f ms | %.0f ms | %.2f ms | %.2f s | %.2f s |\n",
          f.benches, outageName(f.outage), f.lost, f.expected, f.repeated, f.p50, f.p99, f.max,
          f.cpuMsPerReading, f.centralCpu, f.siteCpu);
      if (f.failedRuns > 0) std::printf("  (%d runs ended with a status other than 0)\n", f.failedRuns);
      std::fflush(stdout);
      failures += f.lost > 0 ? 1 : 0;
    }
  }
  std::filesystem::remove_all(root);
  return failures == 0 ? 0 : 1;
}
