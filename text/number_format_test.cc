/*
 * Checks number formatting, reading, rounding and division against tables of exact strings, values
 * and error numbers. The table tests loop over their rows and mostly stream the input into the
 * failure message, while errorOf turns a raised error into a number that can be compared. Reading
 * gets a second check: NumberTextDraw makes texts from a fixed seed, outcomeOf reads a text with
 * textToNumber and with the string-based reader in namespace reference, and the two results must
 * agree in bits and error number. The tests share no mutable state, so they can run in any order.
 */
#include "text/number_format.h"

#include <gtest/gtest.h>

#include <bit>
#include <cfloat>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <ios>
#include <string>
#include <string_view>

#include "core/numbered_error.h"
#include "core/test_kit.h"

namespace mevrak {
namespace {

/// The value a Real32 really holds, widened exactly.
double asReal32(double value) { return static_cast<double>(static_cast<float>(value)); }

// One input with its expected text for both real kinds. The value is stored as a Real64 and goes
// through the asReal32 function before it is compared with the asReal32 column, so that column
// shows the digits the narrowed value has.
struct RealCase {
  double value;
  const char* asReal32;
  const char* asReal64;
};

// The kinds differ in digits and in where the fixed form ends. 12345678 needs eight digits, so
// Real32 rounds it to seven and writes 1.234568E+07, while Real64 has room for sixteen and stays
// fixed. Small values follow the same limit: .0000001 has seven places and stays fixed as Real32,
// but .00000015 would need eight and becomes 1.5E-07.
TEST(NumberTextTest, RealsInBothKinds) {
  const RealCase cases[] = {
      {0, " 0", " 0"},
      {0.5, " .5", " .5"},
      {-0.25, "-.25", "-.25"},
      {1.234, " 1.234", " 1.234"},
      {2.0 / 3.0, " .6666667", " .6666666666666666"},
      {1200, " 1200", " 1200"},
      {1234567, " 1234567", " 1234567"},
      {12345678, " 1.234568E+07", " 12345678"},
      {10000000, " 1E+07", " 10000000"},
      {0.0000001, " .0000001", " .0000001"},
      {0.00000015, " 1.5E-07", " .00000015"},
      {0.01234567, " 1.234567E-02", " .01234567"},
      {9.9e11, " 9.9E+11", " 990000000000"},
      {1e20, " 1E+20", " 1D+20"},
      // Boundaries of the fixed form and the exponent digits.
      {-9.9e11, "-9.9E+11", "-990000000000"},
      {1e15, " 1E+15", " 1000000000000000"},
      {1e16, " 1E+16", " 1D+16"},
      {9999999.5, " 1E+07", " 9999999.5"},
      {FLT_MAX, " 3.402823E+38", " 3.402823466385289D+38"},
      {1e-30, " 1E-30", " 1D-30"},
      {0.7, " .7", " .7"},        // Real32 .699999988: the carry clears the nines
      {0.1 + 0.2, " .3", " .3"},  // rounded at the 16th digit, not the shortest form .30000000000000004
  };
  for (const RealCase& c : cases) {
    EXPECT_EQ(numberText(asReal32(c.value), NumberKind::Real32), c.asReal32) << c.value;
    EXPECT_EQ(numberText(c.value, NumberKind::Real64), c.asReal64) << c.value;
  }
}

// Digits are dropped one at a time until the text fits. -1.234567E-05 has 13 characters, six
// digits give 12 and five give the 11 allowed. The form is chosen again at each step:
// -9.999999E-05 at six digits carries to 1E-04, which fits the fixed form as -.0001.
TEST(NumberTextTest, WithinALengthFewerDigitsAreWritten) {
  struct Case {
    double value;
    NumberKind kind;
    std::size_t longest;
    const char* text;
  };
  const Case cases[] = {
      {-1.234567e-05, NumberKind::Real32, 11, "-1.2346E-05"},
      {1.234567e-05, NumberKind::Real32, 11, " 1.2346E-05"},
      {-FLT_MAX, NumberKind::Real32, 11, "-3.4028E+38"},
      {12345678, NumberKind::Real32, 11, " 1.2346E+07"},
      {-9.999999e-05, NumberKind::Real32, 11, "-.0001"},  // the carry through the nines: fixed form
      {1.234567e-05, NumberKind::Real32, 13, " 1.234567E-05"},
      {-1234567, NumberKind::Real32, 8, "-1234567"},
      {1234567, NumberKind::Real32, 5, " 1E+06"},  // one digit left: the shortest there is
      {1.234567e-05, NumberKind::Real64, 11, " 1.2346D-05"},
      {-2147483648.0, NumberKind::Int32, 5, "-2147483648"},  // whole numbers keep their digits
  };
  for (const Case& c : cases) {
    // Only the Real32 rows are narrowed first; the other kinds need the value untouched, since a
    // Real32 could not hold every Int32 or Real64 exactly.
    double value = c.kind == NumberKind::Real32 ? asReal32(c.value) : c.value;
    EXPECT_EQ(numberTextWithin(value, c.kind, c.longest), c.text) << c.value << " in " << c.longest;
  }
}

// Exponents have at least two digits and grow to three when needed, and the digits stop at sixteen
// even for a subnormal, which really has far fewer significant bits.
TEST(NumberTextTest, Real64OnlyValues) {
  EXPECT_EQ(numberText(1e100, NumberKind::Real64), " 1D+100");
  EXPECT_EQ(numberText(-1.5e-300, NumberKind::Real64), "-1.5D-300");
  EXPECT_EQ(numberText(1.0 / 3.0, NumberKind::Real64), " .3333333333333333");
  EXPECT_EQ(numberText(0.9999999999999999, NumberKind::Real64), " .9999999999999999");
  EXPECT_EQ(numberText(4.9406564584124654e-324, NumberKind::Real64), " 4.940656458412465D-324");
}

TEST(NumberTextTest, NegativeZeroIsBlankZeroForEveryKind) {
  for (NumberKind kind : {NumberKind::Int16, NumberKind::Int32, NumberKind::Real32, NumberKind::Real64}) {
    EXPECT_EQ(numberText(-0.0, kind), " 0");
    EXPECT_EQ(numberText(0.0, kind), " 0");
  }
}

TEST(NumberTextTest, WholeNumbers) {
  EXPECT_EQ(numberText(1, NumberKind::Int16), " 1");
  EXPECT_EQ(numberText(-32768, NumberKind::Int16), "-32768");
  EXPECT_EQ(numberText(100, NumberKind::Int32), " 100");
  EXPECT_EQ(numberText(2147483647, NumberKind::Int32), " 2147483647");
  EXPECT_EQ(numberText(-2147483648.0, NumberKind::Int32), "-2147483648");
}

// Trimming stops at the first character that is not a blank, so a tab also protects the blank
// behind it, and blanks at the end stay.
TEST(LeftTrimTest, DropsLeadingBlanksOnly) {
  EXPECT_EQ(leftTrim(" 100"), "100");
  EXPECT_EQ(leftTrim("-.25"), "-.25");
  EXPECT_EQ(leftTrim("   a b "), "a b ");
  EXPECT_EQ(leftTrim("\t 5"), "\t 5");
  EXPECT_EQ(leftTrim("   "), "");
  EXPECT_EQ(leftTrim(""), "");
}

// A quote inside the text is neither doubled nor escaped, so a"b, c comes out with three quote
// characters. Code that splits such a list cannot rely on quotes being balanced.
TEST(ListFormTest, NumbersWithoutBlankAndQuotedTexts) {
  EXPECT_EQ(listNumber(100, NumberKind::Int32), "100");
  EXPECT_EQ(listNumber(10, NumberKind::Int32), "10");
  EXPECT_EQ(listNumber(-0.25, NumberKind::Real32), "-.25");
  EXPECT_EQ(listNumber(1e20, NumberKind::Real64), "1D+20");
  EXPECT_EQ(listText("0.96"), "\"0.96\"");
  EXPECT_EQ(listText(""), "\"\"");
  EXPECT_EQ(listText("a\"b, c"), "\"a\"b, c\"");
}

// The picture rounds the value the kind really holds. 1234.5678 as Real32 is 1234.56774..., hence
// 1234.5677, and 0.00005 as Real32 lies just below the half and gives 0.0000. A value too wide for
// the field gets a percent sign and its full digits; larger ones are scaled to an exponent
// divisible by three, as 123456789 becomes 123.4568E+06.
TEST(PictureTextTest, FourByFourInBothRealKinds) {
  const RealCase cases[] = {
      {0, "   0.0000", "   0.0000"},
      {0.05, "   0.0500", "   0.0500"},
      {-0.5, "  -0.5000", "  -0.5000"},
      {1.234, "   1.2340", "   1.2340"},
      {1200, "1200.0000", "1200.0000"},
      {-123.4567, "-123.4567", "-123.4567"},
      {1234.5678, "1234.5677", "1234.5678"},
      {0.00005, "   0.0000", "   0.0001"},
      {1.00005, "   1.0000", "   1.0001"},
      {-1234.5, "%-1234.5000", "%-1234.5000"},
      {12345.6, "%12345.5996", "%12345.6000"},
      {12345678, "%12345678.0000", "%12345678.0000"},
      {123456789, "% 123.4568E+06", "% 123.4568D+06"},
      {9.9e11, "% 990.0000E+09", "% 990.0000D+09"},
      {-9.9e11, "%-990.0000E+09", "%-990.0000D+09"},
      // Boundaries: the last values that fit, the sign taking an integer place, a negative value that rounds
      // to zero, rounding that carries into a new place.
      {9999.9990234375, "9999.9990", "9999.9990"},
      {9999.99994, "%10000.0000", "9999.9999"},  // the nearest Real32 is 10000
      {9999.99995, "%10000.0000", "9999.9999"},  // the Real64 is 9999.99994999...: no carry
      {9999.99996, "%10000.0000", "%10000.0000"},
      {-999.99994, "-999.9999", "-999.9999"},
      {-0.00001, "  -0.0000", "  -0.0000"},
      {0.00004, "   0.0000", "   0.0000"},
      {0.9999, "   0.9999", "   0.9999"},
      {-0.00005, "  -0.0000", "  -0.0001"},
      {99999999, "% 100.0000E+06", "%99999999.0000"},  // as Real32 it is 100000000
      {1e-30, "   0.0000", "   0.0000"},
  };
  for (const RealCase& c : cases) {
    EXPECT_EQ(pictureText("####.####", asReal32(c.value), NumberKind::Real32), c.asReal32) << c.value;
    EXPECT_EQ(pictureText("####.####", c.value, NumberKind::Real64), c.asReal64) << c.value;
  }
}

TEST(PictureTextTest, FiveWholePlaces) {
  struct Case {
    double value;
    const char* text;
  };
  const Case cases[] = {
      {0, "    0"},         {0.4, "    0"},      {0.5, "    1"},  {2.5, "    3"},
      {12.5, "   13"},      {-12.5, "  -13"},    {3000, " 3000"}, {99999, "99999"},
      {99999.5, "%100000"}, {-99999, "%-99999"}, {-0.4, "   -0"}, {-9999, "-9999"},
  };
  // One expected text serves both kinds because the halves in the table are exact in a Real32 too,
  // so narrowing moves no value across a rounding boundary.
  for (const Case& c : cases) {
    EXPECT_EQ(pictureText("#####", c.value, NumberKind::Real64), c.text) << c.value;
    EXPECT_EQ(pictureText("#####", asReal32(c.value), NumberKind::Real32), c.text) << c.value;
  }
  // In the scaled form one place is kept for the sign and the rest hold digits: five places give
  // 1000E+06 where four in front of the point would give three digits. Int32 writes the exponent
  // with E like Real32; D belongs to Real64.
  EXPECT_EQ(pictureText("#####", 1e9, NumberKind::Int32), "% 1000E+06");
  EXPECT_EQ(pictureText("#####", 1e9, NumberKind::Real64), "% 1000D+06");
  EXPECT_EQ(pictureText("#####", 3000, NumberKind::Int16), " 3000");
  EXPECT_EQ(pictureText("#####", -99999, NumberKind::Int32), "%-99999");
}

// Places behind the point are filled with zeros for whole numbers as well, and a value too wide
// for the field takes the same two percent forms as a real.
TEST(PictureTextTest, WholeNumbersKeepTheirZeros) {
  EXPECT_EQ(pictureText("####.####", 1200, NumberKind::Int16), "1200.0000");
  EXPECT_EQ(pictureText("####.####", -5, NumberKind::Int16), "  -5.0000");
  EXPECT_EQ(pictureText("####.####", 12345678, NumberKind::Int32), "%12345678.0000");
  EXPECT_EQ(pictureText("####.####", 123456789, NumberKind::Int32), "% 123.4568E+06");
}

// The field ends where a second point begins, so in "##.##.##" the trailing ".##" is plain text. A
// value that does not fit makes the result longer than the picture, as [#] becomes [%12], and a
// field without places in front of the point writes no zero there.
TEST(PictureTextTest, TextAroundTheFieldIsCopied) {
  EXPECT_EQ(pictureText("V=##.# volt", 3.14, NumberKind::Real64), "V= 3.1 volt");
  EXPECT_EQ(pictureText("[#]", 12, NumberKind::Int16), "[%12]");
  EXPECT_EQ(pictureText("##.##.##", 1.5, NumberKind::Real64), " 1.50.##");  // only the first field is used
  EXPECT_EQ(pictureText(".##", 0.5, NumberKind::Real64), ".50");
}

// The point counts as a position: 19 marks, a point and 4 marks make exactly 24 and pass, while
// one mark more makes 25 and raises. A point without any mark beside it, as in "no field.", does
// not count as a field.
TEST(PictureTextTest, BadPicturesRaiseIllegalFunctionCall) {
  const std::string twentyFour(24, '#');
  EXPECT_EQ(pictureText(twentyFour, 7, NumberKind::Int16), std::string(23, ' ') + "7");
  EXPECT_EQ(pictureText(std::string(19, '#') + ".####", 7, NumberKind::Int16).size(), 24u);
  EXPECT_EQ(errorOf([] { pictureText("", 1, NumberKind::Real64); }), error::illegalFunctionCall);
  EXPECT_EQ(errorOf([] { pictureText("no field.", 1, NumberKind::Real64); }), error::illegalFunctionCall);
  EXPECT_EQ(errorOf([] { pictureText(std::string(25, '#'), 1, NumberKind::Real64); }),
            error::illegalFunctionCall);
  EXPECT_EQ(errorOf([] { pictureText(std::string(20, '#') + ".####", 1, NumberKind::Real64); }),
            error::illegalFunctionCall);
}

/// The nearest Real64 of a decimal text, as a reference.
double nearest(const char* decimal) { return std::strtod(decimal, nullptr); }

// Blanks between the characters of a decimal number are skipped, so " 1 5 " reads as 15, but they
// end a radix number, so "&H1 0" reads as 1. Reading stops quietly at the first character that
// cannot continue the number. Digits past the eighteenth lose their value and, in front of the
// point, still count as places.
TEST(TextToNumberTest, ReadsByTheProgramsRule) {
  struct Case {
    std::string text;
    double value;
  };
  const Case cases[] = {
      {"", 0},
      {"   ", 0},
      {".", 0},
      {"ABC", 0},
      {"-", 0},
      {"+-5", 0},
      {"-.5", -0.5},
      {"1D2", 100},
      {"1d2", 100},
      {"2e-1", 0.2},
      {"2E+1", 20},
      {" 1 5 ", 15},
      {"1 2 3", 123},
      {"\t\n 42", 42},
      {"4\r\n2", 42},
      {"- 3", -3},
      {"+7", 7},
      {".5", 0.5},
      {"5.", 5},
      {"5.25", 5.25},
      {"1E", 1},
      {"1e+", 1},
      {"1EX", 1},
      {"12ABC", 12},
      {"1,5", 1},
      {"1.2.3", 1.2},
      {"0.1", 0.1},
      {"000123.4500", 123.45},
      {"9007199254740993", 9007199254740992.0},  // halfway: to even
      {"123456789012345678901", nearest("123456789012345678e3")},
      {"0.1234567890123456789", nearest("0.123456789012345678")},
      {"0.0000000000000000001234567890123456789", nearest("1.23456789012345678e-19")},
      {"1.7976931348623157E308", DBL_MAX},
      {"4.9406564584124654E-324", 4.9406564584124654e-324},
      {"1E-400", 0},
      {"-1E-400", 0},
      {"1E-3277", 0},
      {"&HFFFF", -1},
      {"&H10000", 65536},
      {"&h8000", -32768},
      {"&H7fff", 32767},
      {"&HFFFFFFFF", -1},
      {"&H80000000", -2147483648.0},
      {"&17", 15},
      {"&O17", 15},
      {"&o777", 511},
      {"&18", 1},
      {"&H1 0", 1},
      {"&H 10", 0},
      {"  &H10", 16},
      {"5#", 5},
      {"1.5!", 1.5},
      {"#", 0},
      {"5%", 5},
      {"-32768%", -32768},
      {"32767 %", 32767},
      {"70000&", 70000},
      {"&HFFFF%", -1},
      {"&H10000&", 65536},
      {"5$", 5},
  };
  // Plain equality treats -0.0 and 0.0 as the same, so the sign of a zero result is not checked
  // here; the bit comparison in HardCasesRoundToTheNearestReal64 does that.
  for (const Case& c : cases) {
    EXPECT_EQ(textToNumber(c.text), c.value) << '"' << c.text << '"';
  }
}

// What decides is whether a digit was read, not whether the value is zero: "1E-400" underflows to
// 0 and is still a number, while "E5" has digits only behind the exponent letter and gives none.
TEST(NumberInTest, TellsATextWithoutDigitsFromAZero) {
  for (const char* text : {"", "   ", "NAN", "junk", ".", "-", "E5", "#", "&H", "&O", "&H 10", "+-5"}) {
    EXPECT_EQ(numberIn(text), std::nullopt) << '"' << text << '"';
  }
  const struct {
    const char* text;
    double value;
  } numbers[] = {{"0", 0}, {"-0.0", 0}, {"1E-400", 0}, {"&H0", 0}, {"12ABC", 12}, {" .000001", 1e-6}};
  for (const auto& each : numbers) {
    // An empty optional compares unequal to every double, so the rows that expect 0 also prove
    // that a value was returned.
    EXPECT_EQ(numberIn(each.text), each.value) << '"' << each.text << '"';
  }
  // Errors come through as raised errors and are not folded into the empty result: a lone % has no
  // digits, yet it fails as a type mark.
  EXPECT_EQ(errorOf([] { numberIn("1E999"); }), error::overflow);
  EXPECT_EQ(errorOf([] { numberIn("%"); }), error::typeMismatch);
}

TEST(TextToNumberTest, ExponentAbove3276CountsAs32767) {
  // 10^-3001 times 10^3277 would be 10^276; with the exponent taken as 32767 it overflows.
  std::string tiny = "." + std::string(3000, '0') + "1";
  EXPECT_EQ(errorOf([&] { textToNumber(tiny + "E3277"); }), error::overflow);
  // The limit applies to the exponent as written, before the point is accounted for: 3276 is still
  // taken as it is, and 3276 - 3001 gives 1e275.
  EXPECT_EQ(textToNumber(tiny + "E3276"), nearest("1e275"));
}

// The marks % and & ask for a number written as a whole number, not just for a whole value, so
// "5.0%" and "1E2%" fail although 5 and 100 would fit an Int16. Radix patterns are converted
// first: &H10000 is 65536 and too large for %.
TEST(TextToNumberTest, Failures) {
  const struct {
    const char* text;
    int error;
  } cases[] = {
      // clang-format off
      {"1E999", error::overflow},
      {"-1E999", error::overflow},
      {"1.8E308", error::overflow},
      {"1E3277", error::overflow},
      {"&H100000000", error::overflow},
      {"%", error::typeMismatch},
      {"  %5", error::typeMismatch},
      {"32768%", error::typeMismatch},
      {"5.0%", error::typeMismatch},
      {"1E2%", error::typeMismatch},
      {"2147483648&", error::typeMismatch},
      {"1.5&", error::typeMismatch},
      {"&H10000%", error::typeMismatch},
      {"-%", error::typeMismatch},
      // clang-format on
  };
  for (const auto& c : cases) {
    EXPECT_EQ(errorOf([&] { textToNumber(c.text); }), c.error) << '"' << c.text << '"';
  }
}

/// A double's bits, so that a negative zero or a last-bit slip shows.
std::uint64_t bitsOf(double value) { return std::bit_cast<std::uint64_t>(value); }

// Several rows depend on the 18-digit limit. 9007199254740993.001 loses its last digit, is then
// exactly halfway between two Real64s and goes to the even 2^53, although the full text lies
// slightly above the half. The pair ending in 328 and 327 at E-324 lies on either side of half the
// smallest subnormal, so one rounds up to it and the other to 0.
TEST(TextToNumberTest, HardCasesRoundToTheNearestReal64) {
  struct Case {
    std::string text;
    double value;
  };
  const Case cases[] = {
      // Halfway between two Real64s: to the even one.
      {"9007199254740995", 9007199254740996.0},
      {"9007199254740997", 9007199254740996.0},
      {"4503599627370496.5", 0x1p52},
      {"4503599627370497.5", 4503599627370498.0},
      {"9.007199254740993D15", 0x1p53},
      {"900719925474099.3E1", 0x1p53},
      {"-9007199254740993", -0x1p53},
      // Past 18 significant digits: behind the point ignored, in front of it only placing the point.
      {"9007199254740993.001", 0x1p53},
      {"9007199254740993001", 9007199254740993000.0},
      {"0.30000000000000004", 0.30000000000000004},
      {"123456789012345678", 123456789012345678.0},
      {"1234567890123456789", 1234567890123456780.0},
      {"1.23456789012345678999", 1.23456789012345678},
      {"000000000000000000000000001", 1},
      {"00012345678901234567890", 12345678901234567800.0},
      {"0.000000000000000000000000123456789012345678901", 1.23456789012345678e-25},
      // The edges of the Real64 range, subnormals included; below the smallest it is 0.
      {"1.7976931348623157D308", DBL_MAX},
      {"1.7976931348623158E308", DBL_MAX},
      {"17976931348623157" + std::string(292, '0'), DBL_MAX},
      {"2.2250738585072014E-308", DBL_MIN},
      {"2.2250738585072011E-308", 0x0.fffffffffffffp-1022},
      {"1E-323", 0x0.0000000000002p-1022},
      {"2.4703282292062328E-324", 0x0.0000000000001p-1022},
      {"2.4703282292062327E-324", 0},
      {"-2.4703282292062327E-324", 0},
      {"-1E-400", 0},
      {"-0", 0},
      {"-0.000", 0},
      {"1E-99999999999999999999", 0},
      {"0E99999", 0},
      {"0.000000001E309", 1e300},
      // Exponents: letters in either case, signs, blanks, zeros in front, no digits.
      {"1E", 1},
      {"1D", 1},
      {"1E-", 1},
      {"1E 5", 1e5},
      {"1 e 0 0 5", 1e5},
      {"1E-0000000000000000000000000000001", 0.1},
      {"1D+300", 1e300},
      {"-1d-300", -1e-300},
      {"-.5", -0.5},
      {"  +3", 3},
      {"E5", 0},
      {"0000032767%", 32767},
  };
  for (const Case& c : cases) {
    // Bits are compared so that "-0" and "-1E-400" must give a positive zero; the zeros in the
    // table are positive.
    EXPECT_EQ(bitsOf(textToNumber(c.text)), bitsOf(c.value)) << '"' << c.text << '"';
  }
}

// The halfway point between DBL_MAX and 2^1024 lies near 1.79769313486231581E308, so a mantissa
// ending in 158 still rounds down to DBL_MAX while 159 overflows. "1E400%" shows the order of
// checks: the value overflows before its type mark is looked at. In "32767.%" the bare point is
// enough to refuse the mark.
TEST(TextToNumberTest, HardCasesThatFail) {
  const struct {
    std::string text;
    int error;
  } cases[] = {
      {"1.7976931348623159E308", error::overflow},
      {"-1.7976931348623159E308", error::overflow},
      {"1E309", error::overflow},
      {"1000000000E300", error::overflow},
      {"18" + std::string(307, '0'), error::overflow},
      {"1E3276", error::overflow},
      {"1E99999999999999999999", error::overflow},
      {"1E400%", error::overflow},
      {"32767.%", error::typeMismatch},
      {"1E+%", error::typeMismatch},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(errorOf([&] { textToNumber(c.text); }), c.error) << '"' << c.text << '"';
  }
}

// The reading rule as it was first written, kept to check the faster one against: it builds the digits as a
// string and lets strtod round.
namespace reference {

bool isBlankInNumber(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }
// A carriage return is missing here although it counts as a blank inside a number. The decimal
// reader skips it anyway, but an & behind it is no longer seen as a radix prefix: "\r&H10" is read
// as a decimal without digits followed by the mark &, which raises a type mismatch.
bool isLeadingBlank(char c) { return c == ' ' || c == '\t' || c == '\n'; }
bool isDecimalDigit(char c) { return c >= '0' && c <= '9'; }
bool isExponentLetter(char c) { return c == 'E' || c == 'e' || c == 'D' || c == 'd'; }
bool fitsInt16(double value) { return value >= -32768.0 && value <= 32767.0; }
bool fitsInt32(double value) { return value >= -2147483648.0 && value <= 2147483647.0; }

// Result of both readers and input to checkTypeMark. The index end is the first character not
// taken, which is where a type mark would stand.
struct ReadNumber {
  double value = 0;
  bool hasDigits = false;
  // Turned off by a point or an exponent letter. Radix numbers leave it on, which is why "&HFFFF%"
  // passes as -1.
  bool plainWhole = true;
  std::size_t end = 0;
};

// Gives -1 for a character that is no digit in this radix. In octal, 8 is not below the radix and
// also gives -1, so "&18" stops behind the 1.
int radixDigit(char c, int radix) {
  int digit = -1;
  if (isDecimalDigit(c)) digit = c - '0';
  if (c >= 'A' && c <= 'F') digit = c - 'A' + 10;
  if (c >= 'a' && c <= 'f') digit = c - 'a' + 10;
  return digit < radix ? digit : -1;
}

// The width follows from the size of the pattern, not from how many digits were written: up to
// 0xFFFF it is read as 16 bits, above that as 32. So 0xFFFF gives 65535 - 65536 = -1, and 0x10000
// stays 65536. The caller must keep the pattern within 32 bits.
double twosComplement(std::uint64_t pattern) {
  if (pattern <= 0xFFFF) return pattern >= 0x8000 ? static_cast<double>(pattern) - 65536.0 : pattern;
  return pattern >= 0x80000000u ? static_cast<double>(pattern) - 4294967296.0 : static_cast<double>(pattern);
}

// Expects the & at the given index. Without a letter the radix is octal, and a prefix with no
// digits behind it gives 0 with hasDigits still false.
ReadNumber readRadixNumber(std::string_view text, std::size_t at) {
  int radix = 8;
  ++at;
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
    // Checked after each digit, so the pattern grows to at most 36 bits and cannot wrap in 64.
    // Zeros in front do no harm, because the size of the pattern counts and not its length.
    if (pattern > 0xFFFFFFFFu) raiseError(error::overflow);
    number.hasDigits = true;
  }
  number.value = twosComplement(pattern);
  number.end = at;
  return number;
}

std::size_t skipBlanksInNumber(std::string_view text, std::size_t at) {
  while (at < text.size() && isBlankInNumber(text[at])) ++at;
  return at;
}

// The number read so far equals the significant digits, taken as a whole number, times ten to the
// power pointShift.
struct DecimalDigits {
  // Holds no leading zeros, so it stays empty for any spelling of zero; hasDigits tells "0" from a
  // text without digits.
  std::string significant;
  long long pointShift = 0;
  bool hasDigits = false;
  bool seenPoint = false;
  std::size_t end = 0;
};

// For "0.05" both zeros are dropped, the one behind the point and the 5 each lower the shift, and
// the result is 5 with shift -2. A 19-digit whole number keeps 18 digits and gets shift 1.
DecimalDigits readDecimalDigits(std::string_view text, std::size_t at) {
  constexpr int kSignificantDigits = 18;
  DecimalDigits digits;
  // Blanks are skipped after each character taken, so the end also lies past blanks that follow
  // the number. That is how "32767 %" still finds its mark. A second point falls through to the
  // break.
  for (at = skipBlanksInNumber(text, at); at < text.size(); at = skipBlanksInNumber(text, at + 1)) {
    char c = text[at];
    if (c == '.' && !digits.seenPoint) {
      digits.seenPoint = true;
    } else if (isDecimalDigit(c)) {
      digits.hasDigits = true;
      if (digits.significant.empty() && c == '0') {
        if (digits.seenPoint) --digits.pointShift;
      } else if (static_cast<int>(digits.significant.size()) < kSignificantDigits) {
        digits.significant += c;
        // A kept digit behind the point lowers the shift. A digit past the eighteenth is dropped,
        // and only in front of the point does it raise the shift to keep the magnitude.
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

struct Exponent {
  long long power = 0;
  std::size_t end = 0;
};

// A letter without digits is still taken, together with its sign and any blanks, and leaves the
// power at 0: "1e+" is consumed whole and reads as 1.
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
    // Once the power is above the limit, any further digit sets it to the ceiling, so a long row
    // of nines cannot overflow it; the largest value reached in between is 32769.
    exponent.power =
        exponent.power > kExponentLimit ? kExponentCeiling : exponent.power * 10 + (text[at] - '0');
  }
  // Catches a power that passed the limit with its last digit: 3277 has no further digit to
  // trigger the ceiling in the loop.
  if (exponent.power > kExponentLimit) exponent.power = kExponentCeiling;
  if (negative) exponent.power = -exponent.power;
  exponent.end = at;
  return exponent;
}

double decimalValue(bool negative, const std::string& significant, long long power) {
  // The string has no decimal point, so strtod does not depend on the locale's point character,
  // and digits and power are rounded together in one step.
  std::string decimal = (negative ? "-" : "") + significant + "e" + std::to_string(power);
  double value = std::strtod(decimal.c_str(), nullptr);
  if (std::isinf(value)) raiseError(error::overflow);
  // Turns a negative zero, as left by an underflow of a negative number, into a positive one.
  // Subnormal results pass unchanged.
  return value == 0 ? 0.0 : value;
}

ReadNumber readDecimalNumber(std::string_view text, std::size_t at) {
  ReadNumber number;
  bool negative = false;
  at = skipBlanksInNumber(text, at);
  // Takes one sign at most. In "+-5" the minus then stops the digit loop at once, so no digit is
  // read and the value is 0.
  if (at < text.size() && (text[at] == '+' || text[at] == '-')) negative = text[at++] == '-';
  DecimalDigits digits = readDecimalDigits(text, at);
  number.hasDigits = digits.hasDigits;
  number.plainWhole = !digits.seenPoint;
  // Starts with power 0 and the end of the digits, so a number without an exponent letter needs no
  // separate path below.
  Exponent exponent{0, digits.end};
  if (digits.end < text.size() && isExponentLetter(text[digits.end])) {
    number.plainWhole = false;
    exponent = readExponent(text, digits.end);
  }
  number.end = exponent.end;
  // Zero leaves early with the default 0, whatever its sign or exponent, so "0E99999" does not
  // overflow. The end is already set, so a type mark behind it is still checked.
  if (digits.significant.empty()) return number;
  number.value = decimalValue(negative, digits.significant, exponent.power + digits.pointShift);
  return number;
}

// Only % and & can fail; any other character, including #, ! and $, is accepted as a mark or as a
// tail to ignore. A mark with no digits in front fails too, because 0 is then only the default
// value.
void checkTypeMark(std::string_view text, const ReadNumber& number) {
  if (number.end >= text.size()) return;
  char mark = text[number.end];
  bool plain = number.hasDigits && number.plainWhole;
  if (mark == '%' && !(plain && fitsInt16(number.value))) raiseError(error::typeMismatch);
  if (mark == '&' && !(plain && fitsInt32(number.value))) raiseError(error::typeMismatch);
}

}  // namespace reference

// Leading blanks are skipped before the choice, since an & counts as a radix prefix only when no
// number stands in front of it; anywhere later it is a type mark.
double referenceTextToNumber(std::string_view text) {
  std::size_t at = 0;
  while (at < text.size() && reference::isLeadingBlank(text[at])) ++at;
  reference::ReadNumber number = at < text.size() && text[at] == '&' ? reference::readRadixNumber(text, at)
                                                                     : reference::readDecimalNumber(text, at);
  reference::checkTypeMark(text, number);
  return number.value;
}

/// Number texts drawn from a fixed seed, crowded towards the places where a reader goes wrong: halfway
/// points, long digit strings, the edges of the Real64 range, huge exponents, blanks inside, type marks and
/// stray tails.
class NumberTextDraw {
 public:
  explicit NumberTextDraw(std::uint64_t seed) : state_(seed) {}

  /// The next text, written over `text`.
  void next(std::string& text) {
    text.clear();
    // A few texts are radix numbers, which bring their own marks and skip all the steps below.
    if (chance(3)) return radixText(text);
    while (chance(10)) text += "  \t\n\r"[pick(5)];
    if (chance(30)) text += "+-"[pick(2)];
    int lead = 0;  // the power of ten of the mantissa's first digit, roughly
    int kind = pick(4);
    if (kind == 0) halfwayMantissa(text);
    if (kind == 1) edgeMantissa(text);
    if (kind >= 2) lead = plainMantissa(text);
    // The halfway and edge mantissas already carry an exponent from placePoint; a second one would
    // spoil their value, so only the plain mantissas get one here.
    if (kind >= 2 && chance(60)) exponentText(text, lead);
    if (chance(5)) text += "%&!#"[pick(4)];
    if (chance(10)) text += ",.+-E5 xd"[pick(9)];
    // Done last, so that blanks can fall anywhere, also inside the exponent or between a number
    // and its mark.
    if (chance(5)) insertBlanks(text);
  }

 private:
  /// splitmix64: the same draw on every machine.
  std::uint64_t draw() {
    // Unsigned arithmetic wraps modulo 2^64 by definition, which the additions and multiplications
    // here rely on.
    std::uint64_t z = (state_ += 0x9E3779B97F4A7C15ULL);
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ULL;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBULL;
    return z ^ (z >> 31);
  }
  // Gives 0 to count - 1, so count must be above 0.
  int pick(int count) { return static_cast<int>(draw() % static_cast<std::uint64_t>(count)); }
  bool chance(int percent) { return pick(100) < percent; }

  void digits(std::string& text, int count) {
    for (int i = 0; i < count; ++i) text += static_cast<char>('0' + pick(10));
  }

  /// The digits with the point put somewhere and an exponent that keeps the value.
  void placePoint(std::string& text, const std::string& whole, int exponent) {
    std::size_t inFront = static_cast<std::size_t>(pick(static_cast<int>(whole.size()) + 1));
    text.append(whole, 0, inFront).append(".").append(whole, inFront);
    text += "EeDd"[pick(4)];
    // The exponent argument belongs to the digits taken as a whole number, and each digit moved
    // behind the point adds one. "125" with exponent 0 and one digit in front becomes 1.25E2.
    text += std::to_string(exponent + static_cast<int>(whole.size() - inFront));
  }

  /// A point exactly halfway between two neighbouring Real64s of 2^50 to 2^62.
  void halfwayMantissa(std::string& text) {
    // An odd number between 2^53 and 2^54, where neighbouring Real64s are 2 apart, so it lies
    // exactly in the middle of two of them.
    std::uint64_t odd = 2 * ((1ULL << 52) + (draw() >> 12)) + 1;
    int shift = pick(12) - 3;
    if (shift < 0) {
      // Dividing by 2, 4 or 8 is written exactly in decimal: half of the number is five times it
      // with exponent -1, a quarter 25 times with -2, an eighth 125 times with -3.
      std::uint64_t five = shift == -1 ? 5 : shift == -2 ? 25 : 125;
      return placePoint(text, std::to_string(odd * five), shift);
    }
    // The shift is at most 8, so the product stays below 2^62. The largest ones have 19 digits,
    // one more than the reading rule keeps.
    placePoint(text, std::to_string(odd << shift), 0);
  }

  /// Digits at the largest Real64, the smallest normal, the smallest subnormal and half of it, a place lower
  /// or not, with more digits behind.
  void edgeMantissa(std::string& text) {
    static const char* const kEdges[] = {"17976931348623157", "17976931348623158", "17976931348623159",
                                         "22250738585072014", "22250738585072011", "49406564584124654",
                                         "24703282292062327", "24703282292062328"};
    // The power of ten of the first digit, matched by index with the digit strings above; the two
    // tables must keep the same order and length.
    static const int kPowers[] = {308, 308, 308, -308, -308, -324, -324, -324};
    int edge = pick(8);
    std::string whole = kEdges[edge];
    digits(whole, pick(5));
    // The length is taken after the extra digits are added, so they refine the value without
    // making it larger. For a 17-digit mantissa with power 308 the exponent is 308 - 17 + 1 = 292,
    // or 291 when the place is lowered.
    placePoint(text, whole, kPowers[edge] - static_cast<int>(whole.size()) + 1 - pick(2));
  }

  /// Leading zeros, digits in front of and behind a point, often more than 18; returns the number of digits
  /// in front.
  int plainMantissa(std::string& text) {
    // These zeros are not part of the returned count, so the count says how many drawn digits
    // stand in front of the point.
    if (chance(20)) text.append(1 + pick(25), '0');
    int inFront = chance(50) ? pick(6) : pick(25);
    digits(text, inFront);
    if (chance(60)) {
      text += '.';
      digits(text, chance(50) ? pick(6) : pick(25));
    }
    return inFront;
  }

  /// An exponent letter and, mostly, a sign and digits: small, near the ends of the range, huge, or missing.
  void exponentText(std::string& text, int lead) {
    text += "EeDd"[pick(4)];
    // Regions 0 and 1 aim at the upper end of the range, 2 to 5 at the subnormals and below, 6 and
    // 7 at the exponent limits, 8 omits the digits and 9 writes twenty nines. The remaining half
    // keeps a small power from -30 to 30.
    int region = pick(20);
    long long power = pick(61) - 30;
    // Subtracting the digits in front of the point brings the whole value, not just the exponent,
    // near the end of the range.
    if (region < 2) power = 300 + pick(15) - lead;
    if (region >= 2 && region < 6) power = -335 + pick(35) - lead;
    if (region == 6) power = -(pick(2) ? 3270 : 32760) - pick(12);
    if (region == 7 && chance(20)) power = 3270 + pick(12);
    if (region == 8) {
      if (chance(50)) text += "+-"[pick(2)];
      return;
    }
    if (region == 9) {
      text.append("-").append(20, '9');
      return;
    }
    if (power < 0 || chance(20)) text += power < 0 ? '-' : '+';
    if (chance(20)) text.append(1 + pick(3), '0');
    text += std::to_string(power < 0 ? -power : power);
  }

  void radixText(std::string& text) {
    text += '&';
    if (chance(70)) text += "HhOo"[pick(4)];
    // Up to ten digits from both radices, so hexadecimal can pass 32 bits and octal meets digits
    // it must stop at. G is no digit in either.
    for (int count = pick(11); count > 0; --count) text += "0123456789ABCDEFabcdefG"[pick(23)];
    if (chance(30)) text += "%&! "[pick(4)];
  }

  void insertBlanks(std::string& text) {
    for (int count = 1 + pick(3); count > 0; --count) {
      // The added one allows the position behind the last character and keeps pick valid for an
      // empty text, which a plain mantissa can produce.
      text.insert(static_cast<std::size_t>(pick(static_cast<int>(text.size()) + 1)), 1, " \t\r\n"[pick(4)]);
    }
  }

  std::uint64_t state_;
};

/// What reading a text gives: the value's bits, or the error number.
struct Outcome {
  std::uint64_t bits = 0;
  int error = 0;
  bool operator==(const Outcome&) const = default;
};

template <class Read>
Outcome outcomeOf(Read read, const std::string& text) {
  Outcome outcome;
  // When the read raises, the assignment to bits does not happen and they stay 0, so two failed
  // reads are equal exactly when their error numbers are.
  outcome.error = errorOf([&] { outcome.bits = bitsOf(read(text)); });
  return outcome;
}

TEST(TextToNumberTest, AgreesWithTheStringReadingOnDrawnTexts) {
  NumberTextDraw draw(0x6D657672616BULL);
  int differences = 0;
  int overflows = 0;
  int mismatches = 0;
  int subnormals = 0;
  std::string text;
  for (int i = 0; i < 200000; ++i) {
    draw.next(text);
    Outcome expected = outcomeOf(referenceTextToNumber, text);
    Outcome actual = outcomeOf(textToNumber, text);
    // The counter goes up for every difference, but only the first ten are printed, so a broad
    // failure stays readable and the final count is still right.
    if (actual != expected && ++differences <= 10) {
      ADD_FAILURE() << '"' << text << "\": " << std::hexfloat << std::bit_cast<double>(actual.bits)
                    << " error " << actual.error << ", was " << std::bit_cast<double>(expected.bits)
                    << " error " << expected.error;
    }
    overflows += expected.error == error::overflow;
    mismatches += expected.error == error::typeMismatch;
    double value = std::bit_cast<double>(expected.bits);
    // A failed read has bits 0 and is not counted as subnormal.
    subnormals += value != 0 && std::fabs(value) < DBL_MIN;
  }
  EXPECT_EQ(differences, 0);
  // The draw must reach the corners it is made for.
  EXPECT_GT(overflows, 1000);
  EXPECT_GT(mismatches, 1000);
  EXPECT_GT(subnormals, 1000);
}

// The range is checked on the rounded result: 32767.4 and -32768.5 lie outside the Int16 range and
// are accepted, because they round to 32767 and to the even -32768.
TEST(RoundToWholeTest, TiesGoToEven) {
  const struct {
    double value;
    NumberKind kind;
    int whole;
  } cases[] = {
      {2.5, NumberKind::Int16, 2},
      {3.5, NumberKind::Int16, 4},
      {-2.5, NumberKind::Int16, -2},
      {-3.5, NumberKind::Int16, -4},
      {0.5, NumberKind::Int16, 0},
      {1.5, NumberKind::Int16, 2},
      {2.4999, NumberKind::Int16, 2},
      {2.5001, NumberKind::Int16, 3},
      {-0.4, NumberKind::Int16, 0},
      {32767.4, NumberKind::Int16, 32767},
      {-32768.5, NumberKind::Int16, -32768},
      {32767.5, NumberKind::Int32, 32768},
      {2147483647.4, NumberKind::Int32, 2147483647},
      {-2147483648.5, NumberKind::Int32, -2147483647 - 1},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(roundToWhole(c.value, c.kind), c.whole) << c.value;
  }
}

TEST(RoundToWholeTest, AgreesWithTheDefaultRoundingModeAcrossTheRange) {
  // Halves, their neighbours one step away, and values of every magnitude.
  std::uint64_t seed = 12345;
  for (int i = 0; i < 200000; ++i) {
    seed = seed * 6364136223846793005u + 1442695040888963407u;
    // The upper 53 bits convert to a double exactly, the scaling by up to 2^-83 spreads the
    // magnitudes, and the offset makes negative values common.
    double value = std::ldexp(static_cast<double>(seed >> 11), -static_cast<int>(seed % 84)) - 1.0e9;
    if (i % 3 == 0) value = std::floor(value) + 0.5;
    if (i % 3 == 1) value = std::nextafter(std::floor(value) + 0.5, (i & 4) ? 1e300 : -1e300);
    // Leaves out values near or beyond the Int32 limits, where roundToWhole may raise; the tables
    // cover those edges.
    if (std::fabs(value) >= 2147483647.0) continue;
    // nearbyint follows the current rounding mode, which by default is to nearest with ties to
    // even, so the test must run with that mode unchanged.
    ASSERT_EQ(roundToWhole(value, NumberKind::Int32), static_cast<std::int32_t>(std::nearbyint(value)))
        << std::hexfloat << value;
  }
}

TEST(RoundToWholeTest, OutOfRangeOverflows) {
  EXPECT_EQ(errorOf([] { roundToWhole(32767.5, NumberKind::Int16); }), error::overflow);
  EXPECT_EQ(errorOf([] { roundToWhole(-32768.6, NumberKind::Int16); }), error::overflow);
  EXPECT_EQ(errorOf([] { roundToWhole(2147483647.5, NumberKind::Int32); }), error::overflow);
  EXPECT_EQ(errorOf([] { roundToWhole(-2147483648.6, NumberKind::Int32); }), error::overflow);
  EXPECT_EQ(errorOf([] { roundToWhole(1e300, NumberKind::Int32); }), error::overflow);
  // NaN has to raise as well. Every ordered comparison with it is false, so a test for "below the
  // minimum or above the maximum" alone would let it through.
  EXPECT_EQ(errorOf([] { roundToWhole(std::nan(""), NumberKind::Int32); }), error::overflow);
}

TEST(ToReal32Test, NearestReal32OrOverflow) {
  EXPECT_EQ(toReal32(0.1), 0.1f);
  EXPECT_EQ(toReal32(-1234.5678), -1234.5678f);
  EXPECT_EQ(toReal32(FLT_MAX), FLT_MAX);
  EXPECT_EQ(toReal32(0x1.fffffefffffffp127), FLT_MAX);  // just below halfway to 2^128
  EXPECT_EQ(toReal32(1e-40), 1e-40f);                   // gradual underflow, no error
  EXPECT_EQ(toReal32(1e-50), 0.0f);
  // Exactly halfway between FLT_MAX and 2^128. The tie would go to the even neighbour, 2^128,
  // which a Real32 cannot hold, so it raises.
  EXPECT_EQ(errorOf([] { toReal32(0x1.ffffffp127); }), error::overflow);
  EXPECT_EQ(errorOf([] { toReal32(-1e39); }), error::overflow);
  EXPECT_EQ(errorOf([] { toReal32(1e300); }), error::overflow);
}

TEST(DivideReal64Test, NeverInfinityOrNotANumber) {
  EXPECT_EQ(divideReal64(1, 4), 0.25);
  EXPECT_EQ(divideReal64(-3, 2), -1.5);
  EXPECT_EQ(divideReal64(0, 5), 0);
  // Compared within a few last places, since dividend and quotient are both subnormal and carry
  // fewer bits than a normal Real64.
  EXPECT_DOUBLE_EQ(divideReal64(1e-308, 1e10), 1e-318);  // gradual underflow, no error
  EXPECT_EQ(errorOf([] { divideReal64(1, 0); }), error::divisionByZero);
  // A negative zero divisor counts as zero. With a zero dividend the error changes from division
  // by zero to overflow, so the dividend has to be looked at too.
  EXPECT_EQ(errorOf([] { divideReal64(-1, -0.0); }), error::divisionByZero);
  EXPECT_EQ(errorOf([] { divideReal64(0, 0); }), error::overflow);
  EXPECT_EQ(errorOf([] { divideReal64(1e308, 1e-10); }), error::overflow);
}

TEST(NumberFormatRoundTripTest, Real64TextReadsBackCloseToTheValue) {
  // Sixteen digits do not always give back every bit; they give a value within half a unit of the 16th digit.
  const double values[] = {0.1, 2.0 / 3.0, 1e20, 1.5e-300, 123456.789, -9.9e11, 6.02214076e23, 1.0 / 7.0};
  for (double value : values) {
    std::string text = numberText(value, NumberKind::Real64);
    double back = textToNumber(text);
    // Rounding at the sixteenth digit costs at most 5e-16 of the value and reading back about
    // 1.1e-16 more, so 1e-15 holds for any leading digit. The texts go in unchanged, with their
    // leading blank and D exponent, which the reading rule accepts.
    EXPECT_LE(std::fabs(back - value), std::fabs(value) * 1e-15) << text;
  }
}

}  // namespace
}  // namespace mevrak
