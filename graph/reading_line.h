#pragma once

#include <cstddef>

namespace mevrak {

/// What a reading line as the program writes it holds.
enum class ReadingLineKind { value, failedReading };

struct ReadingLine {
  ReadingLineKind kind = ReadingLineKind::value;
  /// The Real32 of the line; 0 for a failed reading.
  float value = 0;
  /// The bytes the line takes, its line end included.
  std::size_t length = 0;
};

/// The common line of a results file, taken in one pass over bytes in memory: blanks, then the `####.####`
/// picture or the number text of a wide value (sign, digits with at most one point, an exponent of one to
/// three digits), or the failed-reading text, then CR LF or a line feed alone, all within [begin, end);
/// behind a line feed alone the next byte is in view and is neither a carriage return nor NUL. For such a
/// line the value is the one the field-input rules give, and the length puts the position where they leave
/// it. Anything else (other ends, other characters, more digits than one exact scaling holds, a line that
/// runs past `end`) is not taken: `length` is 0, and the field-input rules read it.
ReadingLine scanReadingLine(const char* begin, const char* end);

}  // namespace mevrak
