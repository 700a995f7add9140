#pragma once

// Helpers for end-to-end tests: a temporary directory, the simulated instrument (ths-sim) linked into it,
// runs of the built programs with their input and output on pipes, files or a pseudo-terminal, and the far
// end of the simulated device for tests of the simulator itself.
//
// Failures of the harness itself (a program that cannot start, a run that outlives its time-out) are reported
// as gtest failures where they happen.

#include <sys/types.h>
#include <termios.h>

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <functional>
#include <mutex>
#include <optional>
#include <ostream>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "core/exit_status.h"

namespace mevrak::e2e {

using Milliseconds = std::chrono::milliseconds;

/// How a child process ended.
struct ProcessEnd {
  enum class Kind { exited, signalled, timedOut };
  Kind kind = Kind::exited;
  /// The exit status, or the signal number when signalled.
  int code = 0;

  bool exitedWith(int status) const { return kind == Kind::exited && code == status; }
  /// "exit status 0", "signal 9", "timed out (killed)".
  std::string describe() const;
};
std::ostream& operator<<(std::ostream& out, const ProcessEnd& end);

/// A fresh directory under $TMPDIR (or /tmp), removed with all it holds.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  const std::string& path() const { return path_; }
  /// The path of `name` inside the directory.
  std::string file(std::string_view name) const;

 private:
  std::string path_;
};

/// The number an exit status stands for.
inline int status(ExitStatus exit) { return static_cast<int>(exit); }

/// The lines of text that ends each line with CR LF; a test failure when anything follows the last line end.
std::vector<std::string> linesOf(const std::string& bytes);

/// The bytes of a file, or nothing when it cannot be read.
std::optional<std::string> readFileBytes(const std::string& path);
/// Creates or empties `path` and writes `bytes`; a gtest failure if it cannot.
void writeFileBytes(const std::string& path, std::string_view bytes);
/// Whether anything (a symbolic link counts, even a dangling one) has this name.
bool pathExists(const std::string& path);
/// Asks `condition` every few milliseconds until it holds or the time is up.
bool eventually(const std::function<bool()>& condition, Milliseconds timeout);

/// A running ths-sim whose device is linked as `<dir>/<name>` and whose byte log is `<dir>/<name>.log` (the
/// harness always adds --link and --log); its standard output and error go to `<dir>/<name>.out` and
/// `<dir>/<name>.err`. The constructor returns once the link exists; a sim that does not come up within 10 s
/// is a test failure and `started()` is false.
class SimInstrument {
 public:
  SimInstrument(const TempDir& dir, std::vector<std::string> options, std::string name = "ths");
  /// Stops the sim (SIGTERM) if it still runs.
  ~SimInstrument();
  SimInstrument(const SimInstrument&) = delete;
  SimInstrument& operator=(const SimInstrument&) = delete;

  bool started() const { return started_; }
  /// The device path to give mevrak, e.g. as MEVRAK_COM1.
  const std::string& linkPath() const { return linkPath_; }
  const std::string& logPath() const { return logPath_; }
  pid_t pid() const { return pid_; }

  /// Every byte the sim has received so far. The sim logs bytes as it takes them from the device, which can
  /// be a moment after the sender wrote them: the log is complete once the sim has ended, and the sim ends by
  /// itself when its peer closes the device after sending something, so after a mevrak run use waitForEnd()
  /// (or waitForReceived()) before reading it.
  std::string receivedBytes() const;
  /// Waits until the sim has received at least `count` bytes.
  bool waitForReceived(std::size_t count, Milliseconds timeout = Milliseconds(5000)) const;
  /// What the sim wrote on its standard error.
  std::string errorOutput() const;

  /// Whether the process has not ended yet.
  bool running();
  /// Sends SIGTERM and waits; after `timeout` it is killed and the test fails.
  ProcessEnd stop(Milliseconds timeout = Milliseconds(5000));
  /// Waits for the sim to end by itself; after `timeout` it is killed and the test fails.
  ProcessEnd waitForEnd(Milliseconds timeout = Milliseconds(5000));

 private:
  std::string linkPath_;
  std::string logPath_;
  std::string errorPath_;
  pid_t pid_ = -1;
  std::optional<ProcessEnd> end_;
  bool started_ = false;
};

/// What the program reads as standard input.
enum class InputKind {
  emptyPipe,  ///< a pipe that stays open and empty unless keys are sent into it
  bytes,      ///< a pipe holding `inputBytes`, then the end of input
  devNull,    ///< /dev/null
  closed,     ///< no standard input at all (descriptor 0 closed)
  terminal,   ///< the pseudo-terminal
};

/// Where the program's standard output goes. Standard error is a pipe, unless `RunRequest::errorToTerminal`
/// puts it on the terminal.
enum class OutputKind {
  file,      ///< a regular file (`outputPath`, or an unnamed temporary file)
  pipe,      ///< a pipe
  terminal,  ///< the pseudo-terminal
};

/// What the terminal's own output processing does to the program's bytes.
enum class TerminalOutput {
  asOpened,  ///< as a fresh terminal: LF goes out as CR LF unless the program changes it
  raw,       ///< output processing off: the bytes arrive as written
};

struct RunRequest {
  std::string program = MEVRAK_BINARY;
  std::vector<std::string> arguments;
  /// "NAME=value" entries added to (or replacing in) the test's environment. DISPLAY and WAYLAND_DISPLAY are
  /// removed unless given here, so a run never opens a window on the developer's desktop; TERM is "xterm"
  /// unless given here or removed.
  std::vector<std::string> environment;
  /// Names removed from the environment.
  std::vector<std::string> unsetEnvironment;
  /// Empty: the test's own working directory.
  std::string workingDirectory;
  InputKind input = InputKind::emptyPipe;
  std::string inputBytes;
  OutputKind output = OutputKind::file;
  std::string outputPath;
  TerminalOutput terminalOutput = TerminalOutput::asOpened;
  /// Standard error on the pseudo-terminal too (with a terminal input or output); it then shows in
  /// `RunResult::terminalOutput`.
  bool errorToTerminal = false;
  /// The terminal answers each cursor-position query as a real one does ("at row 1, column 1"); false: as
  /// under `script` with nothing behind it, no answer comes.
  bool answerCursorQueries = true;
  unsigned short terminalRows = 25;
  unsigned short terminalColumns = 80;
  /// A run still going after this is killed, and the test fails.
  Milliseconds timeout = Milliseconds(30000);
  /// The largest file the program may write, in bytes (RLIMIT_FSIZE, as `ulimit -f` sets it); none: the
  /// test's own limit.
  std::optional<unsigned long> fileSizeLimit;
};

struct RunResult {
  ProcessEnd end;
  /// The bytes of standard output: the file's, the pipe's, or all that the terminal received when standard
  /// output is the terminal.
  std::string standardOutput;
  std::string standardError;
  /// All bytes the pseudo-terminal received (empty without one): when only standard input is the terminal,
  /// this is what its echo shows.
  std::string terminalOutput;
  /// The terminal's settings as the program found them and as it left them (empty without a terminal), to see
  /// that it restores what it changed.
  std::optional<termios> terminalSettingsBefore;
  std::optional<termios> terminalSettingsAfter;
};

/// Preloads the pause shim into the run: it pauses once, at the call its `settings`
/// ("MEVRAK_TEST_PAUSE_CALL=...", "..._PATH=", "..._MS=") choose, and creates `mark` when the pause begins.
void pauseOnce(RunRequest& request, const std::string& mark, const std::vector<std::string>& settings = {});

/// The terminal left as the program found it (a test failure otherwise).
void expectRestored(const RunResult& result);

/// Runs a program to its end.
RunResult runProgram(const RunRequest& request);

/// A program running while the test talks to it: keys in, output read as it comes. The program runs in its
/// own session; with a terminal, that is its controlling terminal.
class ProgramRun {
 public:
  explicit ProgramRun(const RunRequest& request);
  /// Kills the program if it still runs.
  ~ProgramRun();
  ProgramRun(const ProgramRun&) = delete;
  ProgramRun& operator=(const ProgramRun&) = delete;

  pid_t pid() const { return pid_; }
  /// Sends bytes to the program's input: typed on the terminal, or written into the input pipe
  /// (InputKind::emptyPipe). A key sent before the program has set up its terminal meets the terminal's line
  /// editing and echo, so wait for the program's prompt first.
  void sendKeys(std::string_view bytes);
  /// Ends the input pipe (InputKind::emptyPipe).
  void closeInput();
  void sendSignal(int signal);

  /// Standard output so far (as RunResult::standardOutput).
  std::string output();
  std::string errorOutput();
  /// The terminal's settings now, as the program has set them.
  std::optional<termios> terminalSettings() const;
  /// Changes the terminal's settings behind the program's back, as a shell does that takes the terminal while
  /// the program is stopped.
  bool setTerminalSettings(const termios& settings);
  /// Waits until `text` appears in the output so far.
  bool waitForOutput(std::string_view text, Milliseconds timeout = Milliseconds(10000));
  /// Waits until the program ends, at most the request's time-out, then collects all its output.
  RunResult finish();

 private:
  void pump();
  /// Answers the cursor queries that came since the last look.
  void answerCursorQueries();
  void wake();
  bool outputsClosed() const;
  ProcessEnd waitForEnd(std::chrono::steady_clock::time_point deadline);

  RunRequest request_;
  pid_t pid_ = -1;
  std::chrono::steady_clock::time_point started_;
  std::optional<ProcessEnd> end_;
  std::optional<termios> terminalBefore_;
  int terminalMaster_ = -1;
  int inputWrite_ = -1;
  int outputRead_ = -1;
  int errorRead_ = -1;
  int outputFile_ = -1;
  int wakeRead_ = -1;
  int wakeWrite_ = -1;

  std::mutex mutex_;
  std::condition_variable changed_;
  std::string pendingInput_;
  bool closeInputWhenSent_ = false;
  bool stopping_ = false;
  std::string pipeOutput_;
  std::string errorOutput_;
  std::string terminalBytes_;
  /// How far the terminal's bytes have been looked through for cursor queries.
  std::size_t queriesSeenTo_ = 0;
  bool outputOpen_ = false;
  bool errorOpen_ = false;
  bool terminalOpen_ = false;
  std::thread pump_;
};

/// How a read from the device ended.
enum class ReadEnd {
  complete,  ///< the awaited byte arrived
  timedOut,  ///< nothing more within the time
  hungUp,    ///< the other side hung up (POLLHUP, a read of 0 bytes, or EIO)
};

struct DeviceRead {
  std::string bytes;
  ReadEnd end = ReadEnd::timedOut;
};

/// The far end of a pseudo-terminal device, opened raw as mevrak opens the serial line: for tests of the
/// simulator itself.
class DevicePeer {
 public:
  explicit DevicePeer(const std::string& devicePath);
  ~DevicePeer();
  DevicePeer(const DevicePeer&) = delete;
  DevicePeer& operator=(const DevicePeer&) = delete;

  bool isOpen() const { return fd_ >= 0; }
  int descriptor() const { return fd_; }
  /// Writes all bytes; a gtest failure if it cannot.
  void send(std::string_view bytes);
  /// Reads until `terminator` arrives (it ends `bytes`), the other side hangs up, or the time is up.
  DeviceRead readUntil(char terminator, Milliseconds timeout = Milliseconds(5000));
  /// Reads whatever arrives within `duration` (ends early on a hang-up).
  DeviceRead readFor(Milliseconds duration);
  void close();

 private:
  int fd_ = -1;
};

}  // namespace mevrak::e2e
