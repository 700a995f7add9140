#pragma once

#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "text/number_format.h"
#include "text/screen_device.h"

namespace mevrak {

/// What follows a printed item: ';' (nothing), ',' (the next print zone) or the line end.
enum class Separator { none, zone, lineEnd };

/// The console every screen of the program prints through: a cursor on a grid of cells, the placing rules for
/// printed items, and the key poll.
///
/// When standard output is redirected, printed bytes go to that output instead of the screen and a separate
/// column counter stands in for the cursor column; the screen cursor then moves only by `setCursor` and
/// `setScreenMode`.
class Console {
 public:
  static constexpr int width = 80;

  /// `redirected` is the output that replaces the screen for printing, or null when the screen is the output.
  Console(ScreenDevice& screen, KeySource& keys, RedirectedOutput* redirected = nullptr);
  Console(const Console&) = delete;
  Console& operator=(const Console&) = delete;

  /// While one lives, what the console's operations print is held and goes out at its end, in one write and
  /// one cursor update: the same bytes as operation by operation.
  class HeldOutput {
   public:
    explicit HeldOutput(Console& console) : console_(console) { ++console_.holding_; }
    ~HeldOutput() {
      if (--console_.holding_ == 0) console_.finishOperation();
    }
    HeldOutput(const HeldOutput&) = delete;
    HeldOutput& operator=(const HeldOutput&) = delete;

   private:
    Console& console_;
  };

  /// One text item: fit check, the characters, then the separator.
  void printItem(std::string_view text, Separator separator);
  /// A whole line: the text item, then the line end.
  void printLine(std::string_view text) { printItem(text, Separator::lineEnd); }
  /// A number item in plain form: its number text and one blank.
  void printNumber(double value, NumberKind kind, Separator separator);
  /// Blanks up to column ((n-1) mod 80)+1, n below 1 counting as 1; a line end first when the cursor is
  /// already past it.
  void tabTo(int column);
  /// An omitted value keeps its current one. Raises 5 for a value off the screen, and the cursor stays.
  void setCursor(std::optional<int> row, std::optional<int> column);
  /// "" when no key is waiting; never waits. At the end of redirected input no key will come: "" from then
  /// on, and `keysEnded` tells.
  std::string pollKey();
  /// The same mode: nothing. Otherwise the screen is cleared, the grid set and the cursor put at 1,1. Raises
  /// 5 when the display cannot show the screen, and nothing changes.
  void setScreenMode(ScreenMode mode);
  /// Redirected input has ended: no key will ever come, so a wait that needs a key ends as if one came, and a
  /// logging run goes on to its limit.
  bool keysEnded() const { return keysEnded_; }

  bool outputRedirected() const { return redirected_ != nullptr; }
  bool inputRedirected() const { return keys_.redirected(); }
  ScreenMode screenMode() const { return mode_; }
  int rows() const { return rows_; }
  int row() const { return row_; }
  /// 1..81 on the screen (81: the last cell was just written, the wrap is still to come); the column counter
  /// when output is redirected.
  int column() const { return printsToOutput() ? outputColumn_ : column_; }

  /// The descriptor to poll() for keys (-1 if none, or once input has ended), so waits block instead of
  /// spinning.
  int keyDescriptor() const { return keysEnded_ ? -1 : keys_.descriptor(); }
  /// Drops the keys typed so far.
  void emptyKeyboard() { keys_.discardWaiting(); }
  /// Blocks until a key comes and returns it, or returns "" when one of `alsoWakeOn` became readable first or
  /// input has ended.
  std::string waitForKey(std::span<const int> alsoWakeOn = {});

 private:
  class OperationEnd;

  std::string keyText(KeyPoll poll);

  void writeCharacter(unsigned char code);
  void writeBlanks(int count);
  void endLine();

  void screenCharacter(unsigned char code);
  void screenGlyph(unsigned char code);
  void screenLineEnd();
  void scrollIfStartPending();
  void finishOperation();

  /// Text goes to redirected output, not to the screen. The graphics screen is a display of its own: while it
  /// is shown, text is drawn on it.
  bool printsToOutput() const { return redirected_ != nullptr && mode_ == ScreenMode::text; }
  int textAreaBottom() const { return rows_ - 1; }
  int visibleColumn() const { return column_ > width ? width : column_; }

  ScreenDevice& screen_;
  KeySource& keys_;
  RedirectedOutput* redirected_;
  bool keysEnded_ = false;

  ScreenMode mode_ = ScreenMode::text;
  int rows_ = 25;
  int row_ = 1;
  int column_ = 1;
  /// The cursor started on the last row: the text area scrolls before the first output.
  bool scrollBeforeFirstOutput_ = false;

  int outputColumn_ = 1;
  /// Bytes of the current operation, written to the redirected output once at its end.
  std::string pendingOutput_;
  /// The `HeldOutput`s alive: operations end without writing while there are any.
  int holding_ = 0;
};

}  // namespace mevrak
