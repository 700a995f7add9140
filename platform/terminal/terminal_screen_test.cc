/*
 * Checks the exact bytes sent by the terminal screen and the redirected output. These go into a
 * pipe, and reading it back also empties it, so sent() returns what arrived since the previous
 * call and a bare sent() discards the set-up bytes. Some tests drive the classes through a real
 * Console with fakes, others call the screen directly.
 */
#include "platform/terminal/terminal_screen.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "tests/kit/terminal_kit.h"
#include "text/console.h"
#include "text/console_fakes.h"

namespace mevrak {
namespace {

class TerminalScreenTest : public ::testing::Test {
 protected:
  std::string sent() { return drain(output.readEnd(), 0); }

  Pipe output;
};

TEST_F(TerminalScreenTest, SetUpPutsTheCursorAtTheStart) {
  TerminalScreen screen(output.writeEnd(), TextEncoding::utf8, {3, 5});
  EXPECT_EQ(sent(), "\x1b[?7l\x1b[1;24r\x1b[3;5H");
  EXPECT_FALSE(screen.setMode(ScreenMode::graphics));
  EXPECT_TRUE(screen.setMode(ScreenMode::text));
  EXPECT_EQ(sent(), "\x1b[H\x1b[J");
}

TEST_F(TerminalScreenTest, ConsoleOutputBecomesTheseBytes) {
  TerminalScreen screen(output.writeEnd(), TextEncoding::utf8, {1, 1});
  FakeKeyboard keys;
  Console console(screen, keys);
  sent();
  console.printItem("ab", Separator::lineEnd);
  EXPECT_EQ(sent(), "ab\r\n");
  console.printItem(std::string(80, 'x'), Separator::lineEnd);
  // The last column leaves the cursor's column unknown, but a move to the start of the next row
  // depends on the row alone, so a single CR LF follows.
  EXPECT_EQ(sent(), std::string(80, 'x') + "\r\n");
  console.setCursor(std::nullopt, 40);
  EXPECT_EQ(sent(), "\r\x1b[39C");
  console.setCursor(10, 2);
  console.printItem("\a\x01\xc9z", Separator::none);
  // The bell takes no cell. Both glyphs may be drawn wide, so the column is set anew after each:
  // CR and 2 forward for column 3, CR and 3 forward for column 4.
  EXPECT_EQ(sent(), "\x1b[10;2H\a☺\r\x1b[2C╔\r\x1b[3Cz");
  console.setCursor(24, 1);
  console.printItem("", Separator::lineEnd);
  EXPECT_EQ(sent(), "\x1b[24;1H\r\n");
  console.setCursor(25, 1);
  console.printItem("", Separator::lineEnd);
  // A line end on row 25 scrolls the text area above it: the cursor first goes to row 24, the
  // region's bottom.
  EXPECT_EQ(sent(), "\x1b[25;1H\x1b[24;1H\r\n");
  console.printItem("\x0c", Separator::none);
  std::string clear = sent();
  EXPECT_EQ(clear.substr(0, 10), "\x1b[1;1H\x1b[2K");
  EXPECT_NE(clear.find("\x1b[24;1H\x1b[2K"), std::string::npos);
  EXPECT_EQ(clear.find("\x1b[25;1H"), std::string::npos);
}

TEST_F(TerminalScreenTest, WithoutUtf8HighBytesGoOutAsTheyAre) {
  TerminalScreen screen(output.writeEnd(), TextEncoding::singleByte, {1, 1});
  sent();
  screen.writeCell(1, 1, 0xc9);
  screen.writeCell(1, 2, 0x01);
  screen.writeCell(1, 3, 0x00);
  screen.showCursor(1, 4);
  // Each of the three counts as one column wide, so no cursor movement appears between them or
  // before the final showCursor.
  EXPECT_EQ(sent(), "\xc9? ");
}

TEST(RedirectedByteOutputTest, WritesExactlyTheBytes) {
  Pipe output;
  RedirectedByteOutput redirected(output.writeEnd());
  FakeScreen screen;
  FakeKeyboard keys;
  Console console(screen, keys, &redirected);
  console.printItem("a\tb\x0c", Separator::lineEnd);
  EXPECT_EQ(drain(output.readEnd(), 0), "a\tb\x0c\r\n");
}

TEST(EncodingTest, TheFirstLocaleVariableSetDecides) {
  EXPECT_EQ(encodingFromLocale(nullptr, nullptr, "en_US.UTF-8"), TextEncoding::utf8);
  EXPECT_EQ(encodingFromLocale("", "C.utf8", "de_DE.ISO-8859-1"), TextEncoding::utf8);
  // LC_ALL decides although it names no UTF-8; LANG is not consulted.
  EXPECT_EQ(encodingFromLocale("C", nullptr, "en_US.UTF-8"), TextEncoding::singleByte);
  EXPECT_EQ(encodingFromLocale(nullptr, nullptr, nullptr), TextEncoding::singleByte);
}

}  // namespace
}  // namespace mevrak
