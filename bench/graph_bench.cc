// Draws a results file of many readings with the real mevrak (-O: the graph written as a PNG, and with no
// graphics screen, the text screen alone) and, in the same run, the same readings with gnuplot (a 640 by 480
// PNG line plot), next to the floor: a hand-written pass that reads the file with read(2), scans each fixed
// picture into a number and keeps the minimum and the maximum. Beside them a plain fgets+strtod pass, and
// mevrak's results reader alone (in this process, no drawing), and both again on the same file with its lines
// ended by a line feed alone. Prints wall time (the best of five runs, as a busy machine only ever adds to
// it) and peak memory of each, for each size.
//
//   graph_bench [--program MEVRAK] [READINGS...] (default 10000 1000000 10000000)
//
// MEVRAK: the program to measure, the build's own by default.

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <limits>
#include <string>
#include <vector>

#include "graph/results_reader.h"
#include "platform/files/posix_file_system.h"
#include "tests/kit/fake_program.h"

namespace {

double monotonicSeconds() {
  timespec now{};
  clock_gettime(CLOCK_MONOTONIC, &now);
  return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) * 1e-9;
}

struct Measure {
  double seconds = 0;
  long peakKilobytes = 0;
  bool ok = false;
};

/// Runs a program to its end in `directory` with standard input on /dev/null.
Measure runMeasured(const std::string& directory, const std::vector<std::string>& arguments,
                    const std::vector<std::string>& environment) {
  double started = monotonicSeconds();
  pid_t child = fork();
  if (child == 0) {
    if (chdir(directory.c_str()) != 0) _exit(127);
    int null = open("/dev/null", O_RDWR);
    dup2(null, 0);
    dup2(null, 1);
    for (const std::string& entry : environment) putenv(const_cast<char*>(entry.c_str()));
    std::vector<char*> argv;
    for (const std::string& argument : arguments) argv.push_back(const_cast<char*>(argument.c_str()));
    argv.push_back(nullptr);
    execvp(argv[0], argv.data());
    _exit(127);
  }
  int status = 0;
  rusage usage{};
  wait4(child, &status, 0, &usage);
  Measure measure;
  measure.seconds = monotonicSeconds() - started;
  measure.peakKilobytes = usage.ru_maxrss;
  measure.ok = WIFEXITED(status) && WEXITSTATUS(status) == 0;
  return measure;
}

/// The floor: every line read with fgets and its number with strtod.
Measure plainPass(const std::string& path) {
  double started = monotonicSeconds();
  std::FILE* file = std::fopen(path.c_str(), "r");
  char line[256];
  double sum = 0;
  while (std::fgets(line, sizeof line, file) != nullptr) sum += std::strtod(line, nullptr);
  std::fclose(file);
  Measure measure;
  measure.seconds = monotonicSeconds() - started;
  measure.ok = sum != 0;
  return measure;
}

/// Lines in front of the readings.
constexpr int kHeaderLines = 8;

/// The floor: read(2) into one buffer, each picture's digits scanned into a whole number and scaled by its
/// places behind the point, the minimum and maximum kept.
Measure handWrittenPass(const std::string& path) {
  constexpr double kScale[] = {1, 1e1, 1e2, 1e3, 1e4, 1e5, 1e6, 1e7, 1e8};
  static char buffer[64 * 1024];
  double started = monotonicSeconds();
  int file = open(path.c_str(), O_RDONLY);
  float lowest = std::numeric_limits<float>::infinity();
  float highest = -lowest;
  long line = 0;
  long long whole = 0;
  int places = 0;
  bool point = false;
  bool negative = false;
  for (ssize_t count; (count = read(file, buffer, sizeof buffer)) > 0;) {
    for (ssize_t i = 0; i < count; ++i) {
      char c = buffer[i];
      if (c >= '0' && c <= '9') {
        whole = whole * 10 + (c - '0');
        places += point;
      } else if (c == '.') {
        point = true;
      } else if (c == '-') {
        negative = true;
      } else if (c == '\n') {
        if (line++ >= kHeaderLines) {
          auto value =
              static_cast<float>(static_cast<double>(negative ? -whole : whole) / kScale[places & 7]);
          lowest = std::min(lowest, value);
          highest = std::max(highest, value);
        }
        whole = 0;
        places = 0;
        point = negative = false;
      }
    }
  }
  close(file);
  Measure measure;
  measure.seconds = monotonicSeconds() - started;
  measure.ok = lowest <= highest;
  return measure;
}

/// mevrak's results reader alone, as the graph view drives it: the header, then one reading a sample, over
/// the real file system.
Measure readerPass(const std::string& path) {
  static mevrak::FakeProgram* fake = new mevrak::FakeProgram;
  fake->program.options.resultsName = path;
  mevrak::PosixFileSystem files;
  double started = monotonicSeconds();
  mevrak::ResultsReader reader(fake->program, files);
  reader.openResults();
  reader.readResultsHeader();
  float lowest = std::numeric_limits<float>::infinity();
  float highest = -lowest;
  for (std::int32_t x = 1; x <= reader.header().sampleCount; ++x) {
    reader.readReading();
    lowest = std::min(lowest, reader.reading());
    highest = std::max(highest, reader.reading());
  }
  reader.closeResults();
  Measure measure;
  measure.seconds = monotonicSeconds() - started;
  measure.ok = lowest <= highest && fake->control.lastError() == 0;
  return measure;
}

constexpr int kRuns = 5;

/// The fastest time and the largest peak memory seen so far.
void keepBest(Measure& best, const Measure& run) {
  if (!best.ok || (run.ok && run.seconds < best.seconds)) best.seconds = run.seconds;
  best.peakKilobytes = std::max(best.peakKilobytes, run.peakKilobytes);
  best.ok = best.ok || run.ok;
}

/// A results file as mevrak writes it: the header, then one line a reading; every line ends in `lineEnd` (CR
/// LF as mevrak writes it, or a line feed alone as an editor leaves it).
void writeResults(const std::string& path, int readings, const char* lineEnd) {
  std::FILE* file = std::fopen(path.c_str(), "w");
  const char* e = lineEnd;
  std::fprintf(file,
               "\"0.96\",\"TEKTRONIX,THS 720P\"%s\"12-22-2026\",\"09:00:00\",\"12-22-2026\",\"10:00:00\"%s",
               e, e);
  std::fprintf(file, "%d,1%s   0.5000,   2.0000,   3.5000%s\":DMM:FUNCTION DCV\"%s", readings, e, e, e);
  std::fprintf(file, "Reserved1%sReserved2%sReserved3%s", e, e, e);
  for (int k = 0; k < readings; ++k) std::fprintf(file, "%9.4f%s", 2.0 + 1.5 * std::sin(k * 0.001), e);
  std::fclose(file);
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<int> sizes;
  std::string mevrakBinary = MEVRAK_BINARY;
  for (int i = 1; i < argc; ++i) {
    if (std::string(argv[i]) == "--program" && i + 1 < argc) {
      mevrakBinary = argv[++i];
    } else {
      sizes.push_back(std::atoi(argv[i]));
    }
  }
  if (sizes.empty()) sizes = {10000, 1000000, 10000000};
  char pattern[] = "/tmp/mevrak-graph-bench-XXXXXX";
  if (mkdtemp(pattern) == nullptr) return 1;
  std::string directory = pattern;

  std::printf("%-10s %-8s %10s %12s %9s\n", "readings", "what", "seconds", "peak memory", "vs floor");
  for (int readings : sizes) {
    std::string results = directory + "/GRAPH.TXT";
    std::string lineFeeds = directory + "/GRAPHLF.TXT";
    writeResults(results, readings, "\r\n");
    writeResults(lineFeeds, readings, "\n");
    // Warm the page cache so that every pass reads the same way.
    plainPass(results);
    plainPass(lineFeeds);
    std::string script = "set terminal png size 640,480; set output '" + directory + "/gnuplot.png'; plot '" +
                         results + "' every ::8 using 0:1 with lines notitle";
    Measure floor, fgets, reader, mevrak, textOnly, gnuplot, readerLf, mevrakLf;
    const std::string png = "MEVRAK_DISPLAY=png:" + directory + "/mevrak.png";
    for (int run = 0; run < kRuns; ++run) {
      keepBest(floor, handWrittenPass(results));
      keepBest(fgets, plainPass(results));
      keepBest(reader, readerPass(results));
      keepBest(mevrak, runMeasured(directory, {mevrakBinary, "-O", "-FGRAPH.TXT"}, {png}));
      keepBest(textOnly,
               runMeasured(directory, {mevrakBinary, "-O", "-FGRAPH.TXT"}, {"MEVRAK_DISPLAY=none"}));
      keepBest(gnuplot, runMeasured(directory, {"gnuplot", "-e", script}, {}));
      keepBest(readerLf, readerPass(lineFeeds));
      keepBest(mevrakLf, runMeasured(directory, {mevrakBinary, "-O", "-FGRAPHLF.TXT"}, {png}));
    }
    auto row = [&](const char* what, const Measure& measure) {
      char memory[32] = "-";
      if (measure.peakKilobytes > 0)
        std::snprintf(memory, sizeof memory, "%.1f MB", measure.peakKilobytes / 1024.0);
      std::printf("%-10d %-8s %10.4f %12s %8.2fx%s\n", readings, what, measure.seconds, memory,
                  measure.seconds / floor.seconds, measure.ok ? "" : "  (failed)");
    };
    row("floor", floor);
    row("fgets", fgets);
    row("reader", reader);
    row("mevrak", mevrak);
    row("none", textOnly);
    row("gnuplot", gnuplot);
    row("readerlf", readerLf);
    row("mevraklf", mevrakLf);
    std::printf("%-10d mevrak is %.1fx faster than gnuplot\n", readings, gnuplot.seconds / mevrak.seconds);
    std::printf(
        "%-10d line feeds alone take %.2fx the time of CR LF (mevrak -O to PNG), %.2fx (reader alone)\n",
        readings, mevrakLf.seconds / mevrak.seconds, readerLf.seconds / reader.seconds);
  }
  std::filesystem::remove_all(directory);
  return 0;
}
