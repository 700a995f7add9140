/*
 * Checks the replacement through a table of inputs and expected outputs, with bytes on both sides
 * of each range's edge.
 */
#include "core/printable_text.h"

#include <gtest/gtest.h>

namespace mevrak {
namespace {

TEST(PrintableTextTest, EveryControlCharacterBecomesAQuestionMark) {
  struct Case {
    std::string text;
    std::string shown;
  };
  // The row with an embedded zero byte gives its length, 3, since a bare literal would stop at
  // "a".
  const Case cases[] = {
      {"TEKTRONIX,THS 720P", "TEKTRONIX,THS 720P"},
      {"", ""},
      {"\x1b[2J\x1b]0;title\a", "?[2J?]0;title?"},
      {std::string("a\0b", 3), "a?b"},
      {"\t\n\r\x1f", "????"},
      {" ~\x7f", " ~?"},
      {"\x80\x9b\x9f", "???"},
      {"\xa0\xe9\xff", "\xa0\xe9\xff"},  // from 0xA0 on a byte is a character
  };
  for (const Case& c : cases) EXPECT_EQ(printableText(c.text), c.shown) << c.text;
}

}  // namespace
}  // namespace mevrak
