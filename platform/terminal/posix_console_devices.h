#pragma once

#include <memory>

#include "platform/terminal/terminal_session.h"
#include "text/screen_device.h"

namespace mevrak {

/// The console's devices as standard input and output are: terminal or redirected.
class PosixConsoleDevices {
 public:
  explicit PosixConsoleDevices(int inputFd = 0, int outputFd = 1);

  ScreenDevice& screen() { return *screen_; }
  KeySource& keys() { return *keys_; }
  /// Null when standard output is the terminal.
  RedirectedOutput* redirectedOutput() { return redirected_.get(); }
  TerminalSession& session() { return session_; }
  /// Standard error is the terminal the screen is shown on.
  bool standardErrorOnScreen() const { return standardErrorOnScreen_; }
  /// The terminal the text screen is shown on, -1 when there is none (redirected output).
  int screenTerminalFd() const { return screenTerminalFd_; }
  /// Standard input when it is that same terminal, else -1.
  int keyboardTerminalFd() const { return keyboardTerminalFd_; }

 private:
  PosixConsoleDevices(int inputFd, int outputFd, bool inputTerminal, bool outputTerminal);

  TerminalSession session_;
  std::unique_ptr<ScreenDevice> screen_;
  std::unique_ptr<RedirectedOutput> redirected_;
  std::unique_ptr<KeySource> keys_;
  bool standardErrorOnScreen_ = false;
  int screenTerminalFd_ = -1;
  int keyboardTerminalFd_ = -1;
};

}  // namespace mevrak
