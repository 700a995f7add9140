#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace mevrak {

/// The four kinds of numeric value.
enum class NumberKind { Int16, Int32, Real32, Real64 };

/// The number text: a blank or a minus sign, then the body ("·.5", "-.25", "·1.234568E+07", "·1D+20").
/// `value` holds the value of the given kind exactly (a Real32 widened, a whole number as it is).
std::string numberText(double value, NumberKind kind);

/// The number text in at most `longest` characters where fewer digits make it fit: a real is rounded to one
/// digit less at a time (fixed or exponent form chosen for that many digits) until it fits or one digit is
/// left.
std::string numberTextWithin(double value, NumberKind kind, std::size_t longest);

/// The text without its leading blanks (character 32 only; tabs stay).
std::string leftTrim(std::string_view text);

/// The value laid out by the first numeric field of `picture` ("####.####", "#####"); percent forms when it
/// does not fit. Raises 5 for an empty picture, one without a field or with a field over 24 positions.
std::string pictureText(std::string_view picture, double value, NumberKind kind);

/// The program's reading rule: a Real64. Raises 6 (out of range) or 13 (a type mark that does not fit).
double textToNumber(std::string_view text);

/// The same rule, telling a text that holds no digit of a number ("", "NAN", "junk"), which it reads as 0,
/// from a number: none for such a text.
std::optional<double> numberIn(std::string_view text);

/// How many characters of `text` the reading rule takes: the leading blanks, the number and a type mark right
/// behind it. A text the rule refuses counts as taken whole.
std::size_t numberTextLength(std::string_view text);

/// Nearest whole number of `kind` (Int16 or Int32), ties to even; raises 6 outside its range.
std::int32_t roundToWhole(double value, NumberKind kind);

/// Stores a Real64 in a Real32: the nearest Real32; raises 6 beyond its range.
float toReal32(double value);
/// Whether `toReal32` takes the value without raising.
bool fitsReal32(double value);

/// Real division by the program's rules: 11 for x/0 with x not 0, 6 for 0/0 and for a result beyond the
/// Real64 range. Never an infinity or a NaN.
double divideReal64(double dividend, double divisor);

/// List form of a number: its number text without the leading blank.
std::string listNumber(double value, NumberKind kind);

/// List form of a text: the text between double quotes, as it is.
std::string listText(std::string_view text);

}  // namespace mevrak
