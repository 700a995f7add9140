#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <variant>

#include "sim/sim_options.h"

namespace mevrak {

/// Gives the text of each reply to "DMM:VAL?", in order.
class ReadingSource {
 public:
  virtual ~ReadingSource() = default;
  /// The reply text of the next reading, without its line end.
  virtual std::string nextReply() = 0;
};

struct SourceError {
  std::string message;
};

/// The source chosen by --source, --values-file, --replies-file or --garbage. Files are read here, once, so a
/// bad file is an option error at start.
std::variant<std::unique_ptr<ReadingSource>, SourceError> makeReadingSource(const SimOptions& options);

/// A reading as the instrument writes it.
std::string formatReading(double value, ReadingFormat format);

/// A small seeded generator (splitmix64), so a seed gives the same readings on every machine and standard
/// library.
class SeededRandom {
 public:
  explicit SeededRandom(std::uint64_t seed) : state_(seed) {}
  std::uint64_t next();
  /// Uniform in (0, 1): never 0, so its logarithm is finite.
  double unitInterval();

 private:
  std::uint64_t state_;
};

}  // namespace mevrak
