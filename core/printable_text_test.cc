#include "core/printable_text.h"

#include <gtest/gtest.h>

namespace mevrak {
namespace {

struct Case {
  std::string text;
  std::string shown;
};

TEST(PrintableTextTest, ValidUtf8StaysWholeAndEveryControlOrStrayByteBecomesAQuestionMark) {
  const Case cases[] = {
      {"TEKTRONIX,THS 720P", "TEKTRONIX,THS 720P"},
      {"", ""},
      {"\x1b[2J\x1b]0;title\a", "?[2J?]0;title?"},
      {std::string("a\0b", 3), "a?b"},
      {"\t\n\r\x1f", "????"},
      {" ~\x7f", " ~?"},
      // Characters of two, three and four bytes, the no-break space among them.
      {"/home/J\xc3\xb6rg/\xc3\x84.TXT", "/home/J\xc3\xb6rg/\xc3\x84.TXT"},
      {"\xc2\xa0\xe2\x82\xac \xf0\x9f\x98\x80 \xf4\x8f\xbf\xbf",
       "\xc2\xa0\xe2\x82\xac \xf0\x9f\x98\x80 \xf4\x8f\xbf\xbf"},
      // The C1 controls, one '?' each, in UTF-8 and as raw bytes.
      {"\xc2\x80\xc2\x9b\xc2\x9f", "???"},
      {"\x80\x9b\x9f", "???"},
      // Bytes that are no UTF-8: each on its own.
      {"\xff\xfe", "??"},
      {"\xa0\xe9\xff", "???"},
      {"\xc3", "?"},
      {"\xe2\x82"
       "A",
       "??A"},
      {"\xc3\xc3\x84", "?\xc3\x84"},
      {"\xc0\xaf\xe0\x80\xaf", "?????"},       // overlong forms
      {"\xed\xa0\x80", "???"},                 // a surrogate
      {"\xf4\x90\x80\x80\xf5\x80", "??????"},  // past U+10FFFF
  };
  for (const Case& c : cases) EXPECT_EQ(printableText(c.text), c.shown) << c.text;
}

TEST(PrintableTextTest, ThePanelKeepsOneGlyphAByteAndShowsOnlyControlBytesAsQuestionMarks) {
  const Case cases[] = {
      {"TEKTRONIX,THS 720P", "TEKTRONIX,THS 720P"},
      {"\x1b[2J\a\x7f", "?[2J??"},
      {"\x80\x9b\x9f", "???"},
      {"\xa0\xe9\xff", "\xa0\xe9\xff"},  // from 0xA0 on a byte is a glyph of the code page
      {"\xc3\x84", "\xc3?"},
  };
  for (const Case& c : cases) EXPECT_EQ(printableCodePageText(c.text), c.shown) << c.text;
}

}  // namespace
}  // namespace mevrak
