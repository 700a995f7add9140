#pragma once

#include <functional>
#include <string>
#include <string_view>

#include "text/screen_device.h"

namespace mevrak {

/// The terminal for the run: keyboard input raw (non-canonical, no echo, no signal keys, no flow control, CR
/// as CR), the start cursor found, and the terminal's settings given back at every end. Only one is active at
/// a time.
///
/// The start cursor comes from a cursor-position query answered within a short wait. A cursor below row 25 of
/// a taller terminal is brought to row 25 by scrolling the whole terminal, so the lines above it stay in
/// view. A terminal that gives no answer is taken as one that knows no escape sequences (a line printer,
/// `script` with nothing behind it): its output settings are given back at once and the console writes plain
/// lines to it.
class TerminalSession {
 public:
  /// `inputFd` / `outputFd`: the terminal's descriptors, -1 for one that is redirected (or an output terminal
  /// that takes no escape sequences).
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
  /// The output terminal answered the cursor query: the grid can be shown on it.
  bool showsGrid() const { return showsGrid_; }

 private:
  void findStartCursor(int inputFd, int outputFd);
  /// The output terminal as the program found it: no answer came to the cursor query.
  void handOutputBack();

  CellPosition startCursor_;
  std::string typeAhead_;
  bool cursorReportLate_ = false;
  bool showsGrid_ = false;
};

/// Whether a terminal of type `term` (the TERM variable; null when unset) takes escape sequences: not for
/// "dumb", nor for a terminal that names no type.
bool terminalTakesEscapes(const char* term);

/// Gives the terminal's settings back from anywhere, a signal handler included (async-signal-safe); does
/// nothing when no session is active.
void restoreTerminalFromSignal() noexcept;

/// Bytes that undo what a picture on the terminal changed (its alternate screen, the hidden cursor), written
/// first at every end and at a stop, and `resume` (which takes the picture's settings again) at a continue,
/// after which SIGWINCH asks for the picture once more. Empty sequences: no picture. Each is cut at 64 bytes.
/// Not for signal handlers.
void setPictureRestore(std::string_view restore, std::string_view resume);

/// Every signal whose default action ends the program (SIGSEGV, SIGABRT, SIGQUIT, SIGUSR1, SIGALRM, SIGXCPU,
/// the real-time signals and the rest) restores the terminal, then takes its default action; so does an exit
/// the program does not make itself. SIGTSTP gives the terminal back while the program is stopped, and
/// SIGCONT (after SIGSTOP too) takes the run's settings again.
void installFatalSignalRestore();

/// Whether the two descriptors are one terminal device.
bool sameTerminal(int first, int second);

/// Writes `query` to the terminal on `outputFd` and reads its answer from `inputFd` into `bytes` until
/// `takeAnswer` finds it there (and takes it out) or `milliseconds` pass. What else came stays in `bytes`:
/// keys typed meanwhile. Whether the answer came.
bool askTerminal(int inputFd, int outputFd, std::string_view query, int milliseconds, std::string& bytes,
                 const std::function<bool(std::string& bytes)>& takeAnswer);

}  // namespace mevrak
