// Measures how the PNG encoder does on the program's own frames, for each PNG filter, deflate strategy and
// level: the bytes of the image and the time to encode it (the best of a few runs, as a busy machine only
// ever adds to it), for the graph of 10,000 readings and for the live picture of a 60-reading run after each
// reading (a steady reading, as the logging bench's instrument gives, and a sine, whose first readings move
// the range). The live pictures are encoded whole and in bands of 16 rows, where only the bands that changed
// are compressed again.
//
//   png_bench

#include <time.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <optional>
#include <string>
#include <vector>

#include "graph/live_picture.h"
#include "platform/display/png_display.h"

namespace {

using Frame = std::vector<std::uint8_t>;

double monotonicSeconds() {
  timespec now{};
  clock_gettime(CLOCK_MONOTONIC, &now);
  return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) * 1e-9;
}

/// The pictures of a run of `count` readings, one after each reading (or only the last).
std::vector<Frame> runFrames(int count, bool steady, bool everyReading) {
  mevrak::RunOptions options;
  options.sampleLimit = count;
  options.intervalSeconds = 1;
  mevrak::RunInfo info;
  info.instrumentId = "TEKTRONIX,THS 720P,0,BENCH";
  info.dmmSettings = ":DMM:FUNCTION DCV";
  info.startDate = "01-03-2027";
  info.startTime = "12:00:00";
  mevrak::LiveReadings readings(options, info);
  mevrak::LivePicture picture;
  std::vector<Frame> frames;
  for (int k = 0; k < count; ++k) {
    float value = steady ? 1.0f : static_cast<float>(2.0 + 1.5 * std::sin(k * 0.3));
    char time[16];
    std::snprintf(time, sizeof time, "12:%02d:%02d", k / 60 % 60, k % 60);
    readings.add(value, "01-03-2027", time);
    if (everyReading || k == count - 1) {
      const mevrak::GraphicsScreen& screen = picture.draw(readings);
      frames.emplace_back(screen.pixels().begin(), screen.pixels().end());
    }
  }
  return frames;
}

struct Result {
  std::size_t bytes = 0;
  double seconds = 1e9;
};

/// The frames encoded in order by one encoder: the bytes of the last image and the time per frame, the best
/// of `runs` passes.
Result encodeAll(const std::vector<Frame>& frames, const mevrak::PngSettings& settings, int runs) {
  Result result;
  for (int run = 0; run < runs; ++run) {
    mevrak::PaletteEncoder encoder(settings);
    double started = monotonicSeconds();
    std::size_t bytes = 0;
    for (const Frame& frame : frames) bytes = encoder.encode(frame).size();
    result.seconds =
        std::min(result.seconds, (monotonicSeconds() - started) / static_cast<double>(frames.size()));
    result.bytes = bytes;
  }
  return result;
}

const char* filterName(mevrak::PngFilter filter) {
  switch (filter) {
    case mevrak::PngFilter::none:
      return "none";
    case mevrak::PngFilter::sub:
      return "sub";
    case mevrak::PngFilter::up:
      return "up";
  }
  return "?";
}

const char* strategyName(mevrak::DeflateStrategy strategy) {
  switch (strategy) {
    case mevrak::DeflateStrategy::standard:
      return "default";
    case mevrak::DeflateStrategy::filtered:
      return "filtered";
    case mevrak::DeflateStrategy::runLengths:
      return "rle";
  }
  return "?";
}

}  // namespace

int main() {
  using mevrak::DeflateStrategy;
  using mevrak::PngFilter;
  const std::vector<Frame> graph = runFrames(10000, false, false);
  const std::vector<Frame> steady = runFrames(60, true, true);
  const std::vector<Frame> sine = runFrames(60, false, true);
  const mevrak::PngSettings chosen;
  std::printf("%-8s %-9s %5s | %-24s | %-24s | %-24s\n", "filter", "strategy", "level",
              "graph, 10000 readings", "live, steady, a frame", "live, sine, a frame");
  auto show = [](const Result& r) {
    char text[64];
    std::snprintf(text, sizeof text, "%6zu bytes %7.3f ms", r.bytes, r.seconds * 1e3);
    return std::string(text);
  };
  for (PngFilter filter : {PngFilter::none, PngFilter::sub, PngFilter::up}) {
    for (DeflateStrategy strategy :
         {DeflateStrategy::standard, DeflateStrategy::filtered, DeflateStrategy::runLengths}) {
      for (int level : {1, 6, 9}) {
        mevrak::PngSettings settings{level, strategy, filter, 0};
        bool isChosen = filter == chosen.filter && strategy == chosen.strategy && level == chosen.level;
        std::printf("%-8s %-9s %5d | %-24s | %-24s | %-24s%s\n", filterName(filter), strategyName(strategy),
                    level, show(encodeAll(graph, settings, 5)).c_str(),
                    show(encodeAll(steady, settings, 2)).c_str(), show(encodeAll(sine, settings, 2)).c_str(),
                    isChosen ? "  <- the graph" : "");
      }
    }
  }
  const mevrak::PngSettings live = mevrak::kLivePngSettings;
  std::printf("%-8s %-9s %5d | %-24s | %-24s | %-24s  <- the live picture, bands of %zu rows\n",
              filterName(live.filter), strategyName(live.strategy), live.level, "-",
              show(encodeAll(steady, live, 5)).c_str(), show(encodeAll(sine, live, 5)).c_str(),
              live.bandRows);
  return 0;
}
