/*
 * Checks both routes of an error line with a console on a fake screen and a pipe in place of
 * standard error. On the grid, the console's cursor and the exact bytes in the pipe have to agree;
 * elsewhere the line goes out plain and the console stays put.
 */
#include "platform/terminal/error_lines.h"

#include <gtest/gtest.h>

#include <string>

#include "core/error_line.h"
#include "tests/kit/terminal_kit.h"
#include "text/console.h"
#include "text/console_fakes.h"

namespace mevrak {
namespace {

class ErrorLinesTest : public ::testing::Test {
 protected:
  FakeKeyboard keys;
  Pipe pipe;
};

TEST_F(ErrorLinesTest, OnTheGridALineTakesRowsOfItsOwnAndIsWrittenWithTheWrapOn) {
  const std::string long100(100, 'x');
  // 78 + 1 + 1 makes 80 characters but 81 bytes; counting bytes would claim a second row.
  const std::string eightyWithAnUmlaut = std::string(78, 'a') + "\xC3\xB6" + "b";
  const struct {
    const char* what;
    std::string before;
    std::string line;
    int rows;
    int rowAfter;
  } cases[] = {
      {"a short line", "", "mevrak: short", 1, 6},
      {"a line longer than a row", "", long100, 2, 7},
      {"eighty characters of eighty-one bytes", "", eightyWithAnUmlaut, 1, 6},
      {"after text on the row", "abc", "mevrak: short", 1, 7},
  };
  for (const auto& c : cases) {
    FakeScreen screen{CellPosition{5, 1}};
    Console console{screen, keys};
    ErrorLines lines(console, ErrorPlacement::onTheGrid, TextEncoding::utf8, pipe.writeEnd());
    // With "abc" on row 5 that row is ended first, so the line fills row 6 and the cursor lands on
    // 7.
    console.printItem(c.before, Separator::none);
    lines.write(c.line);
    EXPECT_EQ(console.row(), c.rowAfter) << c.what;
    EXPECT_EQ(console.column(), 1) << c.what;
    // The cursor is already below the claimed rows, so it first goes up by their number: 100
    // characters move it from row 5 to 7, then up 2.
    EXPECT_EQ(drain(pipe.readEnd()), "\x1b[" + std::to_string(c.rows) + "A\r\x1b[?7h" + c.line +
                                         "\x1b[?7l\x1b[" + std::to_string(c.rowAfter) + ";1H")
        << c.what;
  }
}

TEST_F(ErrorLinesTest, ElsewhereALineGoesOutAsItIsAndTheDefaultComesBackAfter) {
  FakeScreen screen{CellPosition{5, 1}};
  Console console{screen, keys};
  {
    ErrorLines lines(console, ErrorPlacement::asItIs, TextEncoding::utf8, pipe.writeEnd());
    writeErrorLine("a line");
    EXPECT_EQ(drain(pipe.readEnd()), "mevrak: a line\n");
    EXPECT_EQ(console.row(), 5) << "the console is not touched";
  }
  ::testing::internal::CaptureStderr();
  writeErrorLine("by default");
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "mevrak: by default\n");
  EXPECT_EQ(drain(pipe.readEnd()), "");
}

}  // namespace
}  // namespace mevrak
