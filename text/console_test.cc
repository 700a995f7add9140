/*
 * Checks the console's placing rules, control codes, scrolling, redirected output, key polling and
 * mode switches against in-memory fakes. Most tests set a cursor position, print through the
 * console, then compare its row and column with the cells, operations and bytes the fakes
 * recorded. Parameterized suites hold the boundary columns of zones, fits, tabs and cursor moves.
 * Rows filled with letters or '#' beforehand show which cells were moved, blanked or left alone.
 */
#include "text/console.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "core/numbered_error.h"
#include "core/test_kit.h"
#include "text/console_fakes.h"

namespace mevrak {
namespace {

/// The row's text without its trailing blanks.
std::string shown(const FakeScreen& screen, int row) {
  std::string text = screen.rowText(row);
  // On a row of blanks the search gives `npos`, and `npos + 1` is 0, so the whole text is erased
  // and "" comes back.
  text.erase(text.find_last_not_of(' ') + 1);
  return text;
}

std::string blanks(int count) { return std::string(count, ' '); }

/// Fills every row with its own letter, so scrolls and clears show.
void letterEveryRow(FakeScreen& screen) {
  // Row 1 gets 'A', row 24 'X' and row 25 'Y'. On the 30-row grid the codes simply run on past
  // 'Z', so each row still has its own character.
  for (int row = 1; row <= screen.rows(); ++row) screen.fillRow(row, static_cast<char>('A' + row - 1));
}

// The console keeps references to both fakes and asks the screen for its start cursor while being
// constructed, so the fakes must be declared before it.
class ConsoleTest : public ::testing::Test {
 protected:
  FakeScreen screen;
  FakeKeyboard keys;
  Console console{screen, keys};

  /// Puts the cursor in `column` of row 1; 81 stands for the state after writing column 80.
  void moveToColumn(int column) {
    if (column <= Console::width) {
      console.setCursor(1, column);
    } else {
      // `setCursor` refuses column 81, so the only way there is to fill the row: 80 characters
      // from column 1 fit exactly and leave the wrap still to come.
      console.setCursor(1, 1);
      console.printItem(std::string(Console::width, 'x'), Separator::none);
    }
  }
};

TEST_F(ConsoleTest, EightyCharactersDeferTheWrapAndOneLineEndFollows) {
  console.printItem(std::string(80, 'x'), Separator::none);
  EXPECT_EQ(console.row(), 1);
  EXPECT_EQ(console.column(), 81);
  // The console's column says 81, but the device is given a column that exists, 80.
  EXPECT_EQ(screen.shownCursor, (CellPosition{1, 80}));
  // An empty item fits even with no cells left, so the separator's line end is the only one. Had
  // the wrap already happened, this would land on row 3.
  console.printItem("", Separator::lineEnd);
  EXPECT_EQ(console.row(), 2);
  EXPECT_EQ(console.column(), 1);
  console.printItem("y", Separator::none);
  EXPECT_EQ(shown(screen, 2), "y");
}

// 81 characters do not fit, but from column 1 no line end comes first; the last one wraps when it
// is written.
TEST_F(ConsoleTest, TheNextCharacterAfterTheLastCellWrapsFirst) {
  console.printItem(std::string(81, 'x'), Separator::none);
  EXPECT_EQ(shown(screen, 1), std::string(80, 'x'));
  EXPECT_EQ(shown(screen, 2), "x");
  EXPECT_EQ(console.column(), 2);
}

struct ZoneCase {
  int startColumn;  ///< 81: just after writing column 80
  bool lineEnd;
  int endColumn;
};

class ZoneTest : public ConsoleTest, public ::testing::WithParamInterface<ZoneCase> {};

TEST_P(ZoneTest, CommaMovesToTheNextZoneOrEndsTheLine) {
  const ZoneCase& zone = GetParam();
  moveToColumn(zone.startColumn);
  // With empty text only the separator acts, so the result depends on the start column alone.
  console.printItem("", Separator::zone);
  EXPECT_EQ(console.row(), zone.lineEnd ? 2 : 1);
  EXPECT_EQ(console.column(), zone.endColumn);
}

TEST_P(ZoneTest, RedirectedOutputUsesTheColumnCounter) {
  const ZoneCase& zone = GetParam();
  FakeRedirectedOutput output;
  Console redirected(screen, keys, &output);
  // Printing startColumn - 1 characters brings the column counter to the start column, 81
  // included, since the counter has no wrap. Text and comma go in one item, so the fit check runs
  // from column 1 and adds no line end of its own.
  std::string before(zone.startColumn - 1, 'x');
  redirected.printItem(before, Separator::zone);
  std::string expected = zone.lineEnd ? before + "\r\n" : before + blanks(zone.endColumn - zone.startColumn);
  EXPECT_EQ(output.bytes, expected);
  EXPECT_EQ(redirected.column(), zone.endColumn);
}

// Zones start at columns 1, 15, 29, 43 and 57. Columns 14 and 56 are one blank short of a start,
// and 15 is on one and moves a whole zone. From 57 on, the next zone would start at 71 with only
// 10 columns left, so the line ends.
INSTANTIATE_TEST_SUITE_P(Zones, ZoneTest,
                         ::testing::Values(ZoneCase{1, false, 15}, ZoneCase{14, false, 15},
                                           ZoneCase{15, false, 29}, ZoneCase{43, false, 57},
                                           ZoneCase{56, false, 57}, ZoneCase{57, true, 1},
                                           ZoneCase{80, true, 1}, ZoneCase{81, true, 1}));

TEST_F(ConsoleTest, ZoneBlanksOverwriteWhatStoodThere) {
  screen.fillRow(1, '#');
  console.setCursor(1, 1);
  console.printItem("ab", Separator::zone);
  // "ab" ends at column 2, and 12 blanks fill columns 3 to 14. The '#' in column 15 shows that the
  // blanks stop just before the zone start.
  EXPECT_EQ(screen.rowText(1).substr(0, 15), "ab" + blanks(12) + "#");
}

struct FitCase {
  int startColumn;
  int length;
  CellPosition itemStart;
  CellPosition end;
};

class FitTest : public ConsoleTest, public ::testing::WithParamInterface<FitCase> {};

TEST_P(FitTest, AnItemThatDoesNotFitStartsOnTheNextRow) {
  const FitCase& fit = GetParam();
  moveToColumn(fit.startColumn);
  console.printItem(std::string(fit.length, 'i'), Separator::none);
  EXPECT_EQ(screen.cell(fit.itemStart.row, fit.itemStart.column), 'i');
  // The cell before the item must still be blank; otherwise the item would have begun further left
  // than expected.
  if (fit.itemStart.column > 1) {
    EXPECT_EQ(screen.cell(fit.itemStart.row, fit.itemStart.column - 1), ' ');
  }
  EXPECT_EQ((CellPosition{console.row(), console.column()}), fit.end);
}

// 256 characters from column 2 go to row 2 first, fill rows 2 to 4 with 240 and leave 16 on row 5,
// so the cursor ends at column 17. From column 1 the same text fills rows 1 to 3 and ends on row
// 4.
INSTANTIATE_TEST_SUITE_P(
    Fits, FitTest,
    ::testing::Values(FitCase{75, 10, {2, 1}, {2, 11}},  // 6 cells left
                      FitCase{1, 10, {1, 1}, {1, 11}},
                      FitCase{71, 10, {1, 71}, {1, 81}},  // exactly the cells left
                      FitCase{72, 10, {2, 1}, {2, 11}},
                      FitCase{81, 1, {2, 1}, {2, 2}},    // nothing left after column 80
                      FitCase{2, 256, {2, 1}, {5, 17}},  // never fits, so a line end first
                      FitCase{1, 256, {1, 1}, {4, 17}},  // from column 1 no line end; it wraps
                      FitCase{1, 255, {1, 1}, {4, 16}}));

struct TabCase {
  int from;
  int n;
  CellPosition end;
};

class TabTest : public ConsoleTest, public ::testing::WithParamInterface<TabCase> {};

TEST_P(TabTest, BlanksUpToTheTargetColumn) {
  const TabCase& tab = GetParam();
  // Both rows that a case can touch are filled, so written blanks can be told from cells left
  // alone.
  screen.fillRow(1, '#');
  screen.fillRow(2, '#');
  console.setCursor(1, tab.from);
  console.tabTo(tab.n);
  EXPECT_EQ((CellPosition{console.row(), console.column()}), tab.end);
  // The blanks are written over what stood there.
  std::string row = screen.rowText(tab.end.row);
  // Without a line end the blanks begin at the old cursor column; after one they begin at column 1
  // of row 2.
  int firstBlank = tab.end.row == 1 ? tab.from : 1;
  EXPECT_EQ(row.substr(firstBlank - 1, tab.end.column - firstBlank), blanks(tab.end.column - firstBlank));
  // The target cell itself is not blanked: the cursor stops on it.
  EXPECT_EQ(row[tab.end.column - 1], '#');
}

// The target wraps at 80: 81 gives (80 mod 80) + 1 = 1 and 170 gives (169 mod 80) + 1 = 10. 0 and
// -7 count as 1, which from column 1 needs nothing but from column 3 needs a line end. From 30 to
// 30 nothing is written, since the cursor is at the target and not past it.
INSTANTIATE_TEST_SUITE_P(Tabs, TabTest,
                         ::testing::Values(TabCase{20, 30, {1, 30}}, TabCase{30, 30, {1, 30}},
                                           TabCase{45, 30, {2, 30}}, TabCase{5, 81, {2, 1}},
                                           TabCase{1, 81, {1, 1}}, TabCase{1, 0, {1, 1}},
                                           TabCase{3, -7, {2, 1}}, TabCase{4, 170, {1, 10}}));

TEST_F(ConsoleTest, TabToFromColumn45WritesTwentyNineBlanksOnTheNextRow) {
  FakeRedirectedOutput output;
  Console redirected(screen, keys, &output);
  redirected.printItem(std::string(44, 'x'), Separator::none);
  redirected.tabTo(30);
  // 44 characters put the counter at 45, past 30, so the line ends and 29 blanks lead from column
  // 1 to column 30.
  EXPECT_EQ(output.bytes, std::string(44, 'x') + "\r\n" + blanks(29));
  EXPECT_EQ(redirected.column(), 30);
}

TEST_F(ConsoleTest, LineEndOnTheBottomRowOfTheTextAreaScrollsItAndKeepsTheLastRow) {
  letterEveryRow(screen);
  console.setCursor(24, 1);
  console.printItem("new", Separator::lineEnd);
  EXPECT_EQ(shown(screen, 1), std::string(80, 'B'));
  // "new" overwrote the start of row 24's 'X' letters before the scroll carried that row up to 23.
  EXPECT_EQ(shown(screen, 23), "new" + std::string(77, 'X'));
  EXPECT_EQ(shown(screen, 24), "");
  // The scroll covers rows 1 to 24 only, so the 'Y' row stays put.
  EXPECT_EQ(shown(screen, 25), std::string(80, 'Y'));
  EXPECT_EQ((CellPosition{console.row(), console.column()}), (CellPosition{24, 1}));
  EXPECT_EQ(screen.operations, std::vector<std::string>{"scroll 1-24"});
}

// From row 25 the cursor goes up to row 24, not down, and the text area scrolls to make that row
// free. The 'z' stays, because row 25 is outside the scrolled part.
TEST_F(ConsoleTest, LineEndOnTheLastRowGoesToTheTextAreaAndScrollsIt) {
  letterEveryRow(screen);
  console.setCursor(25, 1);
  console.printItem("z", Separator::lineEnd);
  EXPECT_EQ(screen.rowText(25)[0], 'z');
  EXPECT_EQ(shown(screen, 23), std::string(80, 'X'));
  EXPECT_EQ(shown(screen, 24), "");
  EXPECT_EQ(console.row(), 24);
  EXPECT_EQ(screen.operations, std::vector<std::string>{"scroll 1-24"});
}

TEST_F(ConsoleTest, TheWrapOfTheLastRowContinuesOnTheBottomRowOfTheTextArea) {
  letterEveryRow(screen);
  console.setCursor(25, 1);
  // The item is 81 characters long but starts at column 1, so no line end precedes it. The 'b'
  // triggers the wrap, which from row 25 scrolls the text area and goes on in row 24.
  console.printItem(std::string(80, 'a') + "b", Separator::none);
  EXPECT_EQ(shown(screen, 25), std::string(80, 'a'));
  EXPECT_EQ(shown(screen, 24), "b");
  EXPECT_EQ(shown(screen, 23), std::string(80, 'X'));
}

TEST(ConsoleStartTest, OnTheLastRowTheCursorStartsAboveAndTheFirstOutputScrolls) {
  FakeScreen screen({25, 1});
  letterEveryRow(screen);
  FakeKeyboard keys;
  Console console(screen, keys);
  EXPECT_EQ(console.row(), 24);
  // The scroll is only noted at the start; nothing has touched the screen yet.
  EXPECT_TRUE(screen.operations.empty());
  console.printItem("hi", Separator::none);
  console.printItem("there", Separator::none);
  // The first glyph uses up the noted scroll, so the second item adds no other.
  EXPECT_EQ(screen.operations, std::vector<std::string>{"scroll 1-24"});
  EXPECT_EQ(shown(screen, 23), std::string(80, 'X'));
  EXPECT_EQ(shown(screen, 24), "hithere");
  EXPECT_EQ(shown(screen, 25), std::string(80, 'Y'));
}

TEST(ConsoleStartTest, ElsewhereTheCursorStartsWhereItWas) {
  FakeScreen screen({10, 5});
  FakeKeyboard keys;
  Console console(screen, keys);
  console.printItem("hi", Separator::none);
  EXPECT_EQ(shown(screen, 10), "    hi");
  EXPECT_TRUE(screen.operations.empty());
}

// The scroll noted at the start is dropped with the text screen. If it were kept, printing "x"
// would add a scroll after "mode graphics".
TEST(ConsoleStartTest, ASwitchOfModeBeforeAnyOutputDropsTheStartScroll) {
  FakeScreen screen({25, 1});
  FakeKeyboard keys;
  Console console(screen, keys);
  console.setScreenMode(ScreenMode::graphics);
  console.printItem("x", Separator::none);
  EXPECT_EQ(screen.operations, std::vector<std::string>{"mode graphics"});
}

TEST_F(ConsoleTest, SetCursorKeepsWhatIsOmitted) {
  console.setCursor(7, 33);
  // An omitted row keeps 7 while the column changes; the later call does the reverse, keeping
  // column 1.
  console.setCursor(std::nullopt, 1);
  EXPECT_EQ((CellPosition{console.row(), console.column()}), (CellPosition{7, 1}));
  console.setCursor(12, std::nullopt);
  EXPECT_EQ((CellPosition{console.row(), console.column()}), (CellPosition{12, 1}));
  EXPECT_EQ(screen.shownCursor, (CellPosition{12, 1}));
}

struct CursorCase {
  std::optional<int> row;
  std::optional<int> column;
};

class BadCursorTest : public ConsoleTest, public ::testing::WithParamInterface<CursorCase> {};

TEST_P(BadCursorTest, RaisesFiveAndLeavesTheCursor) {
  console.setCursor(3, 4);
  EXPECT_EQ(errorOf([&] { console.setCursor(GetParam().row, GetParam().column); }),
            error::illegalFunctionCall);
  EXPECT_EQ((CellPosition{console.row(), console.column()}), (CellPosition{3, 4}));
  // The cursor is shown again even when the call is abandoned by the error, so the device must
  // still have the old position.
  EXPECT_EQ(screen.shownCursor, (CellPosition{3, 4}));
}

// Each limit is passed by one on both sides: rows 0 and 26, columns 0 and 81. The pairs {5, 81}
// and {-1, 5} join a good value with a bad one, to show that the good one is not stored alone.
INSTANTIATE_TEST_SUITE_P(OffTheScreen, BadCursorTest,
                         ::testing::Values(CursorCase{0, std::nullopt}, CursorCase{26, std::nullopt},
                                           CursorCase{256, std::nullopt}, CursorCase{std::nullopt, 0},
                                           CursorCase{std::nullopt, 81}, CursorCase{std::nullopt, 256},
                                           CursorCase{5, 81}, CursorCase{-1, 5}));

TEST_F(ConsoleTest, ControlCharactersActOnTheScreen) {
  console.printItem("AB\tC\tD", Separator::none);
  // After "AB" the cursor is in column 3, so the tab writes 6 blanks up to the stop at 9. 'C'
  // takes column 9, and the next tab writes 7 blanks up to 17.
  EXPECT_EQ(shown(screen, 1), "AB" + blanks(6) + "C" + blanks(7) + "D");
  // Line feed and carriage return each end the line in the same way, so F and G get a row each.
  console.printItem("E\nF\rG", Separator::none);
  EXPECT_EQ(shown(screen, 1).back(), 'E');
  EXPECT_EQ(shown(screen, 2), "F");
  EXPECT_EQ(shown(screen, 3), "G");
  console.printItem("\aH", Separator::none);
  // The bell takes no cell, so H stands right after G.
  EXPECT_EQ(shown(screen, 3), "GH");
  EXPECT_EQ(screen.operations, std::vector<std::string>{"bell"});
}

TEST_F(ConsoleTest, TabFromAStopWritesAWholeStep) {
  console.setCursor(1, 9);
  console.printItem("\t", Separator::none);
  EXPECT_EQ(console.column(), 17);
  console.setCursor(1, 76);
  // From column 76 the tab writes five blanks and reaches 81. That counts as a stop, since 80 is a
  // multiple of 8, so the tab ends there and 'x' makes the wrap.
  console.printItem("\tx", Separator::none);
  EXPECT_EQ(shown(screen, 2), "x");
}

TEST_F(ConsoleTest, HomeAndClear) {
  letterEveryRow(screen);
  console.setCursor(10, 10);
  // Code 11 moves to 1,1 without clearing, and the H in the same item is written there.
  console.printItem("\x0bH", Separator::none);
  EXPECT_EQ(screen.cell(1, 1), 'H');
  console.setCursor(10, 10);
  console.printItem("\x0c", Separator::none);
  for (int row = 1; row <= 24; ++row) EXPECT_EQ(shown(screen, row), "") << row;
  // Clearing covers the text area only; row 25 keeps its letters.
  EXPECT_EQ(shown(screen, 25), std::string(80, 'Y'));
  EXPECT_EQ((CellPosition{console.row(), console.column()}), (CellPosition{1, 1}));
}

struct MoveCase {
  char code;
  CellPosition from;
  CellPosition to;
};

class MoveTest : public ConsoleTest, public ::testing::WithParamInterface<MoveCase> {};

TEST_P(MoveTest, MovesOneCellAndWritesNothing) {
  console.setCursor(GetParam().from.row, GetParam().from.column);
  console.printItem(std::string(1, GetParam().code), Separator::none);
  EXPECT_EQ((CellPosition{console.row(), console.column()}), GetParam().to);
  // The row stays blank, so the code moved the cursor without being drawn as a glyph.
  EXPECT_EQ(shown(screen, GetParam().from.row), "");
}

// The first four cases move one cell in each direction; the others start at an edge and must stay.
// Down stops at row 25, not 24: cursor moves may enter the last row, which lies outside the text
// area.
INSTANTIATE_TEST_SUITE_P(CursorKeys, MoveTest,
                         ::testing::Values(MoveCase{28, {10, 10}, {10, 11}}, MoveCase{29, {10, 10}, {10, 9}},
                                           MoveCase{30, {10, 10}, {9, 10}}, MoveCase{31, {10, 10}, {11, 10}},
                                           MoveCase{28, {10, 80}, {10, 80}}, MoveCase{29, {10, 1}, {10, 1}},
                                           MoveCase{30, {1, 5}, {1, 5}}, MoveCase{31, {25, 5}, {25, 5}}));

TEST_F(ConsoleTest, OtherControlCodesAreGlyphs) {
  // Codes 8, 1, 27, 127 and 219 have no action of their own, so each takes one cell. 219 checks
  // that a byte above 127 is stored unchanged.
  console.printItem("\x08\x01\x1b\x7f\xdb", Separator::none);
  EXPECT_EQ(screen.rowText(1).substr(0, 5), "\x08\x01\x1b\x7f\xdb");
  EXPECT_EQ(console.column(), 6);
}

class RedirectedConsoleTest : public ::testing::Test {
 protected:
  FakeScreen screen{{5, 1}};
  FakeKeyboard keys;
  FakeRedirectedOutput output;
  Console console{screen, keys, &output};
};

TEST_F(RedirectedConsoleTest, BytesGoOutUnchangedExceptLineEnds) {
  console.printItem("\a\t\x08\x0b\x0c\x1c\x1f\xdb", Separator::none);
  // Eight bytes count as eight columns. Codes that would act on the screen, such as tab, home and
  // clear, are plain bytes here.
  EXPECT_EQ(console.column(), 9);
  console.printItem("A\nB\rC", Separator::lineEnd);
  // The expected text is split after \xdb because 'A' is a hex digit and would otherwise be read
  // as part of the escape. The lone line feed and the lone carriage return each come out as
  // "\r\n".
  EXPECT_EQ(output.bytes,
            "\a\t\x08\x0b\x0c\x1c\x1f\xdb"
            "A\r\nB\r\nC\r\n");
  EXPECT_EQ(console.column(), 1);
  EXPECT_EQ(shown(screen, 5), "");
  EXPECT_TRUE(screen.operations.empty());
}

TEST_F(RedirectedConsoleTest, NoWrapButTheFitCheckStillEndsLongLines) {
  console.printItem(std::string(100, 'x'), Separator::none);
  EXPECT_EQ(console.column(), 101);
  // The counter stands at 101, so 80 - 100 = -20 cells remain. Even one character does not fit,
  // and the line end comes before it.
  console.printItem("y", Separator::none);
  EXPECT_EQ(output.bytes, std::string(100, 'x') + "\r\ny");
}

TEST_F(RedirectedConsoleTest, SetCursorMovesOnlyTheScreenCursor) {
  console.printItem("abc", Separator::none);
  console.setCursor(9, 1);
  // While output is redirected, `row()` still tells the screen cursor's row, but `column()` tells
  // the counter, which stays at 4 after "abc".
  EXPECT_EQ(console.row(), 9);
  EXPECT_EQ(console.column(), 4);
  console.printItem("d", Separator::none);
  EXPECT_EQ(output.bytes, "abcd");
  EXPECT_EQ(screen.shownCursor, (CellPosition{9, 1}));
}

TEST(ConsoleHeldOutputTest, HeldOperationsPrintTheSameInOneWriteAndOneCursorUpdate) {
  // A progress line as a reading prints it, operation by operation and held.
  auto progress = [](Console& console) {
    console.setCursor(std::nullopt, 1);
    console.printNumber(12, NumberKind::Int32, Separator::zone);
    console.printItem("1.25", Separator::zone);
    console.tabTo(30);
    console.printItem("", Separator::none);
  };
  for (bool redirected : {true, false}) {
    SCOPED_TRACE(redirected);
    FakeScreen screens[2] = {FakeScreen{{5, 1}}, FakeScreen{{5, 1}}};
    FakeKeyboard keys;
    FakeRedirectedOutput outputs[2];
    Console plain(screens[0], keys, redirected ? &outputs[0] : nullptr);
    Console held(screens[1], keys, redirected ? &outputs[1] : nullptr);
    progress(plain);
    {
      Console::HeldOutput hold(held);
      progress(held);
      EXPECT_EQ(outputs[1].writes, 0);
      // Only the cursor update and the redirected bytes wait; cells are written to the screen at
      // once, held or not.
      EXPECT_EQ(screens[1].cursorUpdates, 0);
    }
    EXPECT_EQ(outputs[1].bytes, outputs[0].bytes);
    // On the screen no bytes are pending, so the redirected output is not written to at all.
    EXPECT_EQ(outputs[1].writes, redirected ? 1 : 0);
    EXPECT_EQ(screens[1].cursorUpdates, 1);
    EXPECT_EQ(screens[1].shownCursor, screens[0].shownCursor);
    EXPECT_EQ(screens[1].rowText(5), screens[0].rowText(5));
  }
}

TEST_F(ConsoleTest, KeysComeOneAtATimeThenNone) {
  keys.press("a");
  // The length is given because the key's text begins with a null byte, at which a plain C string
  // would end.
  keys.press(std::string("\0H", 2));
  EXPECT_EQ(console.pollKey(), "a");
  EXPECT_EQ(console.pollKey(), std::string("\0H", 2));
  EXPECT_EQ(console.pollKey(), "");
  keys.press("b");
  keys.press("c");
  console.emptyKeyboard();
  // The fake does not block: with its queue emptied, the wait answers as if something other than a
  // key had woken it.
  EXPECT_EQ(console.waitForKey(), "");
}

TEST(ConsoleKeyTest, AtTheEndOfRedirectedInputNoKeyWillComeAndNothingIsPolledAgain) {
  FakeScreen screen;
  FakeKeyboard keys(FakeKeyboard::Source::redirected);
  Console console(screen, keys);
  keys.press("K");
  keys.endInput();
  EXPECT_TRUE(console.inputRedirected());
  EXPECT_EQ(console.pollKey(), "K");
  // The end is noticed only by the poll that meets it, so after the last key has been read it is
  // not known yet.
  EXPECT_FALSE(console.keysEnded());
  EXPECT_EQ(console.pollKey(), "");
  EXPECT_TRUE(console.keysEnded());
  // From here on the count must not grow: once the end is known, `pollKey` and `waitForKey` return
  // before asking the key source.
  int polls = keys.pollCount;
  EXPECT_EQ(console.pollKey(), "");
  EXPECT_EQ(console.waitForKey(), "") << "a wait ends as if a key came";
  EXPECT_EQ(keys.pollCount, polls) << "an ended input is not looked at again";
  EXPECT_EQ(console.keyDescriptor(), -1) << "so no wait polls a descriptor at its end";
}

TEST_F(ConsoleTest, GraphicsScreenIsEightyByThirtyWithItsOwnTextArea) {
  console.printItem("text", Separator::none);
  console.setScreenMode(ScreenMode::graphics);
  EXPECT_EQ(console.rows(), 30);
  EXPECT_EQ(screen.rows(), 30);
  EXPECT_EQ((CellPosition{console.row(), console.column()}), (CellPosition{1, 1}));
  letterEveryRow(screen);
  // Row 30 must be accepted although it lies below the text area, which ends at row 29.
  console.setCursor(30, 80);
  console.setCursor(29, 1);
  console.printItem("", Separator::lineEnd);
  EXPECT_EQ(screen.operations.back(), "scroll 1-29");
  // 'C' + 26 is the same as 'A' + 28, the character of row 29, so that row has moved up by one.
  EXPECT_EQ(shown(screen, 28), std::string(80, 'C' + 26));
  EXPECT_EQ(shown(screen, 30), std::string(80, 'A' + 29));
  // The row limit follows the mode: 31 is the first row refused here, against 26 on the text
  // screen.
  EXPECT_EQ(errorOf([&] { console.setCursor(31, 1); }), error::illegalFunctionCall);
}

TEST(ConsoleRedirectedTest, WhileTheGraphicsScreenIsShownTextIsDrawnOnItNotWrittenOut) {
  FakeScreen screen;
  FakeKeyboard keys;
  FakeRedirectedOutput output;
  Console console(screen, keys, &output);
  console.printItem("before", Separator::lineEnd);
  console.setScreenMode(ScreenMode::graphics);
  console.setCursor(25, 64);
  console.printItem(" 1000", Separator::none);
  EXPECT_EQ(shown(screen, 25), blanks(63) + " 1000");
  // " 1000" takes columns 64 to 68. The column comes from the screen cursor again, not from the
  // output counter.
  EXPECT_EQ(console.column(), 69);
  console.setScreenMode(ScreenMode::text);
  console.printItem("after", Separator::lineEnd);
  // Nothing drawn in graphics mode appears between the two lines, and printing goes back to the
  // output once text mode returns.
  EXPECT_EQ(output.bytes, "before\r\nafter\r\n");
}

TEST_F(ConsoleTest, SwitchingToTheModeInUseChangesNothing) {
  console.setCursor(4, 4);
  console.printItem("keep", Separator::none);
  console.setScreenMode(ScreenMode::text);
  // A real switch would have cleared the screen, put the cursor at 1,1 and recorded a "mode"
  // operation.
  EXPECT_EQ(shown(screen, 4), "   keep");
  EXPECT_EQ(console.column(), 8);
  EXPECT_TRUE(screen.operations.empty());
}

TEST_F(ConsoleTest, SwitchingBackToTextClearsTheTwentyFiveRows) {
  console.setScreenMode(ScreenMode::graphics);
  console.setCursor(20, 20);
  console.printItem("plot", Separator::none);
  console.setScreenMode(ScreenMode::text);
  EXPECT_EQ(console.rows(), 25);
  EXPECT_EQ(screen.rows(), 25);
  EXPECT_EQ(shown(screen, 20), "");
  EXPECT_EQ((CellPosition{console.row(), console.column()}), (CellPosition{1, 1}));
  EXPECT_EQ(screen.operations, (std::vector<std::string>{"mode graphics", "mode text"}));
}

TEST(ConsoleModeTest, ADisplayWithoutGraphicsRaisesFiveAndNothingChanges) {
  FakeScreen screen({6, 7}, false);
  FakeKeyboard keys;
  Console console(screen, keys);
  console.printItem("x", Separator::none);
  EXPECT_EQ(errorOf([&] { console.setScreenMode(ScreenMode::graphics); }), error::illegalFunctionCall);
  EXPECT_EQ(console.screenMode(), ScreenMode::text);
  EXPECT_EQ(console.rows(), 25);
  // The cursor stays behind the 'x' in column 7, so the failed switch did not send it to 1,1.
  EXPECT_EQ((CellPosition{console.row(), console.column()}), (CellPosition{6, 8}));
  EXPECT_EQ(shown(screen, 6), "      x");
  // Row 26 would be valid on a 30-row grid, so the refusal shows that the row limit is still 25.
  EXPECT_EQ(errorOf([&] { console.setCursor(26, 1); }), error::illegalFunctionCall);
}

// Number items need the number texts.
TEST(ConsoleNumberTest, PlainFormIsTheNumberTextAndABlank) {
  FakeScreen screen;
  FakeKeyboard keys;
  FakeRedirectedOutput output;
  Console console(screen, keys, &output);
  console.printNumber(5, NumberKind::Int16, Separator::none);
  console.printNumber(-2, NumberKind::Int16, Separator::lineEnd);
  // 5 prints as " 5 " and -2 as "-2 ": the blank after a number is written before the line end
  // too.
  EXPECT_EQ(output.bytes, " 5 -2 \r\n");
}

TEST(ConsoleNumberTest, SevenThenCommaThenAbc) {
  FakeScreen screen;
  FakeKeyboard keys;
  Console console(screen, keys);
  console.printNumber(7, NumberKind::Int16, Separator::zone);
  console.printItem("ABC", Separator::lineEnd);
  // The number item is " 7 ", three cells, and the comma adds 11 blanks to reach column 15. The
  // item's own trailing blank makes it 12 between 7 and ABC.
  EXPECT_EQ(shown(screen, 1), " 7" + blanks(12) + "ABC");
  EXPECT_EQ((CellPosition{console.row(), console.column()}), (CellPosition{2, 1}));
}

}  // namespace
}  // namespace mevrak
