#pragma once

#include <span>
#include <string>
#include <string_view>

namespace mevrak {

/// The text screen (80 by 25 cells) or the graphics screen (80 by 30 cells).
enum class ScreenMode { text, graphics };

/// A cell of the grid, both counted from 1.
struct CellPosition {
  int row = 1;
  int column = 1;
  friend bool operator==(const CellPosition&, const CellPosition&) = default;
};

/// The display the console's grid is shown on. The console owns every placing rule (wrap, zones, scrolling);
/// a device only carries out cell operations, so a terminal, a frame buffer and a test fake all show the same
/// grid.
class ScreenDevice {
 public:
  virtual ~ScreenDevice() = default;
  /// Where the system left the cursor when the program started. The column may lie beyond 80 on a wider
  /// display.
  virtual CellPosition startCursor() const = 0;
  /// Switches the display to `mode`, cleared, cursor at 1,1. False when the display cannot show that screen;
  /// nothing has changed then.
  virtual bool setMode(ScreenMode mode) = 0;
  /// Shows the glyph of `code` (any of 0..255; control codes are glyphs here) in one cell.
  virtual void writeCell(int row, int column, unsigned char code) = 0;
  /// Moves rows 1..lastRow up by one row; the top one is lost, `lastRow` becomes blank. The rows below
  /// `lastRow` stay.
  virtual void scrollUp(int lastRow) = 0;
  /// Blanks rows firstRow..lastRow.
  virtual void clearRows(int firstRow, int lastRow) = 0;
  virtual void bell() = 0;
  /// Shows the cursor in that cell and sends out everything written so far. Called at the end of every
  /// console operation.
  virtual void showCursor(int row, int column) = 0;
};

/// Standard output redirected to a file or pipe: it receives bytes only.
class RedirectedOutput {
 public:
  virtual ~RedirectedOutput() = default;
  /// Never fails: bytes that cannot be written are lost.
  virtual void write(std::string_view bytes) = 0;
};

/// What one look at the key source found.
enum class KeyState { key, none, inputEnd };

struct KeyPoll {
  KeyState state = KeyState::none;
  /// One character, or a zero character and a code for an extended key.
  std::string key;
};

/// The keyboard, or standard input when it is redirected.
class KeySource {
 public:
  virtual ~KeySource() = default;
  /// Takes one key if one is waiting; never waits for one.
  virtual KeyPoll poll() = 0;
  /// Blocks until a key comes (taken, as `poll`), one of `alsoWakeOn` becomes readable (none), or redirected
  /// input ends (inputEnd).
  virtual KeyPoll wait(std::span<const int> alsoWakeOn) = 0;
  /// The descriptor that becomes readable when a key may be waiting; -1 when there is none.
  virtual int descriptor() const = 0;
  /// Drops the keys typed so far. Redirected input is left as it is: its bytes are not typing.
  virtual void discardWaiting() = 0;
  virtual bool redirected() const = 0;
};

/// A screen nobody sees: standard output is redirected and no display stands in for it. The text screen is
/// always there; the graphics screen is not.
class HiddenScreen final : public ScreenDevice {
 public:
  CellPosition startCursor() const override { return {}; }
  bool setMode(ScreenMode mode) override { return mode == ScreenMode::text; }
  void writeCell(int, int, unsigned char) override {}
  void scrollUp(int) override {}
  void clearRows(int, int) override {}
  void bell() override {}
  void showCursor(int, int) override {}
};

}  // namespace mevrak
