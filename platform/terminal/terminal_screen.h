#pragma once

#include <string>
#include <string_view>

#include "text/screen_device.h"

namespace mevrak {

/// How the terminal shows bytes 128 and above and the control-code glyphs.
enum class TextEncoding { utf8, singleByte };

/// The locale's encoding from LC_ALL, LC_CTYPE and LANG (the first one set and not empty; null stands for
/// unset), read without touching the program's own locale.
TextEncoding encodingFromLocale(const char* lcAll, const char* lcCtype, const char* lang);
TextEncoding environmentEncoding();

/// The text screen on a terminal: its top 25 rows are the grid.
///
/// Characters go out as they are written, a line end as CR LF, a move within the row as CR and a
/// cursor-forward sequence, a move to another row as absolute positioning. The text area (rows 1..24) is the
/// terminal's scroll region, so a line end on its bottom row scrolls it and row 25 stays. Autowrap is off:
/// the console makes every wrap itself, so the terminal's own wrap never leaves an extra row. The graphics
/// screen cannot be shown here.
class TerminalScreen final : public ScreenDevice {
 public:
  /// Sets the terminal up for the grid (autowrap off, scroll region) and puts its cursor at `start`, the
  /// cursor's cell in the grid.
  TerminalScreen(int fd, TextEncoding encoding, CellPosition start);
  ~TerminalScreen() override;
  TerminalScreen(const TerminalScreen&) = delete;
  TerminalScreen& operator=(const TerminalScreen&) = delete;

  CellPosition startCursor() const override { return start_; }
  bool setMode(ScreenMode mode) override;
  void writeCell(int row, int column, unsigned char code) override;
  void scrollUp(int lastRow) override;
  void clearRows(int firstRow, int lastRow) override;
  void bell() override;
  void showCursor(int row, int column) override;

 private:
  void moveTo(int row, int column);
  void appendGlyph(unsigned char code);
  void flush();

  int fd_;
  TextEncoding encoding_;
  CellPosition start_;
  /// Where the terminal's cursor stands; 0 where it is not known (after a glyph of unknown width, after the
  /// last column).
  int cursorRow_ = 0;
  int cursorColumn_ = 0;
  int scrollBottom_;
  std::string pending_;
};

/// Standard output redirected: exactly the console's bytes, never an escape sequence. Bytes that cannot be
/// written are lost.
class RedirectedByteOutput final : public RedirectedOutput {
 public:
  explicit RedirectedByteOutput(int fd) : fd_(fd) {}
  void write(std::string_view bytes) override;

 private:
  int fd_;
};

}  // namespace mevrak
