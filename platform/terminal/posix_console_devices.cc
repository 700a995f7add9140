/*
 * Picks the console's screen, output and key source by what the two descriptors are. Input and
 * output are judged apart, so a keyboard can go with redirected output and a grid with piped
 * input. The session is built first, because the screen needs its start cursor and the key source
 * its type-ahead.
 */
#include "platform/terminal/posix_console_devices.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>

#include "platform/system_call.h"
#include "platform/terminal/terminal_keys.h"
#include "platform/terminal/terminal_screen.h"
#include "platform/terminal/terminal_session.h"

namespace mevrak {

PosixConsoleDevices::PosixConsoleDevices(int inputFd, int outputFd)
    : PosixConsoleDevices(inputFd, outputFd, sys::isTerminal(inputFd), sys::isTerminal(outputFd)) {}

PosixConsoleDevices::PosixConsoleDevices(int inputFd, int outputFd, bool inputTerminal, bool outputTerminal)
    : session_(inputTerminal ? inputFd : -1,
               outputTerminal && terminalTakesEscapes(std::getenv("TERM")) ? outputFd : -1) {
  // A terminal that takes no escape sequences gets the console's bytes as redirected output does.
  if (session_.showsGrid()) {
    screen_ = std::make_unique<TerminalScreen>(outputFd, environmentEncoding(), session_.startCursor());
    standardErrorOnScreen_ = sys::isTerminal(STDERR_FILENO) && sameTerminal(STDERR_FILENO, outputFd);
    screenTerminalFd_ = outputFd;
    // Input and output can be two different terminals; the descriptor then stays -1.
    if (inputTerminal && sameTerminal(inputFd, outputFd)) keyboardTerminalFd_ = inputFd;
  } else {
    screen_ = std::make_unique<HiddenScreen>();
    redirected_ = std::make_unique<RedirectedByteOutput>(outputFd);
  }
  if (inputTerminal) {
    keys_ =
        std::make_unique<TerminalKeySource>(inputFd, session_.takeTypeAhead(), session_.cursorReportLate());
  } else {
    keys_ = std::make_unique<RedirectedKeySource>(inputFd);
  }
}

}  // namespace mevrak
