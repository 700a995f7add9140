/*
 * Starts the programs under test and the simulated instrument as child processes, feeds and
 * records their streams, and turns their ends into results for the tests. Both SimInstrument and
 * ProgramRun start their child through spawn and keep its end in end_ once it is reaped, because
 * the system hands out a child's status only once. SimInstrument writes to files and is polled,
 * while ProgramRun has a pump thread that moves bytes through pipes or a pseudo-terminal. The test
 * and that thread share the buffers under mutex_, and a wake pipe interrupts the thread's poll.
 * The pump is joined before a result is collected or a descriptor closed. Set-up errors and
 * timeouts are reported as test failures here, so callers need only check what they expect.
 */
#include "harness.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>

extern char** environ;

namespace mevrak::e2e {

// ASSERT_TRUE leaves only this helper, not the calling test. The fields are compared one by one,
// since a comparison of the whole structure would also take in padding and line speeds.
void expectRestored(const RunResult& result) {
  ASSERT_TRUE(result.terminalSettingsBefore && result.terminalSettingsAfter);
  const termios& before = *result.terminalSettingsBefore;
  const termios& after = *result.terminalSettingsAfter;
  EXPECT_EQ(before.c_lflag, after.c_lflag);
  EXPECT_EQ(before.c_iflag, after.c_iflag);
  EXPECT_EQ(before.c_oflag, after.c_oflag);
  EXPECT_EQ(before.c_cflag, after.c_cflag);
  EXPECT_EQ(0, std::memcmp(before.c_cc, after.c_cc, sizeof before.c_cc));
}

// Splits at CR LF only, so a lone LF stays inside its line. For "a\r\nb\r\n" start moves from 0 to
// 3 to 6, the size, and the result is "a" and "b". Empty input gives no lines and no failure.
std::vector<std::string> linesOf(const std::string& bytes) {
  std::vector<std::string> lines;
  std::size_t start = 0;
  for (std::size_t end; (end = bytes.find("\r\n", start)) != std::string::npos; start = end + 2) {
    lines.push_back(bytes.substr(start, end - start));
  }
  EXPECT_EQ(start, bytes.size()) << "nothing may follow the last line end";
  return lines;
}

namespace {

using Clock = std::chrono::steady_clock;

// The failure message in SimInstrument's constructor names this limit as 10 s, so change both
// together.
constexpr Milliseconds kSimStartLimit{10000};
/// After the program has ended, how long its output may take to drain.
constexpr Milliseconds kDrainLimit{2000};

std::string systemReason(const std::string& what, int number) { return what + ": " + std::strerror(number); }

/// A write to a pipe whose reader has gone must fail, not kill the tests.
void ignoreBrokenPipes() {
  // The initialiser of a static runs once even when several threads arrive together. Ignoring the
  // signal holds for the whole test process, and spawn undoes it in each child.
  static const bool once = [] {
    std::signal(SIGPIPE, SIG_IGN);
    return true;
  }();
  (void)once;
}

// Setting the descriptor to -1 makes a second close harmless. The pump and the destructor may both
// come to the same field.
void closeIfOpen(int& fd) {
  if (fd >= 0) ::close(fd);
  fd = -1;
}

// The cast cuts off fractions, so one is added: with 0.4 ms left the result is 1, and poll does
// not spin with a timeout of 0. The clamp turns a passed deadline into 0, because poll would take
// a negative value as waiting for ever.
int remainingMilliseconds(Clock::time_point deadline) {
  auto left = std::chrono::duration_cast<Milliseconds>(deadline - Clock::now()).count();
  return static_cast<int>(std::clamp<long long>(left + 1, 0, 1'000'000));
}

// waitpid is called without the option for stopped children, so a status means either a signal or
// an exit. An exit with 3 gives exited and 3; a kill gives signalled and 9.
ProcessEnd decodeWaitStatus(int status) {
  if (WIFSIGNALED(status)) return ProcessEnd{ProcessEnd::Kind::signalled, WTERMSIG(status)};
  return ProcessEnd{ProcessEnd::Kind::exited, WEXITSTATUS(status)};
}

/// Reaps the child if it has ended.
std::optional<ProcessEnd> tryReap(pid_t pid) {
  // waitpid with WNOHANG returns 0 while the child runs, which becomes nullopt. An error is
  // reported as an end with code -1, which no real exit status can be, so callers stop polling.
  int status = 0;
  pid_t got;
  do {
    got = ::waitpid(pid, &status, WNOHANG);
  } while (got < 0 && errno == EINTR);
  if (got == pid) return decodeWaitStatus(status);
  if (got < 0) return ProcessEnd{ProcessEnd::Kind::exited, -1};  // not ours any more
  return std::nullopt;
}

// Waits without a limit, so it is for children that are certain to end: those just killed, or
// those that could not start their program.
ProcessEnd reapBlocking(pid_t pid) {
  int status = 0;
  pid_t got;
  do {
    got = ::waitpid(pid, &status, 0);
  } while (got < 0 && errno == EINTR);
  if (got != pid) return ProcessEnd{ProcessEnd::Kind::exited, -1};
  return decodeWaitStatus(status);
}

std::optional<ProcessEnd> reapBy(pid_t pid, Clock::time_point deadline) {
  while (true) {
    // The child is checked before the clock, so one that has already ended is found even when the
    // deadline has passed.
    if (auto end = tryReap(pid)) return end;
    if (Clock::now() >= deadline) return std::nullopt;
    std::this_thread::sleep_for(Milliseconds(2));
  }
}

// Without an equals sign find returns npos and the whole text is the name, so "TERM" and
// "TERM=xterm" both give "TERM".
std::string nameOf(const std::string& entry) { return entry.substr(0, entry.find('=')); }

/// The test's environment with `added` put in and `removed` taken out.
std::vector<std::string> buildEnvironment(const std::vector<std::string>& added,
                                          std::vector<std::string> removed) {
  // An added name also drops the inherited entry. With two entries of one name, getenv would
  // normally find the earlier, inherited one.
  for (const std::string& entry : added) removed.push_back(nameOf(entry));
  std::vector<std::string> result;
  for (char** entry = environ; *entry != nullptr; ++entry) {
    std::string text = *entry;
    if (std::find(removed.begin(), removed.end(), nameOf(text)) == removed.end()) result.push_back(text);
  }
  // The added entries are not checked against removed, so a request can give a DISPLAY although
  // ProgramRun takes the inherited one out.
  result.insert(result.end(), added.begin(), added.end());
  return result;
}

// The pointers lead into the strings themselves, so the vector must stay alive and unchanged until
// execve. The closing null is what tells execve where the list ends.
std::vector<char*> pointersTo(std::vector<std::string>& texts) {
  std::vector<char*> pointers;
  for (std::string& text : texts) pointers.push_back(text.data());
  pointers.push_back(nullptr);
  return pointers;
}

/// Stands for "close descriptor 0" in the child.
constexpr int kClosedInput = -2;

// The descriptors are only borrowed: spawn copies them onto 0, 1 and 2 in the child, and the
// caller closes its own afterwards.
struct ChildSetup {
  std::vector<std::string> arguments;  ///< program first
  std::vector<std::string> environment;
  std::string workingDirectory;
  int input = -1;
  int output = -1;
  int error = -1;
  /// Make standard input or output (whichever is the terminal) the session's terminal.
  bool terminalSession = false;
  std::optional<unsigned long> fileSizeLimit;
};

/// Starts a program in a session of its own; -1 (and a test failure) when it cannot be started. Between fork
/// and exec only async-signal-safe calls.
pid_t spawn(ChildSetup setup) {
  ignoreBrokenPipes();
  // Both lists are built before the fork. Another thread may hold the allocator's lock at that
  // moment, and a child that then allocated memory could hang.
  std::vector<char*> argv = pointersTo(setup.arguments);
  std::vector<char*> envp = pointersTo(setup.environment);
  const char* directory = setup.workingDirectory.empty() ? nullptr : setup.workingDirectory.c_str();
  // This pipe tells the parent whether the program started. A successful execve closes the child's
  // write end and the parent reads nothing; any failure before that sends the error number through
  // it.
  int report[2];
  if (::pipe2(report, O_CLOEXEC) != 0) {
    ADD_FAILURE() << systemReason("pipe2", errno);
    return -1;
  }
  pid_t pid = ::fork();
  if (pid < 0) {
    ADD_FAILURE() << systemReason("fork", errno);
    ::close(report[0]);
    ::close(report[1]);
    return -1;
  }
  if (pid == 0) {
    ::setsid();
    // An ignored signal stays ignored across execve, so without this the program would inherit the
    // tests' ignored SIGPIPE. The signal mask is inherited too and is emptied below.
    struct sigaction standard {};
    standard.sa_handler = SIG_DFL;
    sigemptyset(&standard.sa_mask);
    for (int signal : {SIGPIPE, SIGTERM, SIGINT, SIGHUP}) ::sigaction(signal, &standard, nullptr);
    sigset_t none;
    sigemptyset(&none);
    ::sigprocmask(SIG_SETMASK, &none, nullptr);
    bool inputClosed = setup.input == kClosedInput;
    if (inputClosed) ::close(0);
    // The copies made by dup2 do not carry the close-on-exec flag, so 0, 1 and 2 survive execve
    // while the originals close.
    if ((!inputClosed && ::dup2(setup.input, 0) < 0) || ::dup2(setup.output, 1) < 0 ||
        ::dup2(setup.error, 2) < 0) {
      // The number is saved first because write may change errno.
      int number = errno;
      ssize_t ignored = ::write(report[1], &number, sizeof number);
      (void)ignored;
      ::_exit(127);
    }
    // setsid has made the child a session leader without a terminal, which TIOCSCTTY requires.
    // When descriptor 0 is closed or no terminal, descriptor 1 is the one.
    if (setup.terminalSession) {
      if (::isatty(0)) {
        ::ioctl(0, TIOCSCTTY, 0);
      } else {
        ::ioctl(1, TIOCSCTTY, 0);
      }
    }
    // The change comes before execve, which searches no PATH, so a relative program name is looked
    // up from the new directory.
    if (directory != nullptr && ::chdir(directory) != 0) {
      int number = errno;
      ssize_t ignored = ::write(report[1], &number, sizeof number);
      (void)ignored;
      ::_exit(127);
    }
    // Soft and hard limit are the same, so an unprivileged program cannot raise it again.
    if (setup.fileSizeLimit) {
      rlimit limit{*setup.fileSizeLimit, *setup.fileSizeLimit};
      ::setrlimit(RLIMIT_FSIZE, &limit);
    }
    ::execve(argv[0], argv.data(), envp.data());
    int number = errno;
    ssize_t ignored = ::write(report[1], &number, sizeof number);
    (void)ignored;
    ::_exit(127);
  }
  ::close(report[1]);
  // The parent has closed its own write end by now; with it open, the read would not see the end
  // after a successful start.
  int number = 0;
  ssize_t got;
  do {
    got = ::read(report[0], &number, sizeof number);
  } while (got < 0 && errno == EINTR);
  ::close(report[0]);
  if (got == static_cast<ssize_t>(sizeof number)) {
    ADD_FAILURE() << systemReason("cannot start " + setup.arguments[0], number);
    // The child has already left with 127. Reaping it here leaves no zombie, and the caller sees
    // only -1.
    reapBlocking(pid);
    return -1;
  }
  return pid;
}

// Every descriptor opened here closes on execve, so a program gets it only through spawn's copies.
// On failure the result is -1 and the test has already failed.
int openOrFail(const std::string& path, int flags, mode_t mode = 0644) {
  int fd;
  do {
    fd = ::open(path.c_str(), flags | O_CLOEXEC, mode);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) ADD_FAILURE() << systemReason(path, errno);
  return fd;
}

/// A new pseudo-terminal: the master, and the slave opened without becoming the test's own terminal.
bool openTerminalPair(int& master, int& slave) {
  master = ::posix_openpt(O_RDWR | O_NOCTTY);
  if (master < 0) {
    ADD_FAILURE() << systemReason("posix_openpt", errno);
    return false;
  }
  ::fcntl(master, F_SETFD, FD_CLOEXEC);
  const char* name = nullptr;
  // ptsname returns a buffer that the next call may overwrite, so the name is used straight away.
  if (::grantpt(master) != 0 || ::unlockpt(master) != 0 || (name = ::ptsname(master)) == nullptr) {
    ADD_FAILURE() << systemReason("setting up the pseudo-terminal", errno);
    closeIfOpen(master);
    return false;
  }
  slave = openOrFail(name, O_RDWR | O_NOCTTY);
  if (slave < 0) {
    closeIfOpen(master);
    return false;
  }
  return true;
}

/// Takes what a descriptor has; false at its end (end of file, EIO, hang-up).
bool drainInto(int fd, std::string& into) {
  // Takes one piece per call; the pump comes back through poll for the rest. Having nothing to
  // read just now counts as still open, which matters because the parent's ends do not block.
  char buffer[4096];
  ssize_t got;
  do {
    got = ::read(fd, buffer, sizeof buffer);
  } while (got < 0 && errno == EINTR);
  if (got > 0) {
    into.append(buffer, static_cast<std::size_t>(got));
    return true;
  }
  return got < 0 && (errno == EAGAIN || errno == EWOULDBLOCK);
}

// pread leaves the file position alone. The program writes through a copy of this same open file,
// so an ordinary read or seek would move the place where its next output lands.
std::string fileFromStart(int fd) {
  std::string bytes;
  char buffer[4096];
  off_t offset = 0;
  while (true) {
    ssize_t got = ::pread(fd, buffer, sizeof buffer, offset);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) return bytes;
    bytes.append(buffer, static_cast<std::size_t>(got));
    offset += got;
  }
}

}  // namespace

std::string ProcessEnd::describe() const {
  switch (kind) {
    case Kind::exited:
      return "exit status " + std::to_string(code);
    case Kind::signalled:
      return "signal " + std::to_string(code) + " (" + strsignal(code) + ")";
    case Kind::timedOut:
      return "timed out (killed)";
  }
  return "?";
}

std::ostream& operator<<(std::ostream& out, const ProcessEnd& end) { return out << end.describe(); }

TempDir::TempDir() {
  const char* base = std::getenv("TMPDIR");
  // A TMPDIR that is set but empty counts as not set. mkdtemp writes the final name over the X
  // characters in this string.
  std::string pattern = std::string(base != nullptr && *base != '\0' ? base : "/tmp") + "/mevrak-e2e-XXXXXX";
  if (::mkdtemp(pattern.data()) == nullptr) {
    ADD_FAILURE() << systemReason("mkdtemp " + pattern, errno);
    // path_ stays empty, and the destructor then removes nothing.
    return;
  }
  path_ = pattern;
}

TempDir::~TempDir() {
  if (path_.empty()) return;
  // The form with an error code does not throw, so a directory that cannot be removed does not end
  // the tests from a destructor.
  std::error_code ignored;
  std::filesystem::remove_all(path_, ignored);
}

std::string TempDir::file(std::string_view name) const { return path_ + "/" + std::string(name); }

// A file that cannot be opened gives nullopt and an empty file gives an empty string, so the two
// can be told apart.
std::optional<std::string> readFileBytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  std::ostringstream bytes;
  bytes << in.rdbuf();
  return bytes.str();
}

void writeFileBytes(const std::string& path, std::string_view bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  // Closing writes out what is still buffered, so a full disk is noticed by the check that
  // follows.
  out.close();
  if (!out) ADD_FAILURE() << "cannot write " << path;
}

bool pathExists(const std::string& path) {
  struct stat status {};
  // lstat does not follow links, so a link counts as existing even when its target does not.
  return ::lstat(path.c_str(), &status) == 0;
}

// The condition is tested before the deadline, so it runs at least once even with a timeout of
// zero.
bool eventually(const std::function<bool()>& condition, Milliseconds timeout) {
  Clock::time_point deadline = Clock::now() + timeout;
  while (true) {
    if (condition()) return true;
    if (Clock::now() >= deadline) return false;
    std::this_thread::sleep_for(Milliseconds(5));
  }
}

// --------------------------------------------------------------------------- SimInstrument

SimInstrument::SimInstrument(const TempDir& dir, std::vector<std::string> options, std::string name)
    : linkPath_(dir.file(name)), logPath_(dir.file(name + ".log")), errorPath_(dir.file(name + ".err")) {
  ChildSetup setup;
  setup.arguments.push_back(THS_SIM_BINARY);
  setup.arguments.insert(setup.arguments.end(), options.begin(), options.end());
  setup.arguments.insert(setup.arguments.end(), {"--link", linkPath_, "--log", logPath_});
  setup.environment = buildEnvironment({}, {});
  setup.input = openOrFail("/dev/null", O_RDONLY);
  // Output goes to files, so the simulator cannot block on a full pipe and needs no thread to read
  // it.
  setup.output = openOrFail(dir.file(name + ".out"), O_WRONLY | O_CREAT | O_TRUNC);
  setup.error = openOrFail(errorPath_, O_WRONLY | O_CREAT | O_TRUNC);
  if (setup.input >= 0 && setup.output >= 0 && setup.error >= 0) pid_ = spawn(setup);
  closeIfOpen(setup.input);
  closeIfOpen(setup.output);
  closeIfOpen(setup.error);
  if (pid_ < 0) return;
  // The wait ends when the link appears or the simulator dies, and the second look at the link
  // tells which. running also stores the end, which the failure message uses.
  started_ = eventually([this] { return pathExists(linkPath_) || !running(); }, kSimStartLimit) &&
             pathExists(linkPath_);
  if (!started_) {
    ADD_FAILURE() << "ths-sim did not come up (" << (end_ ? end_->describe() : "no link after 10 s")
                  << "): " << errorOutput();
  }
}

SimInstrument::~SimInstrument() {
  // A reaped child must not be signalled, because its number may belong to another process by
  // then.
  if (pid_ >= 0 && !end_) stop();
}

// The log is read afresh on each call, so during a run it grows from call to call. Before the log
// exists the result is empty.
std::string SimInstrument::receivedBytes() const { return readFileBytes(logPath_).value_or(""); }

bool SimInstrument::waitForReceived(std::size_t count, Milliseconds timeout) const {
  return eventually([&] { return receivedBytes().size() >= count; }, timeout);
}

std::string SimInstrument::errorOutput() const { return readFileBytes(errorPath_).value_or(""); }

bool SimInstrument::running() {
  if (pid_ < 0 || end_) return false;
  // The end is kept because a second waitpid for the same child would fail.
  end_ = tryReap(pid_);
  return !end_;
}

ProcessEnd SimInstrument::stop(Milliseconds timeout) {
  if (running()) ::kill(pid_, SIGTERM);
  return waitForEnd(timeout);
}

ProcessEnd SimInstrument::waitForEnd(Milliseconds timeout) {
  if (pid_ < 0) return ProcessEnd{ProcessEnd::Kind::exited, -1};
  // An end that is already known is returned without waiting, so the function can be called again
  // after stop.
  if (!end_) end_ = reapBy(pid_, Clock::now() + timeout);
  if (!end_) {
    ::kill(pid_, SIGKILL);
    reapBlocking(pid_);
    end_ = ProcessEnd{ProcessEnd::Kind::timedOut, 0};
    ADD_FAILURE() << "ths-sim still running after " << timeout.count() << " ms; killed";
  }
  return *end_;
}

// --------------------------------------------------------------------------- ProgramRun

ProgramRun::ProgramRun(const RunRequest& request) : request_(request) {
  ignoreBrokenPipes();
  ChildSetup setup;
  setup.arguments.push_back(request.program);
  setup.arguments.insert(setup.arguments.end(), request.arguments.begin(), request.arguments.end());
  std::vector<std::string> removed = request.unsetEnvironment;
  // No program started here opens a window on the developer's display unless the request names
  // one.
  for (const char* name : {"DISPLAY", "WAYLAND_DISPLAY"}) removed.push_back(name);
  // The pseudo-terminal is a terminal that takes escape sequences, wherever the tests run.
  std::vector<std::string> added = request.environment;
  // A request that sets or unsets TERM itself keeps its choice, because an entry added here would
  // override the removal.
  bool termGiven = std::find(removed.begin(), removed.end(), "TERM") != removed.end() ||
                   std::any_of(added.begin(), added.end(),
                               [](const std::string& entry) { return nameOf(entry) == "TERM"; });
  if (!termGiven) added.push_back("TERM=xterm");
  setup.environment = buildEnvironment(added, removed);
  setup.workingDirectory = request.workingDirectory;
  setup.fileSizeLimit = request.fileSizeLimit;

  // Descriptors the child gets; the parent closes its copies after the start.
  std::vector<int> childEnds;
  // Only the parent's end is made non-blocking, since the pump must not get stuck in a read or
  // write. The program gets an ordinary blocking pipe.
  auto makePipe = [&](int& parentEnd, int& childEnd, bool childReads) {
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0) {
      ADD_FAILURE() << systemReason("pipe2", errno);
      return false;
    }
    parentEnd = childReads ? fds[1] : fds[0];
    childEnd = childReads ? fds[0] : fds[1];
    ::fcntl(parentEnd, F_SETFL, ::fcntl(parentEnd, F_GETFL) | O_NONBLOCK);
    childEnds.push_back(childEnd);
    return true;
  };
  bool ready = true;
  int terminalSlave = -1;
  if (request.input == InputKind::terminal || request.output == OutputKind::terminal) {
    // One pair serves input, output and errors, whichever of them are to be a terminal.
    ready = openTerminalPair(terminalMaster_, terminalSlave);
    if (ready) {
      childEnds.push_back(terminalSlave);
      winsize size{};
      size.ws_row = request.terminalRows;
      size.ws_col = request.terminalColumns;
      ::ioctl(terminalSlave, TIOCSWINSZ, &size);
      if (request.terminalOutput == TerminalOutput::raw) {
        termios settings{};
        ::tcgetattr(terminalSlave, &settings);
        // Without OPOST the terminal does not turn LF into CR LF, so the recorded bytes are those
        // the program wrote.
        settings.c_oflag &= ~static_cast<tcflag_t>(OPOST);
        ::tcsetattr(terminalSlave, TCSANOW, &settings);
      }
      termios settings{};
      // Recorded after the changes above and before the start, so the later comparison is with
      // what the program found.
      if (::tcgetattr(terminalSlave, &settings) == 0) terminalBefore_ = settings;
      ::fcntl(terminalMaster_, F_SETFL, ::fcntl(terminalMaster_, F_GETFL) | O_NONBLOCK);
      terminalOpen_ = true;
      setup.terminalSession = true;
    }
  }
  switch (request.input) {
    case InputKind::emptyPipe:
    case InputKind::bytes:
      ready = ready && makePipe(inputWrite_, setup.input, true);
      pendingInput_ = request.input == InputKind::bytes ? request.inputBytes : "";
      // With bytes, the pipe is closed once they are sent and the program sees the end of its
      // input. An emptyPipe stays open for sendKeys until closeInput is called.
      closeInputWhenSent_ = request.input == InputKind::bytes;
      break;
    case InputKind::devNull:
      setup.input = openOrFail("/dev/null", O_RDONLY);
      childEnds.push_back(setup.input);
      ready = ready && setup.input >= 0;
      break;
    case InputKind::terminal:
      setup.input = terminalSlave;
      break;
    case InputKind::closed:
      setup.input = kClosedInput;
      break;
  }
  switch (request.output) {
    case OutputKind::file:
      if (request.outputPath.empty()) {
        char pattern[] = "/tmp/mevrak-e2e-output-XXXXXX";
        // The file loses its name at once and lives on through the descriptor, so nothing is left
        // behind even if the tests are killed.
        outputFile_ = ::mkstemp(pattern);
        if (outputFile_ >= 0) {
          ::unlink(pattern);
          ::fcntl(outputFile_, F_SETFD, FD_CLOEXEC);
        } else {
          ADD_FAILURE() << systemReason("mkstemp", errno);
        }
      } else {
        // Opened for reading too, because output reads the file back through this descriptor.
        outputFile_ = openOrFail(request.outputPath, O_RDWR | O_CREAT | O_TRUNC);
      }
      setup.output = outputFile_;
      ready = ready && outputFile_ >= 0;
      break;
    case OutputKind::pipe:
      ready = ready && makePipe(outputRead_, setup.output, false);
      outputOpen_ = ready;
      break;
    case OutputKind::terminal:
      setup.output = terminalSlave;
      break;
  }
  // Errors then arrive mixed with the terminal's bytes, and standardError stays empty.
  if (request.errorToTerminal && terminalSlave >= 0) {
    setup.error = terminalSlave;
  } else {
    ready = ready && makePipe(errorRead_, setup.error, false);
    errorOpen_ = ready;
  }
  int wake[2];
  // Both ends are non-blocking: wake must not wait on a full pipe, and the pump reads until
  // nothing is left.
  if (ready && ::pipe2(wake, O_CLOEXEC | O_NONBLOCK) == 0) {
    wakeRead_ = wake[0];
    wakeWrite_ = wake[1];
  } else {
    ready = false;
  }

  // The time limit that finish applies counts from here, not from the call of finish.
  started_ = Clock::now();
  if (ready) pid_ = spawn(setup);
  // A write end or terminal side left open in the parent would keep the pump from seeing the end
  // of the output.
  for (int fd : childEnds) {
    if (fd != outputFile_) ::close(fd);
  }
  if (pid_ < 0) {
    // finish then returns this end at once, since no thread was started and every stream counts as
    // closed.
    end_ = ProcessEnd{ProcessEnd::Kind::exited, 127};
    outputOpen_ = errorOpen_ = terminalOpen_ = false;
    return;
  }
  // Started last, when every field the thread reads has been set.
  pump_ = std::thread([this] { pump(); });
}

ProgramRun::~ProgramRun() {
  // The child leads its own process group through setsid, so the negative number also reaches
  // processes it has started.
  if (pid_ >= 0 && !end_) {
    ::kill(-pid_, SIGKILL);
    ::kill(pid_, SIGKILL);
    end_ = reapBlocking(pid_);
  }
  if (pump_.joinable()) {
    {
      std::lock_guard lock(mutex_);
      stopping_ = true;
    }
    wake();
    // The thread polls the descriptors closed below, so it must have ended first.
    pump_.join();
  }
  for (int* fd :
       {&terminalMaster_, &inputWrite_, &outputRead_, &errorRead_, &outputFile_, &wakeRead_, &wakeWrite_}) {
    closeIfOpen(*fd);
  }
}

void ProgramRun::wake() {
  char mark = 'w';
  if (wakeWrite_ >= 0) {
    // If the pipe is full the byte is lost, but those already in it wake the poll just as well.
    ssize_t ignored = ::write(wakeWrite_, &mark, 1);
    (void)ignored;
  }
}

// The pump changes these flags, so a caller must hold mutex_ while the thread runs, as the wait in
// finish does.
bool ProgramRun::outputsClosed() const { return !outputOpen_ && !errorOpen_ && !terminalOpen_; }

/// Moves bytes between the test and the program while it runs, so a program never blocks on a full pipe or
/// terminal while the test is not reading.
void ProgramRun::pump() {
  bool inputToTerminal = request_.input == InputKind::terminal;
  while (true) {
    // The list is built anew on each round under the lock, and poll then runs without it, so
    // sendKeys and waitForOutput are not held up.
    std::vector<pollfd> fds;
    {
      std::lock_guard lock(mutex_);
      if (stopping_) return;
      if (inputWrite_ >= 0 && pendingInput_.empty() && closeInputWhenSent_) closeIfOpen(inputWrite_);
      bool wantsOut = !pendingInput_.empty();
      fds.push_back({wakeRead_, POLLIN, 0});
      if (terminalOpen_) {
        // Room for writing is asked for only when there is something to send; otherwise poll would
        // return at once, over and over.
        short events = static_cast<short>(POLLIN | (wantsOut && inputToTerminal ? POLLOUT : 0));
        fds.push_back({terminalMaster_, events, 0});
      }
      if (outputOpen_) fds.push_back({outputRead_, POLLIN, 0});
      if (errorOpen_) fds.push_back({errorRead_, POLLIN, 0});
      if (wantsOut && !inputToTerminal && inputWrite_ >= 0) fds.push_back({inputWrite_, POLLOUT, 0});
    }
    if (::poll(fds.data(), fds.size(), -1) < 0) {
      if (errno == EINTR) continue;
      return;
    }
    std::lock_guard lock(mutex_);
    for (const pollfd& entry : fds) {
      if (entry.revents == 0) continue;
      if (entry.fd == wakeRead_) {
        char sink[64];
        while (::read(wakeRead_, sink, sizeof sink) > 0) {
        }
        continue;
      }
      if ((entry.revents & POLLOUT) && !pendingInput_.empty()) {
        ssize_t written = ::write(entry.fd, pendingInput_.data(), pendingInput_.size());
        if (written > 0) {
          // A write may take only a part; the rest goes out on a later round.
          pendingInput_.erase(0, static_cast<std::size_t>(written));
        } else if (written < 0 && errno != EAGAIN && errno != EINTR) {
          pendingInput_.clear();  // the program no longer reads its input
        }
      }
      if (entry.fd == inputWrite_) {
        if (entry.revents & (POLLERR | POLLHUP)) {
          pendingInput_.clear();  // the program has closed its input
          closeIfOpen(inputWrite_);
        }
        continue;
      }
      // A hang-up alone also leads to a read, because bytes may still be waiting. The stream
      // counts as closed only when drainInto says so.
      if (entry.revents & (POLLIN | POLLHUP | POLLERR)) {
        if (entry.fd == terminalMaster_) {
          terminalOpen_ = drainInto(terminalMaster_, terminalBytes_);
          answerCursorQueries();
        } else if (entry.fd == outputRead_) {
          outputOpen_ = drainInto(outputRead_, pipeOutput_);
        } else if (entry.fd == errorRead_) {
          errorOpen_ = drainInto(errorRead_, errorOutput_);
        }
      }
    }
    // Wakes waitForOutput and finish, which check their conditions again under the lock.
    changed_.notify_all();
  }
}

void ProgramRun::answerCursorQueries() {
  constexpr std::string_view query = "\x1b[6n";
  constexpr std::string_view answer = "\x1b[1;1R";
  if (!request_.answerCursorQueries) return;
  // queriesSeenTo_ moves past each query found, so each is answered once. The answer reports the
  // cursor at row 1, column 1 and goes out directly, not through pendingInput_.
  for (std::size_t at; (at = terminalBytes_.find(query, queriesSeenTo_)) != std::string::npos;) {
    queriesSeenTo_ = at + query.size();
    if (::write(terminalMaster_, answer.data(), answer.size()) != static_cast<ssize_t>(answer.size()))
      ADD_FAILURE() << "the cursor query could not be answered";
  }
  // A query may be split between two reads, so the last three bytes are looked at again. With 10
  // bytes and a query of 4 the next search starts at 7.
  if (terminalBytes_.size() > queriesSeenTo_ + query.size())
    queriesSeenTo_ = terminalBytes_.size() - query.size() + 1;
}

void ProgramRun::sendKeys(std::string_view bytes) {
  {
    std::lock_guard lock(mutex_);
    if (request_.input != InputKind::terminal && request_.input != InputKind::emptyPipe) {
      ADD_FAILURE() << "sendKeys needs a terminal or an open input pipe";
      return;
    }
    pendingInput_.append(bytes);
  }
  // The lock is released first; the pump then leaves its poll and finds the new bytes when it
  // rebuilds its list.
  wake();
}

void ProgramRun::closeInput() {
  {
    std::lock_guard lock(mutex_);
    // Bytes still pending are sent before the pipe closes. With a terminal as input there is no
    // such pipe, and this has no effect.
    closeInputWhenSent_ = true;
  }
  wake();
}

void ProgramRun::sendSignal(int signal) {
  if (pid_ >= 0 && !end_) ::kill(pid_, signal);
}

std::string ProgramRun::output() {
  // The pump does not touch a file output, so no lock is needed.
  if (request_.output == OutputKind::file) return outputFile_ >= 0 ? fileFromStart(outputFile_) : "";
  std::lock_guard lock(mutex_);
  return request_.output == OutputKind::pipe ? pipeOutput_ : terminalBytes_;
}

std::string ProgramRun::errorOutput() {
  std::lock_guard lock(mutex_);
  return errorOutput_;
}

std::optional<termios> ProgramRun::terminalSettings() const {
  termios settings{};
  // On the master this asks for the settings of the program's side.
  if (terminalMaster_ < 0 || ::tcgetattr(terminalMaster_, &settings) != 0) return std::nullopt;
  return settings;
}

bool ProgramRun::setTerminalSettings(const termios& settings) {
  return terminalMaster_ >= 0 && ::tcsetattr(terminalMaster_, TCSANOW, &settings) == 0;
}

bool ProgramRun::waitForOutput(std::string_view text, Milliseconds timeout) {
  Clock::time_point deadline = Clock::now() + timeout;
  if (request_.output == OutputKind::file) {
    return eventually([&] { return output().find(text) != std::string::npos; }, timeout);
  }
  std::unique_lock lock(mutex_);
  const std::string& seen = request_.output == OutputKind::pipe ? pipeOutput_ : terminalBytes_;
  // The whole output so far is searched, so text that came before the call counts. The lock is
  // released while waiting.
  return changed_.wait_until(lock, deadline, [&] { return seen.find(text) != std::string::npos; });
}

RunResult ProgramRun::finish() {
  if (!end_) {
    // The limit runs from the start of the program, so time the test spent on waiting or typing is
    // already used up.
    std::optional<ProcessEnd> end = reapBy(pid_, started_ + request_.timeout);
    if (!end) {
      ::kill(-pid_, SIGKILL);
      ::kill(pid_, SIGKILL);
      reapBlocking(pid_);
      end = ProcessEnd{ProcessEnd::Kind::timedOut, 0};
      ADD_FAILURE() << request_.program << " still running after " << request_.timeout.count()
                    << " ms; killed";
    }
    end_ = end;
  }
  if (pump_.joinable()) {
    {
      std::unique_lock lock(mutex_);
      // The program has ended, but its last bytes may still be in a pipe. The wait is limited
      // because a process it left behind could hold the pipe open.
      changed_.wait_for(lock, kDrainLimit, [this] { return outputsClosed(); });
      stopping_ = true;
    }
    wake();
    pump_.join();
  }
  RunResult result;
  result.end = *end_;
  result.standardOutput = output();
  // The pump has been joined, so the buffers can be read without the lock.
  result.standardError = errorOutput_;
  result.terminalOutput = terminalBytes_;
  result.terminalSettingsBefore = terminalBefore_;
  result.terminalSettingsAfter = terminalSettings();
  return result;
}

// Nothing can be typed during this call, so a program that waits for a key on an emptyPipe or a
// terminal runs into its time limit.
RunResult runProgram(const RunRequest& request) {
  ProgramRun run(request);
  return run.finish();
}

// --------------------------------------------------------------------------- DevicePeer

DevicePeer::DevicePeer(const std::string& devicePath) {
  fd_ = openOrFail(devicePath, O_RDWR | O_NOCTTY);
  if (fd_ < 0) return;
  // Raw mode turns off echo, line buffering and the translation of line ends, so both sides
  // exchange the exact bytes.
  termios settings{};
  if (::tcgetattr(fd_, &settings) == 0) {
    ::cfmakeraw(&settings);
    ::tcsetattr(fd_, TCSANOW, &settings);
  }
}

DevicePeer::~DevicePeer() { close(); }

void DevicePeer::close() { closeIfOpen(fd_); }

void DevicePeer::send(std::string_view bytes) {
  // write may take only a part, so the loop goes on with the rest until everything is out or an
  // error comes.
  while (!bytes.empty()) {
    ssize_t written = ::write(fd_, bytes.data(), bytes.size());
    if (written < 0 && errno == EINTR) continue;
    if (written < 0) {
      ADD_FAILURE() << systemReason("writing the device", errno);
      return;
    }
    bytes.remove_prefix(static_cast<std::size_t>(written));
  }
}

namespace {

/// Reads in pieces of at most `piece` bytes until `complete` holds for what came, the other side hangs up, or
/// the deadline passes.
DeviceRead readDevice(int fd, Clock::time_point deadline, std::size_t piece,
                      const std::function<bool(const std::string&)>& complete) {
  DeviceRead result;
  while (true) {
    pollfd entry{fd, POLLIN, 0};
    int ready = ::poll(&entry, 1, remainingMilliseconds(deadline));
    if (ready < 0 && errno == EINTR) continue;
    // At the deadline the bytes received so far are returned, and end keeps the value DeviceRead
    // starts with.
    if (ready <= 0) return result;
    // Data is looked for before the hang-up, so bytes sent just before the other side closed are
    // still read.
    if ((entry.revents & POLLIN) == 0) {
      result.end = ReadEnd::hungUp;
      return result;
    }
    char buffer[256];
    ssize_t got = ::read(fd, buffer, std::min(piece, sizeof buffer));
    if (got < 0 && (errno == EINTR || errno == EAGAIN)) continue;
    if (got <= 0) {
      result.end = ReadEnd::hungUp;
      return result;
    }
    result.bytes.append(buffer, static_cast<std::size_t>(got));
    // complete is called only after at least one byte has come, so readUntil may look at the last
    // one.
    if (complete(result.bytes)) {
      result.end = ReadEnd::complete;
      return result;
    }
  }
}

}  // namespace

DeviceRead DevicePeer::readUntil(char terminator, Milliseconds timeout) {
  // One byte at a time, so nothing after the terminator is taken.
  return readDevice(fd_, Clock::now() + timeout, 1,
                    [terminator](const std::string& bytes) { return bytes.back() == terminator; });
}

DeviceRead DevicePeer::readFor(Milliseconds duration) {
  // The condition is never met, so everything that comes until the time is up or the other side
  // hangs up is collected.
  return readDevice(fd_, Clock::now() + duration, 256, [](const std::string&) { return false; });
}

// Appends to the request's environment, so call it after any assignment of the whole list, which
// would drop these entries.
void pauseOnce(RunRequest& request, const std::string& mark, const std::vector<std::string>& settings) {
  request.environment.push_back(std::string("LD_PRELOAD=") + PAUSE_SHIM_LIBRARY);
  request.environment.push_back("MEVRAK_TEST_PAUSE_MARK=" + mark);
  request.environment.insert(request.environment.end(), settings.begin(), settings.end());
  // AddressSanitizer normally insists on being the first library loaded, which the preloaded one
  // prevents, so that check is turned off.
  request.environment.push_back("ASAN_OPTIONS=verify_asan_link_order=0:detect_leaks=1");
}

}  // namespace mevrak::e2e
