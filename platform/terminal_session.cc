#include "platform/terminal_session.h"

#include <poll.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <termios.h>

#include <algorithm>
#include <atomic>
#include <csignal>
#include <ctime>
#include <optional>
#include <string_view>
#include <vector>

#include "platform/system_call.h"
#include "platform/terminal_codes.h"
#include "platform/terminal_keys.h"

namespace mevrak {

using namespace terminal_codes;

namespace {

/// How long the terminal may take to answer the cursor-position query at start.
constexpr int cursorReportMilliseconds = 250;

/// Cursor saved, scroll region back to the whole terminal (which homes the cursor), cursor
/// back where it was, autowrap on.
constexpr std::string_view outputRestore = "\0337\033[r\0338\033[?7h";
constexpr std::string_view cursorQuery = "\x1b[6n";

long long monotonicMilliseconds() {
  timespec now{};
  ::clock_gettime(CLOCK_MONOTONIC, &now);
  return static_cast<long long>(now.tv_sec) * 1000 + now.tv_nsec / 1000000;
}

int terminalRows(int fd) {
  winsize size{};
  if (!sys::ioctl("ioctl TIOCGWINSZ", fd, TIOCGWINSZ, &size)) return 0;
  return size.ws_row;
}

bool sameTerminal(int first, int second) {
  struct stat a = {};
  struct stat b = {};
  if (::fstat(first, &a) < 0 || ::fstat(second, &b) < 0) return false;
  return a.st_rdev == b.st_rdev;
}

// The settings that every end gives back.

struct SavedTerminal {
  int inputFd = -1;
  termios input{};
  int outputFd = -1;
};
SavedTerminal savedTerminal;
std::atomic<bool> restorePending{false};
static_assert(std::atomic<bool>::is_always_lock_free);

/// Every signal whose default action ends the program, but those it takes
/// itself (SIGTERM, SIGHUP, SIGINT end it in order; SIGPIPE and SIGXFSZ are
/// ignored), the real-time ones aside.
constexpr int kEndingSignals[] = {
    SIGSEGV,   SIGABRT, SIGBUS,  SIGFPE,  SIGILL,    SIGTRAP, SIGSYS, SIGQUIT,
    SIGUSR1,   SIGUSR2, SIGALRM, SIGXCPU, SIGVTALRM, SIGPROF, SIGIO,
#if defined(SIGSTKFLT)
    SIGSTKFLT,
#endif
#if defined(SIGPWR)
    SIGPWR,
#endif
};

void onFatalSignal(int signal) {
  restoreTerminalFromSignal();
  // The handler was reset on entry: the signal now takes its default action.
  ::raise(signal);
}

}  // namespace

TerminalSession::TerminalSession(int inputFd, int outputFd) {
  if (restorePending.load()) restoreTerminalFromSignal();
  savedTerminal = SavedTerminal{};
  if (inputFd >= 0 && sys::tcgetattr(inputFd, savedTerminal.input)) {
    termios raw = savedTerminal.input;
    raw.c_lflag &= ~static_cast<tcflag_t>(ICANON | ECHO | ISIG | IEXTEN);
    raw.c_iflag &= ~static_cast<tcflag_t>(IXON | ICRNL | INLCR | IGNCR);
    raw.c_cc[VMIN] = 1;
    raw.c_cc[VTIME] = 0;
    if (sys::tcsetattr(inputFd, raw)) savedTerminal.inputFd = inputFd;
  }
  savedTerminal.outputFd = outputFd;
  restorePending.store(savedTerminal.inputFd >= 0 || outputFd >= 0);
  if (outputFd >= 0) findStartCursor(inputFd, outputFd);
}

TerminalSession::~TerminalSession() { restore(); }

void TerminalSession::restore() { restoreTerminalFromSignal(); }

void TerminalSession::findStartCursor(int inputFd, int outputFd) {
  std::optional<CellPosition> reported;
  if (inputFd >= 0 && savedTerminal.inputFd == inputFd && sameTerminal(inputFd, outputFd)) {
    sys::writeAll(outputFd, cursorQuery);
    long long deadline = monotonicMilliseconds() + cursorReportMilliseconds;
    std::string bytes;
    for (;;) {
      std::size_t at = bytes.find(escape);
      while (at != std::string::npos && !reported) {
        std::size_t length = 0;
        reported = cursorReportAt(std::string_view(bytes).substr(at), &length);
        if (reported) {
          bytes.erase(at, length);
        } else {
          at = bytes.find(escape, at + 1);
        }
      }
      if (reported) break;
      long long left = deadline - monotonicMilliseconds();
      pollfd ready{inputFd, POLLIN, 0};
      if (left <= 0) break;
      SystemResult<int> readyCount = sys::poll(&ready, 1, static_cast<int>(left));
      if (!readyCount || readyCount.value() == 0) break;
      char chunk[64];
      SystemResult<std::size_t> count = sys::read(inputFd, chunk, sizeof chunk);
      if (!count || count.value() == 0) break;
      bytes.append(chunk, count.value());
    }
    typeAhead_ = std::move(bytes);
    cursorReportLate_ = !reported;
  }
  if (!reported) {
    // Where the cursor is cannot be known: start from a clear terminal.
    sys::writeAll(outputFd, "\x1b[H\x1b[J");
    startCursor_ = {1, 1};
    return;
  }
  startCursor_ = *reported;
  if (startCursor_.row > gridRows) {
    // Scroll the whole terminal until the cursor's line stands on row 25.
    int shift = startCursor_.row - gridRows;
    int bottom = std::max(terminalRows(outputFd), startCursor_.row);
    sys::writeAll(outputFd, cursorTo(bottom, 1) + std::string(static_cast<std::size_t>(shift), '\n'));
    startCursor_.row = gridRows;
  }
  startCursor_.row = std::max(startCursor_.row, 1);
  startCursor_.column = std::max(startCursor_.column, 1);
}

void restoreTerminalFromSignal() noexcept {
  if (!restorePending.exchange(false)) return;
  if (savedTerminal.inputFd >= 0) sys::tcsetattr(savedTerminal.inputFd, savedTerminal.input);
  if (savedTerminal.outputFd >= 0) sys::writeAll(savedTerminal.outputFd, outputRestore);
}

void installFatalSignalRestore() {
  // Its own stack, so that a stack overflow can still restore the terminal.
  static std::vector<char> alternateStack(64 * 1024);
  stack_t stack{};
  stack.ss_sp = alternateStack.data();
  stack.ss_size = alternateStack.size();
  ::sigaltstack(&stack, nullptr);
  struct sigaction action {};
  action.sa_handler = onFatalSignal;
  sigemptyset(&action.sa_mask);
  action.sa_flags = SA_RESETHAND | SA_ONSTACK;
  for (int signal : kEndingSignals) ::sigaction(signal, &action, nullptr);
  for (int signal = SIGRTMIN; signal <= SIGRTMAX; ++signal) ::sigaction(signal, &action, nullptr);
}

}  // namespace mevrak
