#include "graph/reading_line.h"

#include <cstdint>

namespace mevrak {

namespace {

/// At most this many digits: below 10^15, so the digits are an exact Real64.
constexpr int kMostDigits = 15;
/// Powers of ten up to this are exact Real64s: one multiplication or
/// division by one rounds once, to nearest, as the field-input rules do.
constexpr int kMostExactPower = 22;

constexpr double kExactPowersOfTen[] = {1e0,  1e1,  1e2,  1e3,  1e4,  1e5,  1e6,  1e7,
                                        1e8,  1e9,  1e10, 1e11, 1e12, 1e13, 1e14, 1e15,
                                        1e16, 1e17, 1e18, 1e19, 1e20, 1e21, 1e22};

bool isDigit(char c) { return c >= '0' && c <= '9'; }

/// The CR LF that ends the line at `at`: the length up to behind it, or 0.
std::size_t lineEndAt(const char* begin, const char* at, const char* end) {
  if (end - at < 2 || at[0] != '\r' || at[1] != '\n') return 0;
  return static_cast<std::size_t>(at + 2 - begin);
}

}  // namespace

ReadingLine scanReadingLine(const char* begin, const char* end) {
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

}  // namespace mevrak
