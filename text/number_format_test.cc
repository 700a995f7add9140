#include "text/number_format.h"

#include <gtest/gtest.h>

#include <cfloat>
#include <cmath>
#include <cstdlib>
#include <string>

#include "core/numbered_error.h"
#include "core/test_kit.h"

namespace mevrak {
namespace {

/// The value a Real32 really holds, widened exactly.
double asReal32(double value) { return static_cast<double>(static_cast<float>(value)); }

struct RealCase {
  double value;
  const char* asReal32;
  const char* asReal64;
};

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

TEST(LeftTrimTest, DropsLeadingBlanksOnly) {
  EXPECT_EQ(leftTrim(" 100"), "100");
  EXPECT_EQ(leftTrim("-.25"), "-.25");
  EXPECT_EQ(leftTrim("   a b "), "a b ");
  EXPECT_EQ(leftTrim("\t 5"), "\t 5");
  EXPECT_EQ(leftTrim("   "), "");
  EXPECT_EQ(leftTrim(""), "");
}

TEST(ListFormTest, NumbersWithoutBlankAndQuotedTexts) {
  EXPECT_EQ(listNumber(100, NumberKind::Int32), "100");
  EXPECT_EQ(listNumber(10, NumberKind::Int32), "10");
  EXPECT_EQ(listNumber(-0.25, NumberKind::Real32), "-.25");
  EXPECT_EQ(listNumber(1e20, NumberKind::Real64), "1D+20");
  EXPECT_EQ(listText("0.96"), "\"0.96\"");
  EXPECT_EQ(listText(""), "\"\"");
  EXPECT_EQ(listText("a\"b, c"), "\"a\"b, c\"");
}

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
      // Boundaries: the last values that fit, the sign taking an integer place,
      // a negative value that rounds to zero, rounding that carries into a new place.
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
  for (const Case& c : cases) {
    EXPECT_EQ(pictureText("#####", c.value, NumberKind::Real64), c.text) << c.value;
    EXPECT_EQ(pictureText("#####", asReal32(c.value), NumberKind::Real32), c.text) << c.value;
  }
  EXPECT_EQ(pictureText("#####", 1e9, NumberKind::Int32), "% 1000E+06");
  EXPECT_EQ(pictureText("#####", 1e9, NumberKind::Real64), "% 1000D+06");
  EXPECT_EQ(pictureText("#####", 3000, NumberKind::Int16), " 3000");
  EXPECT_EQ(pictureText("#####", -99999, NumberKind::Int32), "%-99999");
}

TEST(PictureTextTest, WholeNumbersKeepTheirZeros) {
  EXPECT_EQ(pictureText("####.####", 1200, NumberKind::Int16), "1200.0000");
  EXPECT_EQ(pictureText("####.####", -5, NumberKind::Int16), "  -5.0000");
  EXPECT_EQ(pictureText("####.####", 12345678, NumberKind::Int32), "%12345678.0000");
  EXPECT_EQ(pictureText("####.####", 123456789, NumberKind::Int32), "% 123.4568E+06");
}

TEST(PictureTextTest, TextAroundTheFieldIsCopied) {
  EXPECT_EQ(pictureText("V=##.# volt", 3.14, NumberKind::Real64), "V= 3.1 volt");
  EXPECT_EQ(pictureText("[#]", 12, NumberKind::Int16), "[%12]");
  EXPECT_EQ(pictureText("##.##.##", 1.5, NumberKind::Real64), " 1.50.##");  // only the first field is used
  EXPECT_EQ(pictureText(".##", 0.5, NumberKind::Real64), ".50");
}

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
  for (const Case& c : cases) {
    EXPECT_EQ(textToNumber(c.text), c.value) << '"' << c.text << '"';
  }
}

TEST(NumberInTest, TellsATextWithoutDigitsFromAZero) {
  for (const char* text : {"", "   ", "NAN", "junk", ".", "-", "E5", "#", "&H", "&O", "&H 10", "+-5"}) {
    EXPECT_EQ(numberIn(text), std::nullopt) << '"' << text << '"';
  }
  const struct {
    const char* text;
    double value;
  } numbers[] = {{"0", 0}, {"-0.0", 0}, {"1E-400", 0}, {"&H0", 0}, {"12ABC", 12}, {" .000001", 1e-6}};
  for (const auto& each : numbers) {
    EXPECT_EQ(numberIn(each.text), each.value) << '"' << each.text << '"';
  }
  EXPECT_EQ(errorOf([] { numberIn("1E999"); }), error::overflow);
  EXPECT_EQ(errorOf([] { numberIn("%"); }), error::typeMismatch);
}

TEST(TextToNumberTest, ExponentAbove3276CountsAs32767) {
  // 10^-3001 times 10^3277 would be 10^276; with the exponent taken as 32767 it overflows.
  std::string tiny = "." + std::string(3000, '0') + "1";
  EXPECT_EQ(errorOf([&] { textToNumber(tiny + "E3277"); }), error::overflow);
  EXPECT_EQ(textToNumber(tiny + "E3276"), nearest("1e275"));
}

TEST(TextToNumberTest, Failures) {
  const struct {
    const char* text;
    int error;
  } cases[] = {
      {"1E999", error::overflow},        {"-1E999", error::overflow},          {"1.8E308", error::overflow},
      {"1E3277", error::overflow},       {"&H100000000", error::overflow},     {"%", error::typeMismatch},
      {"  %5", error::typeMismatch},     {"32768%", error::typeMismatch},      {"5.0%", error::typeMismatch},
      {"1E2%", error::typeMismatch},     {"2147483648&", error::typeMismatch}, {"1.5&", error::typeMismatch},
      {"&H10000%", error::typeMismatch}, {"-%", error::typeMismatch},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(errorOf([&] { textToNumber(c.text); }), c.error) << '"' << c.text << '"';
  }
}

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

TEST(RoundToWholeTest, OutOfRangeOverflows) {
  EXPECT_EQ(errorOf([] { roundToWhole(32767.5, NumberKind::Int16); }), error::overflow);
  EXPECT_EQ(errorOf([] { roundToWhole(-32768.6, NumberKind::Int16); }), error::overflow);
  EXPECT_EQ(errorOf([] { roundToWhole(2147483647.5, NumberKind::Int32); }), error::overflow);
  EXPECT_EQ(errorOf([] { roundToWhole(-2147483648.6, NumberKind::Int32); }), error::overflow);
  EXPECT_EQ(errorOf([] { roundToWhole(1e300, NumberKind::Int32); }), error::overflow);
}

TEST(ToReal32Test, NearestReal32OrOverflow) {
  EXPECT_EQ(toReal32(0.1), 0.1f);
  EXPECT_EQ(toReal32(-1234.5678), -1234.5678f);
  EXPECT_EQ(toReal32(FLT_MAX), FLT_MAX);
  EXPECT_EQ(toReal32(0x1.fffffefffffffp127), FLT_MAX);  // just below halfway to 2^128
  EXPECT_EQ(toReal32(1e-40), 1e-40f);                   // gradual underflow, no error
  EXPECT_EQ(toReal32(1e-50), 0.0f);
  EXPECT_EQ(errorOf([] { toReal32(0x1.ffffffp127); }), error::overflow);
  EXPECT_EQ(errorOf([] { toReal32(-1e39); }), error::overflow);
  EXPECT_EQ(errorOf([] { toReal32(1e300); }), error::overflow);
}

TEST(DivideReal64Test, NeverInfinityOrNotANumber) {
  EXPECT_EQ(divideReal64(1, 4), 0.25);
  EXPECT_EQ(divideReal64(-3, 2), -1.5);
  EXPECT_EQ(divideReal64(0, 5), 0);
  EXPECT_DOUBLE_EQ(divideReal64(1e-308, 1e10), 1e-318);  // gradual underflow, no error
  EXPECT_EQ(errorOf([] { divideReal64(1, 0); }), error::divisionByZero);
  EXPECT_EQ(errorOf([] { divideReal64(-1, -0.0); }), error::divisionByZero);
  EXPECT_EQ(errorOf([] { divideReal64(0, 0); }), error::overflow);
  EXPECT_EQ(errorOf([] { divideReal64(1e308, 1e-10); }), error::overflow);
}

TEST(NumberFormatRoundTripTest, Real64TextReadsBackCloseToTheValue) {
  // Sixteen digits do not always give back every bit; they give a value
  // within half a unit of the 16th digit.
  const double values[] = {0.1, 2.0 / 3.0, 1e20, 1.5e-300, 123456.789, -9.9e11, 6.02214076e23, 1.0 / 7.0};
  for (double value : values) {
    std::string text = numberText(value, NumberKind::Real64);
    double back = textToNumber(text);
    EXPECT_LE(std::fabs(back - value), std::fabs(value) * 1e-15) << text;
  }
}

}  // namespace
}  // namespace mevrak
