/*
 * Supplies the replies of a simulated instrument. makeReadingSource picks one source from the
 * options: garbage first, then a replies file, then a values file, and otherwise the function
 * described by the source text. The caller then asks that source for one reply after another,
 * without end. Files are read whole and checked when the source is made, and problems come back as
 * a SourceError text. Random sources run on SeededRandom, so the same options give the same
 * sequence again.
 */
#include "sim/reading_source.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <numbers>
#include <optional>
#include <string_view>
#include <vector>

namespace mevrak {

namespace {

/// A finite number written in full: leading and trailing blanks allowed, nothing else.
std::optional<double> parseNumber(std::string_view text) {
  std::size_t first = text.find_first_not_of(" \t\r");
  if (first == std::string_view::npos) return std::nullopt;
  std::size_t last = text.find_last_not_of(" \t\r");
  std::string trimmed(text.substr(first, last - first + 1));
  errno = 0;
  char* end = nullptr;
  double value = std::strtod(trimmed.c_str(), &end);
  // Refuses text with no number at its start, with anything left over (1.5x), out of range
  // (1e999), and the words inf and nan, which strtod would take. Hexadecimal passes: 0x10 is 16.
  if (end == trimmed.c_str() || *end != '\0' || errno == ERANGE || !std::isfinite(value)) return std::nullopt;
  return value;
}

// Empty pieces are kept, so even empty text gives one piece, and makeFunctionSource can rely on a
// first field. ramp:1: gives ramp, 1 and an empty piece, which then fails as a number.
std::vector<std::string> splitAt(std::string_view text, char separator) {
  std::vector<std::string> parts;
  std::size_t start = 0;
  while (true) {
    std::size_t end = text.find(separator, start);
    if (end == std::string_view::npos) {
      parts.emplace_back(text.substr(start));
      return parts;
    }
    parts.emplace_back(text.substr(start, end - start));
    start = end + 1;
  }
}

/// The file's bytes, or nothing with errno set.
std::optional<std::string> readWholeFile(const std::string& path) {
  int fd;
  do {
    fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) return std::nullopt;
  std::string bytes;
  char buffer[4096];
  while (true) {
    ssize_t got = ::read(fd, buffer, sizeof buffer);
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) {
      // close may change errno, and the caller builds its message from the error of the read.
      int saved = errno;
      ::close(fd);
      errno = saved;
      return std::nullopt;
    }
    if (got == 0) break;
    bytes.append(buffer, static_cast<std::size_t>(got));
  }
  ::close(fd);
  return bytes;
}

/// The lines of a file split at LF; a last line without LF counts, the empty piece after a final LF does not.
std::vector<std::string> fileLines(const std::string& bytes) {
  std::vector<std::string> lines = splitAt(bytes, '\n');
  // Only one piece is removed, so a blank line at the end of the file stays; an empty file gives
  // no lines.
  if (!lines.empty() && lines.back().empty()) lines.pop_back();
  return lines;
}

/// The readings are a function of the reading's index, so a long run shows no drift from summing steps.
class FunctionSource : public ReadingSource {
 public:
  FunctionSource(ReadingFormat format, std::function<double(std::uint64_t)> valueAt)
      : format_(format), valueAt_(std::move(valueAt)) {}
  std::string nextReply() override { return formatReading(valueAt_(index_++), format_); }

 private:
  ReadingFormat format_;
  std::function<double(std::uint64_t)> valueAt_;
  std::uint64_t index_ = 0;
};

class NoiseSource : public ReadingSource {
 public:
  NoiseSource(ReadingFormat format, double mean, double deviation, std::uint64_t seed)
      : format_(format), mean_(mean), deviation_(deviation), random_(seed) {}
  /// Box-Muller, one value of each pair: simple and the same everywhere.
  std::string nextReply() override {
    // unitInterval does not return 0, so the logarithm is finite. The radius is drawn before the
    // angle; swapping the draws would change the readings a seed gives.
    double radius = std::sqrt(-2.0 * std::log(random_.unitInterval()));
    double angle = 2.0 * std::numbers::pi * random_.unitInterval();
    return formatReading(mean_ + deviation_ * radius * std::cos(angle), format_);
  }

 private:
  ReadingFormat format_;
  double mean_;
  double deviation_;
  SeededRandom random_;
};

/// Texts given in full, sent in turn and repeated from the first after the last.
class CycleSource : public ReadingSource {
 public:
  // The list must not be empty, since nextReply indexes it and takes a remainder by its size.
  // makeReadingSource refuses empty lists first.
  explicit CycleSource(std::vector<std::string> replies) : replies_(std::move(replies)) {}
  std::string nextReply() override {
    const std::string& reply = replies_[next_];
    next_ = (next_ + 1) % replies_.size();
    return reply;
  }

 private:
  std::vector<std::string> replies_;
  std::size_t next_ = 0;
};

/// Text that holds no number: it starts with a letter that is neither an exponent letter nor a digit of any
/// base, and holds no CR, LF or NUL.
class GarbageSource : public ReadingSource {
 public:
  std::string nextReply() override {
    static constexpr std::string_view kFirst = "GHIJKLMNPQRSTUVWXYZghijklmnpqrstuvwxyz";
    static constexpr std::string_view kRest =
        "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz?*_:;<>=@~^|";
    std::size_t length = 3 + random_.next() % 10;
    std::string text(1, kFirst[random_.next() % kFirst.size()]);
    while (text.size() < length) text += kRest[random_.next() % kRest.size()];
    return text;
  }

 private:
  // The seed is fixed, so each run sends the same texts in the same order.
  SeededRandom random_{0x7468735f73696dULL};
};

SourceError sourceError(const std::string& source, const std::string& why) {
  return SourceError{"bad --source \"" + source + "\": " + why};
}

std::variant<std::unique_ptr<ReadingSource>, SourceError> makeFunctionSource(const SimOptions& options) {
  const std::string& source = options.source;
  std::vector<std::string> fields = splitAt(source, ':');
  const std::string& kind = fields[0];
  // Numbers are read before the kind is looked at, so a bad number is reported first even when the
  // kind is unknown too.
  std::vector<double> numbers;
  for (std::size_t i = 1; i < fields.size(); ++i) {
    std::optional<double> number = parseNumber(fields[i]);
    if (!number) return sourceError(source, "\"" + fields[i] + "\" is not a number");
    numbers.push_back(*number);
  }
  auto need = [&](std::size_t least, std::size_t most) {
    return numbers.size() >= least && numbers.size() <= most;
  };
  ReadingFormat format = options.format;
  if (kind == "constant") {
    if (!need(1, 1)) return sourceError(source, "constant:V");
    double value = numbers[0];
    return std::make_unique<FunctionSource>(format, [value](std::uint64_t) { return value; });
  }
  if (kind == "ramp") {
    if (!need(2, 2)) return sourceError(source, "ramp:START:STEP");
    double start = numbers[0];
    double step = numbers[1];
    // Index 3 of ramp:10:0.5 is 10 + 3 * 0.5 = 11.5. The values are captured by copy because the
    // source outlives this function.
    return std::make_unique<FunctionSource>(
        format, [start, step](std::uint64_t k) { return start + static_cast<double>(k) * step; });
  }
  if (kind == "sine") {
    if (!need(2, 3)) return sourceError(source, "sine:AMPLITUDE:PERIOD[:OFFSET]");
    double amplitude = numbers[0];
    double period = numbers[1];
    double offset = numbers.size() == 3 ? numbers[2] : 0.0;
    if (!(period > 0)) return sourceError(source, "the period must be above 0");
    return std::make_unique<FunctionSource>(format, [=](std::uint64_t k) {
      // Reducing the index to one period first keeps the angle below one turn however long the
      // run. With sine:2:4:1, index 5 leaves 1 of 4, a quarter turn, so the reading is 1 + 2 * 1 =
      // 3.
      double turns = std::fmod(static_cast<double>(k), period) / period;
      return offset + amplitude * std::sin(2.0 * std::numbers::pi * turns);
    });
  }
  if (kind == "noise") {
    if (!need(3, 3)) return sourceError(source, "noise:MEAN:SD:SEED");
    if (numbers[1] < 0) return sourceError(source, "the deviation must not be negative");
    // The upper bound keeps the cast below within 64 unsigned bits. The seed passes through a
    // double, so above 2^53 neighbouring whole numbers can become the same seed.
    if (numbers[2] < 0 || numbers[2] != std::floor(numbers[2]) || numbers[2] > 1e18) {
      return sourceError(source, "the seed must be a whole number of 0 or more");
    }
    auto seed = static_cast<std::uint64_t>(numbers[2]);
    return std::make_unique<NoiseSource>(format, numbers[0], numbers[1], seed);
  }
  return sourceError(source, "the kind is constant, ramp, sine or noise");
}

}  // namespace

// SplitMix64: the state steps by a fixed odd amount, and a copy of it is mixed by shifts and
// multiplications. Overflow wraps modulo 2^64 as part of the method; changing a constant or the
// unsigned type would change the sequence of each seed.
std::uint64_t SeededRandom::next() {
  std::uint64_t z = (state_ += 0x9e3779b97f4a7c15ULL);
  z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ULL;
  z = (z ^ (z >> 27)) * 0x94d049bb133111ebULL;
  return z ^ (z >> 31);
}

// Takes the top 53 bits, as many as a double holds exactly, over 2^53. The added half keeps the
// lowest result above 0, which the logarithm in NoiseSource needs.
double SeededRandom::unitInterval() { return (static_cast<double>(next() >> 11) + 0.5) / 9007199254740992.0; }

std::string formatReading(double value, ReadingFormat format) {
  char text[64];
  if (format == ReadingFormat::scientific) {
    std::snprintf(text, sizeof text, "%.4E", value);
    return text;
  }
  std::snprintf(text, sizeof text, "%.6f", value);
  std::string plain = text;
  // A huge value such as 1e300 is cut by snprintf to 63 characters, still above 40, so it is
  // caught here as well.
  if (plain.size() > 40) {
    std::snprintf(text, sizeof text, "%.6E", value);  // too long for a reading in fixed point
    return text;
  }
  while (plain.back() == '0') plain.pop_back();
  // Six decimals guarantee a point, where the stripping of zeros stops: 100.000000 becomes 100.
  // and then 100, while 2.500000 becomes 2.5.
  if (plain.back() == '.') plain.pop_back();
  // A tiny negative value such as -0.0000001 prints as -0.000000 and would otherwise be sent as
  // -0.
  if (plain == "-0") plain = "0";
  return plain;
}

std::variant<std::unique_ptr<ReadingSource>, SourceError> makeReadingSource(const SimOptions& options) {
  if (options.garbage) return std::make_unique<GarbageSource>();
  if (options.repliesFile || options.valuesFile) {
    const std::string& path = options.repliesFile ? *options.repliesFile : *options.valuesFile;
    std::optional<std::string> bytes = readWholeFile(path);
    if (!bytes) return SourceError{"cannot read \"" + path + "\": " + std::strerror(errno)};
    std::vector<std::string> lines = fileLines(*bytes);
    if (options.repliesFile) {
      // A blank line is a reply here, so a file of a single LF is accepted and sends empty
      // replies.
      if (lines.empty()) return SourceError{"\"" + path + "\" holds no reply line"};
      return std::make_unique<CycleSource>(std::move(lines));
    }
    std::vector<std::string> replies;
    for (std::size_t i = 0; i < lines.size(); ++i) {
      // Blank lines are skipped but still counted, so the line number in the message matches the
      // file.
      if (lines[i].find_first_not_of(" \t\r") == std::string::npos) continue;
      std::optional<double> value = parseNumber(lines[i]);
      if (!value) {
        return SourceError{"\"" + path + "\" line " + std::to_string(i + 1) + ": \"" + lines[i] +
                           "\" is not a number"};
      }
      replies.push_back(formatReading(*value, options.format));
    }
    if (replies.empty()) return SourceError{"\"" + path + "\" holds no number"};
    return std::make_unique<CycleSource>(std::move(replies));
  }
  return makeFunctionSource(options);
}

}  // namespace mevrak
