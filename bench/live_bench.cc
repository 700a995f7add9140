// Measures what the live picture costs a logging run, in one run: the logging bench at -I1 without it, with
// MEVRAK_LIVE=png:FILE and with MEVRAK_LIVE=window under a virtual X server (each "DMM:VAL?" against the tick
// grid, and the CPU the run used per reading), and the memory the per-column summary holds for 100 and for
// 1,000,000 readings.
//
//   live_bench [READINGS] [MEVRAK]
//
// MEVRAK: the program to measure, the build's own by default.

#include <sys/stat.h>
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <random>
#include <string>

#include "graph/live_picture.h"
#include "tests/kit/x_server.h"

namespace {

struct Figures {
  double median = NAN;
  double p99 = NAN;
  double max = NAN;
  double cpuMilliseconds = NAN;
  int readings = 0;
};

/// The number after `label` in `text`.
double numberAfter(const std::string& text, const std::string& label) {
  std::size_t at = text.find(label);
  return at == std::string::npos ? NAN : std::atof(text.c_str() + at + label.size());
}

/// Where the logging bench is and which program it runs (empty: the build's own).
struct Bench {
  std::string path;
  std::string program;
};

/// One run of the logging bench, beside this program, as this user, with `setting` as MEVRAK_LIVE.
Figures loggingRun(const Bench& bench, int readings, const std::string& setting) {
  std::string command = (setting.empty() ? "" : "MEVRAK_LIVE=" + setting + " ") + bench.path + " --one " +
                        std::to_string(readings) + (bench.program.empty() ? "" : " '" + bench.program + "'") +
                        " 2>&1";
  std::string output = mevrak::commandOutput(command);
  Figures figures;
  figures.median = numberAfter(output, "median ");
  figures.p99 = numberAfter(output, "p99 ");
  figures.max = numberAfter(output, "max ");
  figures.cpuMilliseconds = numberAfter(output, "cpu: ");
  figures.readings = static_cast<int>(numberAfter(output, "run: "));
  if (figures.readings == 0) std::fprintf(stderr, "%s:\n%s\n", command.c_str(), output.c_str());
  return figures;
}

/// A long run for the timing and a short one, so that what a reading costs is told apart from what starting
/// costs once (loading a library, opening a window).
struct Mode {
  Figures run;
  double cpuPerReading = NAN;
};

constexpr int kShortRun = 10;

Mode measure(const Bench& bench, int readings, const std::string& setting) {
  Mode mode;
  mode.run = loggingRun(bench, readings, setting);
  Figures brief = loggingRun(bench, kShortRun, setting);
  mode.cpuPerReading =
      (mode.run.cpuMilliseconds - brief.cpuMilliseconds) / (mode.run.readings - brief.readings);
  return mode;
}

void printMode(const char* label, const Mode& mode, const Mode& off) {
  const Figures& run = mode.run;
  std::printf("live %s: median %.3f ms, p99 %.3f ms, max %.3f ms late; cpu %.3f ms a reading", label,
              run.median, run.p99, run.max, mode.cpuPerReading);
  if (&mode != &off) {
    std::printf(" (%+.3f ms against off); p99 %+.3f ms, max %+.3f ms against off",
                mode.cpuPerReading - off.cpuPerReading, run.p99 - off.run.p99, run.max - off.run.max);
  }
  std::printf("\n");
}

/// The bytes the summary holds once `count` readings of a noisy drift fill a plot of as many.
std::size_t summaryBytes(std::int32_t count) {
  mevrak::RunOptions options;
  options.sampleLimit = count;
  mevrak::LiveReadings readings(options, mevrak::RunInfo{});
  std::mt19937 random(20);
  std::normal_distribution<float> noise(0, 0.01f);
  float value = 1;
  for (std::int32_t k = 0; k < count; ++k) {
    value += noise(random);
    // One reading in a thousand fails.
    readings.add(k % 1000 == 999 ? std::nullopt : std::optional(value), "12-25-2026", "12:00:00");
  }
  return readings.summary().bytesHeld();
}

}  // namespace

int main(int argc, char** argv) {
  int readings = argc > 1 ? std::atoi(argv[1]) : 60;
  Bench bench{std::filesystem::path(argv[0]).parent_path() / "logging_bench", argc > 2 ? argv[2] : ""};

  char directory[] = "/tmp/mevrak-live-bench-XXXXXX";
  if (mkdtemp(directory) == nullptr) return 1;
  std::string image = std::string(directory) + "/live.png";

  Mode off = measure(bench, readings, "");
  Mode png = measure(bench, readings, "png:" + image);
  printMode("off", off, off);
  printMode("png", png, off);
  std::fflush(stdout);
  if (mevrak::onPath("Xvfb")) {
    mevrak::VirtualServer server;
    if (server.running()) printMode("window", measure(bench, readings, "window"), off);
  } else {
    std::printf("live window: Xvfb is not installed\n");
  }
  std::filesystem::remove_all(directory);

  for (std::int32_t count : {100, 1'000'000}) {
    std::printf("summary: %d readings hold %zu bytes\n", count, summaryBytes(count));
  }
  return 0;
}
