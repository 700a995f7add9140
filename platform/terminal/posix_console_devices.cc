#include "platform/terminal/posix_console_devices.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>

#include "platform/system_call.h"
#include "platform/terminal/terminal_keys.h"
#include "platform/terminal/terminal_screen.h"

namespace mevrak {

namespace {

bool isTerminal(int fd) { return sys::isTerminal(fd); }

bool sameDevice(int first, int second) {
  SystemResult<struct stat> a = sys::fstat(first);
  SystemResult<struct stat> b = sys::fstat(second);
  return a && b && a.value().st_rdev == b.value().st_rdev;
}

}  // namespace

PosixConsoleDevices::PosixConsoleDevices(int inputFd, int outputFd)
    : PosixConsoleDevices(inputFd, outputFd, isTerminal(inputFd), isTerminal(outputFd)) {}

PosixConsoleDevices::PosixConsoleDevices(int inputFd, int outputFd, bool inputTerminal, bool outputTerminal)
    : session_(inputTerminal ? inputFd : -1,
               outputTerminal && terminalTakesEscapes(std::getenv("TERM")) ? outputFd : -1) {
  // A terminal that takes no escape sequences gets the console's bytes as redirected output does.
  if (session_.showsGrid()) {
    screen_ = std::make_unique<TerminalScreen>(outputFd, environmentEncoding(), session_.startCursor());
    standardErrorOnScreen_ = isTerminal(STDERR_FILENO) && sameDevice(STDERR_FILENO, outputFd);
    screenTerminalFd_ = outputFd;
    if (inputTerminal && sameDevice(inputFd, outputFd)) keyboardTerminalFd_ = inputFd;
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
