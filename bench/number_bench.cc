// Measures textToNumber against a plain strtod over the same readings, laid out as the results file lays them
// out ("   1.2345" and its line end). The best of a few passes counts for each, so that a stray interruption
// does not.
//
//   number_bench [TEXTS] [PASSES]

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "text/number_format.h"

namespace {

/// Readings from -999.9999 to 9999.9999 in the picture "####.####", one a line, from a fixed seed.
std::string readingLines(int count) {
  std::string lines;
  std::uint64_t state = 0x2545F4914F6CDD1DULL;
  for (int i = 0; i < count; ++i) {
    state = state * 6364136223846793005ULL + 1442695040888963407ULL;
    auto tenThousandths = static_cast<std::int64_t>((state >> 33) % 109999999) - 9999999;
    char line[32];
    std::snprintf(line, sizeof line, "%9.4f\r\n", static_cast<double>(tenThousandths) / 10000.0);
    lines += line;
  }
  return lines;
}

double secondsSince(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

/// The shortest of `passes` runs of `pass`, in seconds; `pass` returns a sum that is kept so that the work is
/// not optimised away.
template <class Pass>
double bestSeconds(int passes, Pass&& pass, double& sum) {
  double best = 1e300;
  for (int i = 0; i < passes; ++i) {
    auto start = std::chrono::steady_clock::now();
    sum = pass();
    best = std::min(best, secondsSince(start));
  }
  return best;
}

}  // namespace

int main(int argc, char** argv) {
  int count = argc > 1 ? std::atoi(argv[1]) : 1000000;
  int passes = argc > 2 ? std::atoi(argv[2]) : 5;
  std::string lines = readingLines(count);
  std::vector<std::string_view> texts;
  for (std::size_t at = 0; at < lines.size();) {
    std::size_t end = lines.find('\r', at);
    texts.emplace_back(lines.data() + at, end - at);
    at = end + 2;
  }

  double numberSum = 0;
  double numberSeconds = bestSeconds(
      passes,
      [&] {
        double sum = 0;
        for (std::string_view text : texts) sum += mevrak::textToNumber(text);
        return sum;
      },
      numberSum);
  double strtodSum = 0;
  double strtodSeconds = bestSeconds(
      passes,
      [&] {
        double sum = 0;
        for (std::string_view text : texts) sum += std::strtod(text.data(), nullptr);
        return sum;
      },
      strtodSum);

  int mismatches = 0;
  for (std::string_view text : texts) {
    if (mevrak::textToNumber(text) != std::strtod(text.data(), nullptr)) ++mismatches;
  }
  double perText = 1e9 / static_cast<double>(texts.size());
  std::printf("texts: %zu like \"%.*s\", best of %d passes\n", texts.size(),
              static_cast<int>(texts[0].size()), texts[0].data(), passes);
  std::printf("textToNumber: %8.2f ms, %6.1f ns a text\n", numberSeconds * 1e3, numberSeconds * perText);
  std::printf("strtod:       %8.2f ms, %6.1f ns a text\n", strtodSeconds * 1e3, strtodSeconds * perText);
  std::printf("ratio: %.2f (textToNumber / strtod)\n", numberSeconds / strtodSeconds);
  if (mismatches != 0 || numberSum != strtodSum) {
    std::printf("values differ from strtod for %d texts\n", mismatches);
    return 1;
  }
  return 0;
}
