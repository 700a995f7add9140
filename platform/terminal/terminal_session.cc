#include "platform/terminal/terminal_session.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <termios.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <ctime>
#include <optional>
#include <string_view>
#include <vector>

#include "platform/system_call.h"
#include "platform/terminal/terminal_codes.h"
#include "platform/terminal/terminal_keys.h"

namespace mevrak {

using namespace terminal_codes;

namespace {

/// How long the terminal may take to answer the cursor-position query at start.
constexpr int cursorReportMilliseconds = 250;

/// Cursor saved, scroll region back to the whole terminal (which homes the cursor), cursor back where it was,
/// autowrap on.
constexpr std::string_view outputRestore = "\0337\033[r\0338\033[?7h";
/// The grid's own settings again after a stop: the text area as the scroll region, the cursor kept where it
/// is, autowrap off.
const std::string outputResume = "\0337" + controlSequence(1, gridRows - 1, 'r') + "\0338\033[?7l";
constexpr std::string_view cursorQuery = "\x1b[6n";

long long monotonicMilliseconds() {
  timespec now = sys::clockTime(CLOCK_MONOTONIC);
  return static_cast<long long>(now.tv_sec) * 1000 + now.tv_nsec / 1000000;
}

int terminalRows(int fd) {
  winsize size{};
  if (!sys::ioctl("ioctl TIOCGWINSZ", fd, TIOCGWINSZ, &size)) return 0;
  return size.ws_row;
}

// The settings that every end gives back.

struct SavedTerminal {
  int inputFd = -1;
  termios input{};
  /// The input's settings as the run has them.
  termios rawInput{};
  /// The output terminal's own settings, when it is not the input's.
  int outputSettingsFd = -1;
  termios output{};
  termios rawOutput{};
  int outputFd = -1;
};
SavedTerminal savedTerminal;
std::atomic<bool> restorePending{false};
static_assert(std::atomic<bool>::is_always_lock_free);

/// What a picture on the terminal changed, to undo and to take again: a signal handler reads them, so they
/// are plain bytes with a length published last.
struct PictureSequence {
  char bytes[64] = {};
  std::atomic<std::size_t> length{0};

  void set(std::string_view sequence) {
    length.store(0);
    std::size_t kept = std::min(sequence.size(), sizeof bytes);
    std::copy_n(sequence.data(), kept, bytes);
    length.store(kept);
  }
  /// Async-signal-safe.
  void writeTo(int fd) const {
    std::size_t count = length.load();
    if (fd >= 0 && count > 0) sys::writeAll(fd, std::string_view(bytes, count));
  }
};
PictureSequence pictureRestore;
PictureSequence pictureResume;
static_assert(std::atomic<std::size_t>::is_always_lock_free);

/// Every signal whose default action ends the program, but those it takes itself (SIGTERM, SIGHUP, SIGINT end
/// it in order; SIGPIPE and SIGXFSZ are ignored), the real-time ones aside.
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

/// Sends the cursor-position query on `outputFd` and reads the answer from `inputFd` within a short wait; the
/// bytes read that are not the answer stay in `bytes`.
std::optional<CellPosition> askCursor(int inputFd, int outputFd, std::string& bytes) {
  std::optional<CellPosition> reported;
  askTerminal(
      inputFd, outputFd, cursorQuery, cursorReportMilliseconds, bytes, [&reported](std::string& seen) {
        for (std::size_t at = seen.find(escape); at != std::string::npos; at = seen.find(escape, at + 1)) {
          std::size_t length = 0;
          reported = cursorReportAt(std::string_view(seen).substr(at), &length);
          if (reported) {
            seen.erase(at, length);
            return true;
          }
        }
        return false;
      });
  return reported;
}

/// Standard input is not the terminal: the answer is read through the terminal device itself (the output
/// descriptor when it was opened for reading too, else the controlling terminal when that is the same one),
/// its line editing and echo off for the moment of the query.
std::optional<CellPosition> askCursorThroughTheOutput(int outputFd) {
  int queryFd = outputFd;
  int opened = -1;
  SystemResult<int> flags = sys::fcntl(outputFd, F_GETFL);
  if (!flags || (flags.value() & O_ACCMODE) != O_RDWR) {
    SystemResult<int> terminal = sys::open("/dev/tty", O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (!terminal) return std::nullopt;
    opened = terminal.value();
    if (!sameTerminal(opened, outputFd)) {
      sys::close(opened);
      return std::nullopt;
    }
    queryFd = opened;
  }
  std::optional<CellPosition> reported;
  termios before{};
  if (sys::tcgetattr(queryFd, before)) {
    termios quiet = before;
    quiet.c_lflag &= ~static_cast<tcflag_t>(ICANON | ECHO);
    quiet.c_cc[VMIN] = 1;
    quiet.c_cc[VTIME] = 0;
    if (sys::tcsetattr(queryFd, quiet)) {
      std::string bytes;  // typing meant for whoever reads the terminal next, not for the program
      reported = askCursor(queryFd, outputFd, bytes);
      sys::tcsetattr(queryFd, before);
    }
  }
  if (opened >= 0) sys::close(opened);
  return reported;
}

/// Puts `input` and `output` on the saved terminal and writes `sequence` to its output, while a session is
/// active. Async-signal-safe.
void applySettings(const termios& input, const termios& output, std::string_view sequence) {
  if (!restorePending.load()) return;
  if (savedTerminal.inputFd >= 0) sys::tcsetattr(savedTerminal.inputFd, input);
  if (savedTerminal.outputSettingsFd >= 0) sys::tcsetattr(savedTerminal.outputSettingsFd, output);
  if (savedTerminal.outputFd >= 0) sys::writeAll(savedTerminal.outputFd, sequence);
}

/// The settings as the run has them, after a stop and a continue (the shell that took the terminal meanwhile
/// left its own).
void resumeRunSettings() {
  applySettings(savedTerminal.rawInput, savedTerminal.rawOutput, outputResume);
  if (!restorePending.load() || pictureResume.length.load() == 0) return;
  pictureResume.writeTo(savedTerminal.outputFd);
  sys::raiseSignal(SIGWINCH);
}

/// The terminal's own settings for whoever has it while the program is stopped.
void giveBackForStop() {
  if (restorePending.load()) pictureRestore.writeTo(savedTerminal.outputFd);
  applySettings(savedTerminal.input, savedTerminal.output, outputRestore);
}

void onContinue(int) {
  int savedErrno = errno;
  resumeRunSettings();
  errno = savedErrno;
}

/// A stop request (SIGTSTP) gives the terminal back, stops the program as the signal's default action does
/// (which the system skips for a program no shell controls) and takes the run's settings again when it goes
/// on.
void onStopRequest(int signal) {
  int savedErrno = errno;
  giveBackForStop();
  struct sigaction standard {};
  standard.sa_handler = SIG_DFL;
  sigemptyset(&standard.sa_mask);
  struct sigaction own {};
  sys::setSignalAction(signal, standard, &own);
  sigset_t stopOnly;
  sigemptyset(&stopOnly);
  sigaddset(&stopOnly, signal);
  sys::setSignalMask(SIG_UNBLOCK, stopOnly);
  sys::raiseSignal(signal);
  // Here after the continue, or at once where the stop was skipped.
  sys::setSignalAction(signal, own);
  resumeRunSettings();
  errno = savedErrno;
}

void restoreAtExit() { restoreTerminalFromSignal(); }

void onFatalSignal(int signal) {
  restoreTerminalFromSignal();
  // The handler was reset on entry: the signal now takes its default action.
  sys::raiseSignal(signal);
}

}  // namespace

TerminalSession::TerminalSession(int inputFd, int outputFd) {
  if (restorePending.load()) restoreTerminalFromSignal();
  savedTerminal = SavedTerminal{};
  bool oneTerminal = inputFd >= 0 && outputFd >= 0 && sameTerminal(inputFd, outputFd);
  if (inputFd >= 0 && sys::tcgetattr(inputFd, savedTerminal.input)) {
    termios raw = savedTerminal.input;
    raw.c_lflag &= ~static_cast<tcflag_t>(ICANON | ECHO | ISIG | IEXTEN);
    raw.c_iflag &= ~static_cast<tcflag_t>(IXON | ICRNL | INLCR | IGNCR);
    raw.c_cc[VMIN] = 1;
    raw.c_cc[VTIME] = 0;
    if (oneTerminal) raw.c_oflag &= ~static_cast<tcflag_t>(OPOST);
    savedTerminal.rawInput = raw;
    if (sys::tcsetattr(inputFd, raw)) savedTerminal.inputFd = inputFd;
  }
  if (outputFd >= 0 && !(oneTerminal && savedTerminal.inputFd >= 0) &&
      sys::tcgetattr(outputFd, savedTerminal.output)) {
    termios asWritten = savedTerminal.output;
    asWritten.c_oflag &= ~static_cast<tcflag_t>(OPOST);
    savedTerminal.rawOutput = asWritten;
    if (sys::tcsetattr(outputFd, asWritten)) savedTerminal.outputSettingsFd = outputFd;
  }
  savedTerminal.outputFd = outputFd;
  restorePending.store(savedTerminal.inputFd >= 0 || outputFd >= 0);
  if (outputFd >= 0) findStartCursor(inputFd, outputFd);
}

TerminalSession::~TerminalSession() { restore(); }

void TerminalSession::restore() { restoreTerminalFromSignal(); }

void TerminalSession::handOutputBack() {
  // The output's own processing (line feed as CR LF) again, for the plain lines.
  if (savedTerminal.inputFd >= 0 && (savedTerminal.input.c_oflag & OPOST) != 0 &&
      (savedTerminal.rawInput.c_oflag & OPOST) == 0) {
    savedTerminal.rawInput.c_oflag |= OPOST;
    sys::tcsetattr(savedTerminal.inputFd, savedTerminal.rawInput);
  }
  if (savedTerminal.outputSettingsFd >= 0) {
    sys::tcsetattr(savedTerminal.outputSettingsFd, savedTerminal.output);
    savedTerminal.outputSettingsFd = -1;
  }
  savedTerminal.outputFd = -1;
}

bool terminalTakesEscapes(const char* term) {
  return term != nullptr && *term != '\0' && std::string_view(term) != "dumb";
}

void TerminalSession::findStartCursor(int inputFd, int outputFd) {
  std::optional<CellPosition> reported;
  if (inputFd >= 0 && savedTerminal.inputFd == inputFd && sameTerminal(inputFd, outputFd)) {
    std::string bytes;
    reported = askCursor(inputFd, outputFd, bytes);
    typeAhead_ = std::move(bytes);
    cursorReportLate_ = !reported;
  } else {
    reported = askCursorThroughTheOutput(outputFd);
  }
  if (!reported) {
    handOutputBack();
    return;
  }
  showsGrid_ = true;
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
  pictureRestore.writeTo(savedTerminal.outputFd);
  if (savedTerminal.inputFd >= 0) sys::tcsetattr(savedTerminal.inputFd, savedTerminal.input);
  if (savedTerminal.outputSettingsFd >= 0)
    sys::tcsetattr(savedTerminal.outputSettingsFd, savedTerminal.output);
  if (savedTerminal.outputFd >= 0) sys::writeAll(savedTerminal.outputFd, outputRestore);
}

void setPictureRestore(std::string_view restore, std::string_view resume) {
  pictureRestore.set(restore);
  pictureResume.set(resume);
}

void installFatalSignalRestore() {
  // Its own stack, so that a stack overflow can still restore the terminal.
  static std::vector<char> alternateStack(64 * 1024);
  stack_t stack{};
  stack.ss_sp = alternateStack.data();
  stack.ss_size = alternateStack.size();
  sys::setSignalStack(stack);
  struct sigaction action {};
  action.sa_handler = onFatalSignal;
  sigemptyset(&action.sa_mask);
  action.sa_flags = SA_RESETHAND | SA_ONSTACK;
  for (int signal : kEndingSignals) sys::setSignalAction(signal, action);
  for (int signal = SIGRTMIN; signal <= SIGRTMAX; ++signal) sys::setSignalAction(signal, action);

  struct sigaction stop {};
  stop.sa_handler = onStopRequest;
  sigemptyset(&stop.sa_mask);
  stop.sa_flags = SA_RESTART;
  sys::setSignalAction(SIGTSTP, stop);
  struct sigaction resume {};
  resume.sa_handler = onContinue;
  sigemptyset(&resume.sa_mask);
  resume.sa_flags = SA_RESTART;
  sys::setSignalAction(SIGCONT, resume);
  // An end the program does not make itself (a library that calls exit, as Xlib does when its display server
  // goes away) still gives the terminal back.
  std::atexit(restoreAtExit);
}

bool sameTerminal(int first, int second) {
  SystemResult<struct stat> a = sys::fstat(first);
  SystemResult<struct stat> b = sys::fstat(second);
  return a && b && a.value().st_rdev == b.value().st_rdev;
}

bool askTerminal(int inputFd, int outputFd, std::string_view query, int milliseconds, std::string& bytes,
                 const std::function<bool(std::string& bytes)>& takeAnswer) {
  sys::writeAll(outputFd, query);
  long long deadline = monotonicMilliseconds() + milliseconds;
  for (;;) {
    if (takeAnswer(bytes)) return true;
    long long left = deadline - monotonicMilliseconds();
    pollfd ready{inputFd, POLLIN, 0};
    if (left <= 0) return false;
    SystemResult<int> readyCount = sys::poll(&ready, 1, static_cast<int>(left));
    if (!readyCount || readyCount.value() == 0) return false;
    char chunk[64];
    SystemResult<std::size_t> count = sys::read(inputFd, chunk, sizeof chunk);
    if (!count || count.value() == 0) return false;
    bytes.append(chunk, count.value());
  }
}

}  // namespace mevrak
