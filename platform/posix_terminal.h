#pragma once

#include <cstddef>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "text/screen_device.h"

namespace mevrak {

/// How the terminal shows bytes 128 and above and the control-code glyphs.
enum class TextEncoding { utf8, singleByte };

/// The locale's encoding from LC_ALL, LC_CTYPE and LANG (the first one set and not empty; null
/// stands for unset), read without touching the program's own locale.
TextEncoding encodingFromLocale(const char* lcAll, const char* lcCtype, const char* lang);
TextEncoding environmentEncoding();

/// The text screen on a terminal: its top 25 rows are the grid.
///
/// Characters go out as they are written, a line end as CR LF, a move within the row as CR and
/// a cursor-forward sequence, a move to another row as absolute positioning. The text area
/// (rows 1..24) is the terminal's scroll region, so a line end on its bottom row scrolls it and
/// row 25 stays. Autowrap is off: the console makes every wrap itself, so the terminal's own
/// wrap never leaves an extra row. The graphics screen cannot be shown here.
class TerminalScreen final : public ScreenDevice {
 public:
  /// Sets the terminal up for the grid (autowrap off, scroll region) and puts its cursor at
  /// `start`, the cursor's cell in the grid.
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
  /// Where the terminal's cursor stands; 0 where it is not known (after a glyph of unknown
  /// width, after the last column).
  int cursorRow_ = 0;
  int cursorColumn_ = 0;
  int scrollBottom_;
  std::string pending_;
};

/// Standard output redirected: exactly the console's bytes, never an escape sequence. Bytes
/// that cannot be written are lost.
class RedirectedByteOutput final : public RedirectedOutput {
 public:
  explicit RedirectedByteOutput(int fd) : fd_(fd) {}
  void write(std::string_view bytes) override;

 private:
  int fd_;
};

/// The first key in `bytes`: its text and how many bytes it took. `length` is 0 when the
/// bytes may be the start of a longer sequence and more may still follow. A sequence (ESC [ A,
/// ESC O P, ESC [ 1 5 ~) is one key, a zero character and a PC scan code (0 when it has none);
/// a lone ESC is the key 27; a UTF-8 character is one key, its first byte.
struct SplitKey {
  std::string key;
  std::size_t length = 0;
};
enum class MoreBytes { mayFollow, none };
SplitKey splitKey(std::string_view bytes, MoreBytes more);

/// The keyboard of a terminal. Keys are read as they come; a sequence whose rest has not
/// arrived yet gets a short bounded wait. After a hang-up nobody can press a key, so every
/// poll answers with a key (two zero characters) and nothing waits for one any more.
class TerminalKeySource final : public KeySource {
 public:
  /// `typeAhead`: bytes read before the console existed. `cursorReportLate`: a cursor-position
  /// report asked for at start is still to come and is not a key.
  explicit TerminalKeySource(int fd, std::string typeAhead = {}, bool cursorReportLate = false);

  KeyPoll poll() override;
  KeyPoll wait(std::span<const int> alsoWakeOn) override;
  int descriptor() const override { return hungUp_ ? -1 : fd_; }
  void discardWaiting() override;
  bool redirected() const override { return false; }

 private:
  enum class Completion { waitForRest, takeWhatIsThere };
  std::optional<std::string> takeBufferedKey(Completion completion);
  /// The buffered bytes as a key even when a sequence is cut short; none when nothing is left.
  KeyPoll takeWhatIsThere();
  /// Reads what is there; false when the terminal has hung up.
  bool readInto();
  KeyPoll hangUpKey() const;

  int fd_;
  std::string buffer_;
  bool cursorReportLate_;
  bool hungUp_ = false;
};

/// Standard input redirected: each byte is a key, a pipe with nothing waiting gives none, the
/// end of the input is the input end.
class RedirectedKeySource final : public KeySource {
 public:
  explicit RedirectedKeySource(int fd) : fd_(fd) {}

  KeyPoll poll() override;
  KeyPoll wait(std::span<const int> alsoWakeOn) override;
  int descriptor() const override { return ended_ ? -1 : fd_; }
  void discardWaiting() override {}
  bool redirected() const override { return true; }

 private:
  KeyPoll readOne();

  int fd_;
  bool ended_ = false;
};

/// The terminal for the run: keyboard input raw (non-canonical, no echo, no signal keys, no
/// flow control, CR as CR), the start cursor found, and the terminal's settings given back at
/// every end. Only one is active at a time.
///
/// The start cursor comes from a cursor-position query answered within a short wait. A cursor
/// below row 25 of a taller terminal is brought to row 25 by scrolling the whole terminal, so
/// the lines above it stay in view; with no answer (or no keyboard on the same terminal) the
/// terminal is cleared and the cursor starts at 1,1.
class TerminalSession {
 public:
  /// `inputFd` / `outputFd`: the terminal's descriptors, -1 for one that is redirected.
  TerminalSession(int inputFd, int outputFd);
  ~TerminalSession();
  TerminalSession(const TerminalSession&) = delete;
  TerminalSession& operator=(const TerminalSession&) = delete;

  /// Gives the settings back; again does nothing.
  void restore();
  CellPosition startCursor() const { return startCursor_; }
  /// Keys typed before the start cursor's answer came.
  std::string takeTypeAhead() { return std::move(typeAhead_); }
  bool cursorReportLate() const { return cursorReportLate_; }

 private:
  void findStartCursor(int inputFd, int outputFd);

  CellPosition startCursor_;
  std::string typeAhead_;
  bool cursorReportLate_ = false;
};

/// Gives the terminal's settings back from anywhere, a signal handler included
/// (async-signal-safe); does nothing when no session is active.
void restoreTerminalFromSignal() noexcept;

/// SIGSEGV, SIGABRT, SIGBUS and SIGFPE restore the terminal, then take their default action.
void installFatalSignalRestore();

/// The console's devices as standard input and output are: terminal or redirected.
class PosixConsoleDevices {
 public:
  explicit PosixConsoleDevices(int inputFd = 0, int outputFd = 1);

  ScreenDevice& screen() { return *screen_; }
  KeySource& keys() { return *keys_; }
  /// Null when standard output is the terminal.
  RedirectedOutput* redirectedOutput() { return redirected_.get(); }
  TerminalSession& session() { return session_; }

 private:
  PosixConsoleDevices(int inputFd, int outputFd, bool inputTerminal, bool outputTerminal);

  TerminalSession session_;
  std::unique_ptr<ScreenDevice> screen_;
  std::unique_ptr<RedirectedOutput> redirected_;
  std::unique_ptr<KeySource> keys_;
};

}  // namespace mevrak
