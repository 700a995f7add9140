#include "graph/reading_line.h"

#include <cstddef>
#include <cstdint>

namespace mevrak {

namespace {

/// At most this many digits: below 10^15, so the digits are an exact Real64.
constexpr int kMostDigits = 15;
/// Powers of ten up to this are exact Real64s: one multiplication or division by one rounds once, to nearest,
/// as the field-input rules do.
constexpr int kMostExactPower = 22;

constexpr double kExactPowersOfTen[] = {1e0,  1e1,  1e2,  1e3,  1e4,  1e5,  1e6,  1e7,
                                        1e8,  1e9,  1e10, 1e11, 1e12, 1e13, 1e14, 1e15,
                                        1e16, 1e17, 1e18, 1e19, 1e20, 1e21, 1e22};

/// `####.####`.
constexpr std::size_t kPicture = 9;

bool isDigit(char c) { return c >= '0' && c <= '9'; }

/// The bytes of the line end at `at`, or 0 for none taken here: CR LF, or a line feed alone. Behind a line
/// feed the field-input rules also take a carriage return, passing NULs over to find it: the byte behind it
/// must be in view and be neither.
std::size_t lineEndBytes(const char* at, const char* end) {
  if (end - at < 2) return 0;
  if (at[0] == '\r') return at[1] == '\n' ? 2 : 0;
  return at[0] == '\n' && at[1] != '\r' && at[1] != '\0' ? 1 : 0;
}

/// The line end at `at`: the length of the line up to behind it, or 0.
std::size_t lineEndAt(const char* begin, const char* at, const char* end) {
  std::size_t bytes = lineEndBytes(at, end);
  return bytes == 0 ? 0 : static_cast<std::size_t>(at + bytes - begin);
}

/// The `####.####` picture as the program lays it out, a line end behind it: blanks, a minus sign or not, at
/// least one digit in front of the point, four behind it. Its digits read as a whole number, or -1 for
/// another line; `length` is the line's, its line end included.
std::int64_t pictureDigits(const char* begin, const char* end, bool& negative, std::size_t& length) {
  // CR LF, or a line feed and the byte behind it: 11 bytes in view either way.
  if (end - begin < static_cast<std::ptrdiff_t>(kPicture + 2) || begin[4] != '.') return -1;
  if (begin[9] == '\r') {
    if (begin[10] != '\n') return -1;
    length = kPicture + 2;
  } else {
    // As `lineEndBytes`, the 11 bytes known to be in view.
    if (begin[9] != '\n' || begin[10] == '\r' || begin[10] == '\0') return -1;
    length = kPicture + 1;
  }
  int at = 0;
  while (at < 4 && begin[at] == ' ') ++at;
  negative = at < 4 && begin[at] == '-';
  if (negative) ++at;
  if (at == 4) return -1;
  std::int64_t digits = 0;
  for (; at < 9; ++at) {
    if (at == 4) continue;
    if (!isDigit(begin[at])) return -1;
    digits = digits * 10 + (begin[at] - '0');
  }
  return digits;
}

/// Every line but the picture's.
[[gnu::noinline]] ReadingLine scanOtherLine(const char* begin, const char* end) {
  ReadingLine line;
  const char* at = begin;
  while (at != end && *at == ' ') ++at;
  if (end - at >= 3 && at[0] == 'N' && at[1] == 'a' && at[2] == 'N') {
    line.kind = ReadingLineKind::failedReading;
    line.length = lineEndAt(begin, at + 3, end);
    return line;
  }
  bool negative = at != end && *at == '-';
  if (negative) ++at;
  std::uint64_t digits = 0;
  int digitCount = 0;
  int placesBehindPoint = 0;
  for (; at != end && isDigit(*at); ++at, ++digitCount)
    digits = digits * 10 + static_cast<unsigned>(*at - '0');
  if (at != end && *at == '.') {
    for (++at; at != end && isDigit(*at); ++at, ++digitCount, ++placesBehindPoint)
      digits = digits * 10 + static_cast<unsigned>(*at - '0');
  }
  if (digitCount == 0 || digitCount > kMostDigits) return line;
  int power = -placesBehindPoint;
  if (at != end && *at == 'E') {
    ++at;
    if (at == end || (*at != '+' && *at != '-')) return line;
    bool negativePower = *at++ == '-';
    int exponent = 0;
    int exponentDigits = 0;
    for (; at != end && isDigit(*at) && exponentDigits < 3; ++at, ++exponentDigits)
      exponent = exponent * 10 + (*at - '0');
    if (exponentDigits == 0) return line;
    power += negativePower ? -exponent : exponent;
  }
  if (power < -kMostExactPower || power > kMostExactPower) return line;
  line.length = lineEndAt(begin, at, end);
  if (line.length == 0 || digits == 0) return line;
  double magnitude = static_cast<double>(digits);
  magnitude = power >= 0 ? magnitude * kExactPowersOfTen[power] : magnitude / kExactPowersOfTen[-power];
  // Below 10^37: always within the Real32 range.
  line.value = static_cast<float>(negative ? -magnitude : magnitude);
  return line;
}

}  // namespace

ReadingLine scanReadingLine(const char* begin, const char* end) {
  // The picture, nearly every line of a file, in a few instructions; the rest out of line.
  bool negative = false;
  std::size_t length = 0;
  if (std::int64_t digits = pictureDigits(begin, end, negative, length); digits >= 0) {
    ReadingLine line;
    // As for a number text: the digits over 10^4 in one rounding, zero without a sign.
    double magnitude = static_cast<double>(digits) / kExactPowersOfTen[4];
    line.value = static_cast<float>(negative && digits != 0 ? -magnitude : magnitude);
    line.length = length;
    return line;
  }
  return scanOtherLine(begin, end);
}

}  // namespace mevrak
