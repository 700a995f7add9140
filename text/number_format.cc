#include "text/number_format.h"

#include <algorithm>
#include <cfloat>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <system_error>

#include "core/numbered_error.h"

namespace mevrak {

namespace {

/// A number on its way to text: the magnitude is `digits` read as a whole number times 10 to the power
/// `exponent`.
struct DigitForm {
  bool negative = false;
  std::string digits = "0";
  int exponent = 0;

  /// Places in front of the decimal point (zero or negative below 1).
  int leadingPlaces() const { return exponent + static_cast<int>(digits.size()); }
  bool isZero() const { return digits == "0"; }
};

bool isReal(NumberKind kind) { return kind == NumberKind::Real32 || kind == NumberKind::Real64; }

/// Zero of either sign is non-negative; anything below zero is negative.
bool isNegative(double value) { return value < 0; }

/// Trailing zeros of a digit string go into the exponent; at least one digit stays.
void dropTrailingZeros(DigitForm& form) {
  while (form.digits.size() > 1 && form.digits.back() == '0') {
    form.digits.pop_back();
    ++form.exponent;
  }
}

/// A real's magnitude expanded to 16 significant digits, rounded to nearest at the 16th; the value is never
/// cut to 7 or 16 digits first.
DigitForm realDigitForm(double value) {
  DigitForm form;
  if (value == 0) return form;
  form.negative = isNegative(value);
  char text[40];
  std::snprintf(text, sizeof text, "%.15e", std::fabs(value));  // d.ddddddddddddddde±x, exact on glibc
  std::string mantissa(text, 17);
  form.digits = mantissa.substr(0, 1) + mantissa.substr(2);
  form.exponent = std::atoi(text + 18) - 15;
  dropTrailingZeros(form);
  return form;
}

/// A whole number's decimal digits, exponent 0; trailing zeros stay.
DigitForm wholeDigitForm(double value) {
  DigitForm form;
  auto whole = static_cast<std::int64_t>(value);
  form.negative = whole < 0;
  form.digits = std::to_string(whole < 0 ? -whole : whole);
  return form;
}

DigitForm digitForm(double value, NumberKind kind) {
  return isReal(kind) ? realDigitForm(value) : wholeDigitForm(value);
}

/// Keeps the first `keep` digits, rounding half away from zero on the first dropped digit; a carry through
/// all nines leaves the single digit 1; with nothing kept the result is one unit of the next place up, or
/// zero.
DigitForm roundDigits(DigitForm form, int keep) {
  int count = static_cast<int>(form.digits.size());
  if (count > keep) {
    bool roundUp = form.digits[keep] >= '5';
    form.digits.resize(keep);
    form.exponent += count - keep;
    if (roundUp) {
      while (!form.digits.empty() && form.digits.back() == '9') {
        form.digits.pop_back();
        ++form.exponent;
      }
      if (form.digits.empty()) {
        form.digits = "1";
      } else {
        ++form.digits.back();
      }
    } else if (form.digits.empty()) {
      form.digits = "0";
      form.exponent = 0;
    }
  }
  dropTrailingZeros(form);
  return form;
}

/// A blank for a non-negative number, a minus sign for a negative one.
char signCharacter(const DigitForm& form) { return form.negative ? '-' : ' '; }

/// E for Real32 and whole numbers, D for Real64.
char exponentLetter(NumberKind kind) { return kind == NumberKind::Real64 ? 'D' : 'E'; }

/// The exponent letter, a sign always written, and two digits (three from 100).
std::string exponentText(char letter, int power) {
  char text[16];
  std::snprintf(text, sizeof text, "%c%c%02d", letter, power < 0 ? '-' : '+', power < 0 ? -power : power);
  return text;
}

/// `count` digits taken from the digit string, zeros where it has run out.
std::string digitsPadded(const std::string& digits, int from, int count) {
  std::string out;
  for (int i = from; i < from + count; ++i) {
    out += i < static_cast<int>(digits.size()) ? digits[i] : '0';
  }
  return out;
}

/// Exponent form is used when the exponent of the last digit is larger than N in size, or when there are more
/// than N places in front of the point.
bool usesExponentForm(const DigitForm& form, int significant) {
  return std::abs(form.exponent) > significant || form.leadingPlaces() > significant;
}

/// Exponent body: the first digit, a point and the rest when there is a rest, then the letter and the power
/// of the first digit.
std::string exponentBody(const DigitForm& form, char letter) {
  std::string body = form.digits.substr(0, 1);
  if (form.digits.size() > 1) body += "." + form.digits.substr(1);
  return body + exponentText(letter, form.leadingPlaces() - 1);
}

/// Fixed body: no zero in front of the point below 1, no point for a whole value, zero as the body 0.
std::string fixedBody(const DigitForm& form) {
  int places = form.leadingPlaces();
  if (form.isZero()) return "0";
  if (places <= 0) return "." + std::string(-places, '0') + form.digits;
  if (form.exponent >= 0) return form.digits + std::string(form.exponent, '0');
  return form.digits.substr(0, places) + "." + form.digits.substr(places);
}

/// 7 digits for a Real32, 16 for a Real64.
int significantDigits(NumberKind kind) { return kind == NumberKind::Real32 ? 7 : 16; }

/// Number text of a real rounded to `significant` digits, then fixed or exponent form by the same count.
std::string realNumberText(double value, NumberKind kind, int significant) {
  DigitForm form = roundDigits(realDigitForm(value), significant);
  std::string body =
      usesExponentForm(form, significant) ? exponentBody(form, exponentLetter(kind)) : fixedBody(form);
  return signCharacter(form) + body;
}

/// Number text of a whole number: the sign character and the magnitude's digits.
std::string wholeNumberText(double value) {
  DigitForm form = wholeDigitForm(value);
  return signCharacter(form) + form.digits;
}

/// A picture's numeric field: P places in front of the point, F behind it, and the text of the picture around
/// it.
struct PictureField {
  std::string before;
  std::string after;
  int placesBefore = 0;
  int placesAfter = 0;
  bool hasPoint = false;

  int positions() const { return placesBefore + (hasPoint ? 1 + placesAfter : 0); }
};

/// The first numeric field: a run of number signs, or a point directly followed by one, optionally a point
/// and more number signs. Raises 5 for an empty picture, none without a field, and a field over 24 positions.
PictureField findField(std::string_view picture) {
  constexpr int kMaxPositions = 24;
  std::size_t start = 0;
  while (start < picture.size() && picture[start] != '#' &&
         !(picture[start] == '.' && start + 1 < picture.size() && picture[start + 1] == '#')) {
    ++start;
  }
  if (start == picture.size()) raiseError(error::illegalFunctionCall);
  PictureField field;
  field.before = std::string(picture.substr(0, start));
  std::size_t at = start;
  while (at < picture.size() && picture[at] == '#') ++at;
  field.placesBefore = static_cast<int>(at - start);
  if (at < picture.size() && picture[at] == '.') {
    field.hasPoint = true;
    std::size_t fraction = ++at;
    while (at < picture.size() && picture[at] == '#') ++at;
    field.placesAfter = static_cast<int>(at - fraction);
  }
  field.after = std::string(picture.substr(at));
  if (field.positions() > kMaxPositions) raiseError(error::illegalFunctionCall);
  return field;
}

/// Rounds at the F-th place behind the point; a value below half a unit of that place stays as it is and
/// shows as zero.
DigitForm roundAtPlaces(const DigitForm& form, int placesAfter) {
  int keep = form.leadingPlaces() + placesAfter;
  return keep >= 0 ? roundDigits(form, keep) : form;
}

/// Digits in front of the point: none when the rounded value is below 1.
int digitsInFront(const DigitForm& rounded) {
  return rounded.isZero() ? 0 : std::max(rounded.leadingPlaces(), 0);
}

/// Positions the number takes in front of the point: its digits, and the minus sign.
int positionsNeeded(const DigitForm& rounded) { return digitsInFront(rounded) + (rounded.negative ? 1 : 0); }

/// Exactly F places behind the point: the zeros below the first digit, the digits, then zeros to fill.
std::string placesBehindPoint(const DigitForm& rounded, int placesAfter) {
  if (rounded.isZero()) return std::string(placesAfter, '0');
  int places = rounded.leadingPlaces();
  std::string behind;
  if (places < 0) {
    behind = std::string(-places, '0') + rounded.digits;
  } else if (places < static_cast<int>(rounded.digits.size())) {
    behind = rounded.digits.substr(places);
  }
  behind.resize(placesAfter, '0');
  return behind;
}

/// Fixed layout in `width` positions in front of the point: unused positions are blanks, one of them a 0 in
/// front of the point when the value is below 1; then the sign, the digits (zeros beyond the digit string),
/// the point and F places.
std::string fixedLayout(const DigitForm& rounded, const PictureField& field, int width) {
  int inFront = digitsInFront(rounded);
  int unused = width - positionsNeeded(rounded);
  bool zeroInFront = inFront == 0 && unused >= 1;
  if (zeroInFront) --unused;
  std::string out(unused, ' ');
  if (rounded.negative) out += '-';
  out += zeroInFront ? "0" : digitsPadded(rounded.digits, 0, inFront);
  if (field.hasPoint) out += "." + placesBehindPoint(rounded, field.placesAfter);
  return out;
}

/// Exponent layout: sign character, a mantissa of P - 1 digits in front of the point and F behind it, then
/// the letter and the power that scales it.
std::string exponentLayout(const DigitForm& form, const PictureField& field, NumberKind kind) {
  int inFront = std::max(field.placesBefore - 1, 0);
  DigitForm rounded = roundDigits(form, inFront + field.placesAfter);
  std::string out(1, signCharacter(form));
  out += digitsPadded(rounded.digits, 0, inFront);
  if (field.hasPoint) out += "." + digitsPadded(rounded.digits, inFront, field.placesAfter);
  return out + exponentText(exponentLetter(kind), rounded.leadingPlaces() - inFront);
}

/// A number that fits is laid out in the field; one that needs 1 to 4 more positions follows a percent sign
/// in full; beyond that a percent sign and the exponent layout.
std::string layOutNumber(double value, NumberKind kind, const PictureField& field) {
  constexpr int kMostExtraPositions = 4;
  DigitForm form = digitForm(value, kind);
  DigitForm rounded = roundAtPlaces(form, field.placesAfter);
  int extra = positionsNeeded(rounded) - field.placesBefore;
  if (extra <= 0) return fixedLayout(rounded, field, field.placesBefore);
  if (extra <= kMostExtraPositions) return "%" + fixedLayout(rounded, field, positionsNeeded(rounded));
  return "%" + exponentLayout(form, field, kind);
}

bool isBlankInNumber(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }
bool isLeadingBlank(char c) { return c == ' ' || c == '\t' || c == '\n'; }
bool isDecimalDigit(char c) { return c >= '0' && c <= '9'; }

/// What was read of a number, for the type-mark test.
struct ReadNumber {
  double value = 0;
  bool hasDigits = false;
  bool plainWhole = true;  // written without point or exponent
  std::size_t end = 0;     // first character behind the number
};

/// The value of a hexadecimal or octal digit, or -1.
int radixDigit(char c, int radix) {
  int digit = -1;
  if (isDecimalDigit(c)) digit = c - '0';
  if (c >= 'A' && c <= 'F') digit = c - 'A' + 10;
  if (c >= 'a' && c <= 'f') digit = c - 'a' + 10;
  return digit < radix ? digit : -1;
}

/// A 32-bit pattern read as 16-bit two's complement up to 65535, as 32-bit beyond.
double twosComplement(std::uint64_t pattern) {
  if (pattern <= 0xFFFF) return pattern >= 0x8000 ? static_cast<double>(pattern) - 65536.0 : pattern;
  return pattern >= 0x80000000u ? static_cast<double>(pattern) - 4294967296.0 : static_cast<double>(pattern);
}

/// "&H" hexadecimal, "&O" or "&" octal; a blank ends the number. Raises 6 for more than 32 bits.
ReadNumber readRadixNumber(std::string_view text, std::size_t at) {
  int radix = 8;
  ++at;  // the ampersand
  if (at < text.size() && (text[at] == 'H' || text[at] == 'h')) {
    radix = 16;
    ++at;
  } else if (at < text.size() && (text[at] == 'O' || text[at] == 'o')) {
    ++at;
  }
  ReadNumber number;
  std::uint64_t pattern = 0;
  for (; at < text.size() && radixDigit(text[at], radix) >= 0; ++at) {
    pattern = pattern * radix + radixDigit(text[at], radix);
    if (pattern > 0xFFFFFFFFu) raiseError(error::overflow);
    number.hasDigits = true;
  }
  number.value = twosComplement(pattern);
  number.end = at;
  return number;
}

/// Skips the blanks, tabs, carriage returns and line feeds that a decimal number ignores.
std::size_t skipBlanksInNumber(std::string_view text, std::size_t at) {
  while (at < text.size() && isBlankInNumber(text[at])) ++at;
  return at;
}

/// The digits of a decimal number with at most one point. The first 18 significant digits are kept as a whole
/// number (below 10^18, so it fits in 64 bits); `pointShift` is the power of ten that puts the point back
/// behind them.
struct DecimalDigits {
  std::uint64_t significant = 0;
  int significantCount = 0;
  long long pointShift = 0;
  bool hasDigits = false;
  bool seenPoint = false;
  std::size_t end = 0;
};

DecimalDigits readDecimalDigits(std::string_view text, std::size_t at) {
  constexpr int kSignificantDigits = 18;
  DecimalDigits digits;
  for (at = skipBlanksInNumber(text, at); at < text.size(); at = skipBlanksInNumber(text, at + 1)) {
    char c = text[at];
    if (c == '.' && !digits.seenPoint) {
      digits.seenPoint = true;
    } else if (isDecimalDigit(c)) {
      digits.hasDigits = true;
      if (digits.significantCount == 0 && c == '0') {
        if (digits.seenPoint) --digits.pointShift;
      } else if (digits.significantCount < kSignificantDigits) {
        digits.significant = digits.significant * 10 + static_cast<std::uint64_t>(c - '0');
        ++digits.significantCount;
        if (digits.seenPoint) --digits.pointShift;
      } else if (!digits.seenPoint) {
        ++digits.pointShift;
      }
    } else {
      break;
    }
  }
  digits.end = at;
  return digits;
}

bool isExponentLetter(char c) { return c == 'E' || c == 'e' || c == 'D' || c == 'd'; }

/// The exponent behind its letter: an optional sign and digits. Past 3276 it stands at 32767; without digits
/// it is 0.
struct Exponent {
  long long power = 0;
  std::size_t end = 0;
};

Exponent readExponent(std::string_view text, std::size_t letterAt) {
  constexpr int kExponentLimit = 3276;
  constexpr int kExponentCeiling = 32767;
  Exponent exponent;
  bool negative = false;
  std::size_t at = skipBlanksInNumber(text, letterAt + 1);
  if (at < text.size() && (text[at] == '+' || text[at] == '-')) {
    negative = text[at] == '-';
    at = skipBlanksInNumber(text, at + 1);
  }
  for (; at < text.size() && isDecimalDigit(text[at]); at = skipBlanksInNumber(text, at + 1)) {
    exponent.power =
        exponent.power > kExponentLimit ? kExponentCeiling : exponent.power * 10 + (text[at] - '0');
  }
  if (exponent.power > kExponentLimit) exponent.power = kExponentCeiling;
  if (negative) exponent.power = -exponent.power;
  exponent.end = at;
  return exponent;
}

/// The powers of ten that a Real64 holds exactly.
constexpr double kExactPowersOfTen[] = {1e0,  1e1,  1e2,  1e3,  1e4,  1e5,  1e6,  1e7,
                                        1e8,  1e9,  1e10, 1e11, 1e12, 1e13, 1e14, 1e15,
                                        1e16, 1e17, 1e18, 1e19, 1e20, 1e21, 1e22};

/// A whole number of at most 53 bits and a power of ten up to 10^22 are both exact Real64s, so one
/// multiplication or division rounds them once, to nearest.
bool scalesExactly(std::uint64_t significant, long long power) {
  constexpr std::uint64_t kExactWholeLimit = std::uint64_t{1} << 53;
  constexpr long long kExactPowerLimit = 22;
  return significant <= kExactWholeLimit && power >= -kExactPowerLimit && power <= kExactPowerLimit;
}

/// The digits times ten to `power` in one rounding, where scalesExactly holds.
double scaledExactly(std::uint64_t significant, long long power) {
  static_assert(FLT_EVAL_METHOD == 0, "one rounding needs Real64 arithmetic, not a wider register");
  double whole = static_cast<double>(significant);
  return power >= 0 ? whole * kExactPowersOfTen[power] : whole / kExactPowersOfTen[-power];
}

/// The nearest Real64 to the digits times ten to `power`, read from a text on the stack: 6 beyond the range,
/// 0 below it. A magnitude of 1 or more can only be too large, one below 1 only too small.
double nearestByDigits(std::uint64_t significant, int significantCount, long long power) {
  constexpr int kDigitsRoom = 20;  // 18 digits and room to spare
  char text[kDigitsRoom + 1 + 24];
  char* letter = std::to_chars(text, text + kDigitsRoom, significant).ptr;
  *letter = 'e';
  char* end = std::to_chars(letter + 1, text + sizeof text, power).ptr;
  double value = 0;
  if (std::from_chars(text, end, value).ec == std::errc::result_out_of_range) {
    if (significantCount + power > 0) raiseError(error::overflow);
    return 0;
  }
  return value;
}

/// The nearest Real64 to the significant digits times ten to `power`: 6 beyond its range, 0 (never a negative
/// zero) below it.
double decimalValue(bool negative, const DecimalDigits& digits, long long power) {
  double magnitude = scalesExactly(digits.significant, power)
                         ? scaledExactly(digits.significant, power)
                         : nearestByDigits(digits.significant, digits.significantCount, power);
  if (magnitude == 0) return 0;
  return negative ? -magnitude : magnitude;
}

/// Decimal: sign, digits with at most one point, an optional exponent whose letter is taken even without
/// digits. The first 18 significant digits count; the value is the nearest Real64 (6 beyond its range, 0
/// below it).
ReadNumber readDecimalNumber(std::string_view text, std::size_t at) {
  ReadNumber number;
  bool negative = false;
  at = skipBlanksInNumber(text, at);
  if (at < text.size() && (text[at] == '+' || text[at] == '-')) negative = text[at++] == '-';
  DecimalDigits digits = readDecimalDigits(text, at);
  number.hasDigits = digits.hasDigits;
  number.plainWhole = !digits.seenPoint;
  Exponent exponent{0, digits.end};
  if (digits.end < text.size() && isExponentLetter(text[digits.end])) {
    number.plainWhole = false;
    exponent = readExponent(text, digits.end);
  }
  number.end = exponent.end;
  if (digits.significantCount == 0) return number;
  number.value = decimalValue(negative, digits, exponent.power + digits.pointShift);
  return number;
}

bool fitsInt16(double value) { return value >= -32768.0 && value <= 32767.0; }
bool fitsInt32(double value) { return value >= -2147483648.0 && value <= 2147483647.0; }

/// # and ! are always taken; % only behind a plain whole number that fits Int16, & only behind one that fits
/// Int32; any other mark fails with 13.
void checkTypeMark(std::string_view text, const ReadNumber& number) {
  if (number.end >= text.size()) return;
  char mark = text[number.end];
  bool plain = number.hasDigits && number.plainWhole;
  if (mark == '%' && !(plain && fitsInt16(number.value))) raiseError(error::typeMismatch);
  if (mark == '&' && !(plain && fitsInt32(number.value))) raiseError(error::typeMismatch);
}

/// The nearest whole value, halfway going to the even neighbour: the rounding of the default floating-point
/// mode, which the program never changes. Adding 2^52 and taking it away again rounds so, in that mode,
/// without a call into the maths library (the graph maps every reading through here); from 2^52 on every
/// double is whole already.
double nearestEven(double value) {
  constexpr double kWholeFrom = 0x1p52;
  double magnitude = std::fabs(value);
  if (!(magnitude < kWholeFrom)) return value;
  return std::copysign((magnitude + kWholeFrom) - kWholeFrom, value);
}

}  // namespace

std::string numberText(double value, NumberKind kind) {
  return isReal(kind) ? realNumberText(value, kind, significantDigits(kind)) : wholeNumberText(value);
}

std::string numberTextWithin(double value, NumberKind kind, std::size_t longest) {
  std::string text = numberText(value, kind);
  for (int significant = significantDigits(kind) - 1;
       isReal(kind) && text.size() > longest && significant >= 1; --significant) {
    text = realNumberText(value, kind, significant);
  }
  return text;
}

std::string leftTrim(std::string_view text) {
  std::size_t first = text.find_first_not_of(' ');
  return first == std::string_view::npos ? std::string() : std::string(text.substr(first));
}

std::string pictureText(std::string_view picture, double value, NumberKind kind) {
  PictureField field = findField(picture);
  return field.before + layOutNumber(value, kind, field) + field.after;
}

double textToNumber(std::string_view text) { return numberIn(text).value_or(0.0); }

std::optional<double> numberIn(std::string_view text) {
  std::size_t at = 0;
  while (at < text.size() && isLeadingBlank(text[at])) ++at;
  ReadNumber number =
      at < text.size() && text[at] == '&' ? readRadixNumber(text, at) : readDecimalNumber(text, at);
  checkTypeMark(text, number);
  if (!number.hasDigits) return std::nullopt;
  return number.value;
}

std::size_t numberTextLength(std::string_view text) {
  try {
    std::size_t at = 0;
    while (at < text.size() && isLeadingBlank(text[at])) ++at;
    ReadNumber number =
        at < text.size() && text[at] == '&' ? readRadixNumber(text, at) : readDecimalNumber(text, at);
    if (!number.hasDigits) return at;
    std::size_t end = number.end;
    if (end < text.size() && std::string_view("%&!#").find(text[end]) != std::string_view::npos) ++end;
    return std::min(end, text.size());
  } catch (const NumberedError&) {
    return text.size();
  }
}

std::int32_t roundToWhole(double value, NumberKind kind) {
  double whole = nearestEven(value);
  bool fits = kind == NumberKind::Int16 ? fitsInt16(whole) : fitsInt32(whole);
  if (!fits) raiseError(error::overflow);
  return static_cast<std::int32_t>(whole);
}

bool fitsReal32(double value) {
  /// Halfway between the largest Real32 and the next power of two: from here on the nearest Real32 would be
  /// an infinity.
  constexpr double kReal32Limit = 0x1.ffffffp127;
  return std::fabs(value) < kReal32Limit;
}

float toReal32(double value) {
  if (!fitsReal32(value)) raiseError(error::overflow);
  return static_cast<float>(value);
}

double divideReal64(double dividend, double divisor) {
  if (divisor == 0) raiseError(dividend == 0 ? error::overflow : error::divisionByZero);
  double quotient = dividend / divisor;
  if (std::isinf(quotient)) raiseError(error::overflow);
  return quotient;
}

std::string listNumber(double value, NumberKind kind) {
  std::string text = numberText(value, kind);
  return text[0] == ' ' ? text.substr(1) : text;
}

std::string listText(std::string_view text) { return "\"" + std::string(text) + "\""; }

}  // namespace mevrak
