// ths-sim: a Tektronix THS 7xx stand-in on a pseudo-terminal, for trying mevrak without the instrument and
// for the end-to-end tests.

#include <fcntl.h>
#include <poll.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "sim/reading_source.h"
#include "sim/sim_options.h"

namespace mevrak {

namespace {

/// One byte on the real line: 10 bits (start, 8 data, stop) at 9600 bit/s.
constexpr std::int64_t kByteNanoseconds = 1'041'667;

/// How long the device stays after the reply behind which it goes away.
constexpr long kReplugGraceMilliseconds = 250;

constexpr std::string_view kIdentityQuery = "*IDN?";
constexpr std::string_view kSettingsQuery = ":VERBOSE 0;:HEADER 1;:DMM?";
constexpr std::string_view kReadingQuery = "DMM:VAL?";
constexpr std::string_view kHeaderOff = ":HEADER 0";

volatile std::sig_atomic_t stopRequested = 0;
int stopPipeWrite = -1;

void onStopSignal(int) {
  int saved = errno;
  stopRequested = 1;
  char mark = 's';
  ssize_t ignored = ::write(stopPipeWrite, &mark, 1);
  (void)ignored;
  errno = saved;
}

void complain(const std::string& message) { std::fprintf(stderr, "ths-sim: %s\n", message.c_str()); }

std::string reason(const char* call, int number) { return std::string(call) + ": " + std::strerror(number); }

/// Signals only set the stop mark and wake the poll; no handler restarts calls, so a paced sleep or a blocked
/// write also returns to look at it.
std::optional<std::string> installStopSignals(int& stopPipeRead) {
  int fds[2];
  if (::pipe(fds) != 0) return reason("pipe", errno);
  for (int fd : fds) {
    ::fcntl(fd, F_SETFD, FD_CLOEXEC);
    ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK);
  }
  stopPipeWrite = fds[1];
  struct sigaction action {};
  action.sa_handler = onStopSignal;
  sigemptyset(&action.sa_mask);
  action.sa_flags = 0;
  for (int signal : {SIGTERM, SIGINT, SIGHUP}) ::sigaction(signal, &action, nullptr);
  struct sigaction ignore {};
  ignore.sa_handler = SIG_IGN;
  sigemptyset(&ignore.sa_mask);
  ::sigaction(SIGPIPE, &ignore, nullptr);
  stopPipeRead = fds[0];
  return std::nullopt;
}

timespec monotonicNow() {
  timespec now{};
  ::clock_gettime(CLOCK_MONOTONIC, &now);
  return now;
}

timespec addNanoseconds(timespec base, std::int64_t nanoseconds) {
  std::int64_t total = static_cast<std::int64_t>(base.tv_nsec) + nanoseconds;
  base.tv_sec += static_cast<time_t>(total / 1'000'000'000);
  base.tv_nsec = static_cast<long>(total % 1'000'000'000);
  return base;
}

std::int64_t nanosecondsUntil(timespec deadline) {
  timespec now = monotonicNow();
  return (static_cast<std::int64_t>(deadline.tv_sec) - now.tv_sec) * 1'000'000'000 +
         (deadline.tv_nsec - now.tv_nsec);
}

/// The pseudo-terminal: the master the sim serves and the slave's path. Until the first byte arrives the sim
/// keeps the slave open itself, so the master reports no hang-up before a peer has come; after that a hang-up
/// means the peer has closed the device.
struct Terminal {
  int master = -1;
  int slaveHold = -1;
  std::string slavePath;
};

std::optional<std::string> openTerminal(Terminal& terminal) {
  int master = ::posix_openpt(O_RDWR | O_NOCTTY);
  if (master < 0) return reason("posix_openpt", errno);
  ::fcntl(master, F_SETFD, FD_CLOEXEC);
  terminal.master = master;
  if (::grantpt(master) != 0) return reason("grantpt", errno);
  if (::unlockpt(master) != 0) return reason("unlockpt", errno);
  const char* name = ::ptsname(master);
  if (name == nullptr) return reason("ptsname", errno);
  terminal.slavePath = name;
  int slave;
  do {
    slave = ::open(name, O_RDWR | O_NOCTTY | O_CLOEXEC);
  } while (slave < 0 && errno == EINTR);
  if (slave < 0) return reason(name, errno);
  terminal.slaveHold = slave;
  termios settings{};
  if (::tcgetattr(slave, &settings) != 0) return reason("tcgetattr", errno);
  ::cfmakeraw(&settings);
  ::cfsetispeed(&settings, B9600);
  ::cfsetospeed(&settings, B9600);
  settings.c_cflag |= CLOCAL | CREAD;
  if (::tcsetattr(slave, TCSANOW, &settings) != 0) return reason("tcsetattr", errno);
  return std::nullopt;
}

/// Puts the link in place in one rename, so a reader never sees it half made.
std::optional<std::string> makeLink(const std::string& linkPath, const std::string& target) {
  std::string temporary = linkPath + ".ths-sim-" + std::to_string(::getpid());
  ::unlink(temporary.c_str());
  if (::symlink(target.c_str(), temporary.c_str()) != 0) {
    return reason(("symlink " + temporary).c_str(), errno);
  }
  if (::rename(temporary.c_str(), linkPath.c_str()) != 0) {
    int saved = errno;
    ::unlink(temporary.c_str());
    return reason(("rename to " + linkPath).c_str(), saved);
  }
  return std::nullopt;
}

/// Removes the link only while it still names this sim's device, so a newer sim on the same link keeps its
/// own.
void removeLink(const std::string& linkPath, const std::string& target) {
  std::vector<char> buffer(target.size() + 2);
  ssize_t length = ::readlink(linkPath.c_str(), buffer.data(), buffer.size());
  if (length >= 0 && std::string_view(buffer.data(), static_cast<std::size_t>(length)) == target) {
    ::unlink(linkPath.c_str());
  }
}

enum class Outcome { carryOn, stop, peerGone, hungUp, replug, failed };

/// Writes all bytes, retrying on EINTR unless a stop is asked for.
Outcome writeAll(int fd, const char* bytes, std::size_t count) {
  while (count > 0) {
    ssize_t written = ::write(fd, bytes, count);
    if (written < 0) {
      if (errno == EINTR) {
        if (stopRequested) return Outcome::stop;
        continue;
      }
      return errno == EIO ? Outcome::peerGone : Outcome::failed;
    }
    bytes += written;
    count -= static_cast<std::size_t>(written);
  }
  return Outcome::carryOn;
}

/// Waits for `milliseconds`, or less if a stop signal arrives.
Outcome pause(long milliseconds, int stopPipeRead) {
  timespec deadline = addNanoseconds(monotonicNow(), static_cast<std::int64_t>(milliseconds) * 1'000'000);
  while (!stopRequested) {
    std::int64_t left = nanosecondsUntil(deadline);
    if (left <= 0) return Outcome::carryOn;
    pollfd stop{stopPipeRead, POLLIN, 0};
    ::poll(&stop, 1, static_cast<int>((left + 999'999) / 1'000'000));
  }
  return Outcome::stop;
}

/// Sends a reply as the real line would deliver it: byte i is handed over when it would have arrived, on a
/// grid of absolute times from the start of the reply, so sleeping late never stretches the whole reply.
Outcome sendPaced(int master, const std::string& bytes, Pacing pacing) {
  if (pacing == Pacing::none) return writeAll(master, bytes.data(), bytes.size());
  timespec start = monotonicNow();
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    timespec due = addNanoseconds(start, static_cast<std::int64_t>(i + 1) * kByteNanoseconds);
    while (::clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &due, nullptr) == EINTR) {
      if (stopRequested) return Outcome::stop;
    }
    if (stopRequested) return Outcome::stop;
    Outcome outcome = writeAll(master, &bytes[i], 1);
    if (outcome != Outcome::carryOn) return outcome;
  }
  return Outcome::carryOn;
}

/// The instrument: takes command lines, answers them.
class Instrument {
 public:
  Instrument(const SimOptions& options, std::unique_ptr<ReadingSource> readings, int master, int stopPipeRead)
      : options_(options),
        readings_(std::move(readings)),
        master_(master),
        stopPipeRead_(stopPipeRead),
        identity_(options.identity) {}

  /// The device has come back as `master`; what was half received went with the old one.
  void cameBack(int master) {
    master_ = master;
    line_.clear();
    if (options_.replugIdentity) identity_ = *options_.replugIdentity;
    garbleIdentity_ = options_.replugGarbled;
  }

  /// Takes received bytes; a line ends at CR or LF, empty lines are nothing.
  Outcome receive(const char* bytes, std::size_t count) {
    for (std::size_t i = 0; i < count; ++i) {
      char byte = bytes[i];
      if (byte != '\r' && byte != '\n') {
        line_ += byte;
        continue;
      }
      if (line_.empty()) continue;
      std::string command;
      command.swap(line_);
      Outcome outcome = answer(command);
      if (outcome != Outcome::carryOn) return outcome;
    }
    return Outcome::carryOn;
  }

 private:
  enum class Query { identity, settings, reading, headerOff, none };

  Query recognise(std::string_view command) const {
    if (command == kIdentityQuery) return Query::identity;
    if (command == kSettingsQuery) return Query::settings;
    if (command == kReadingQuery) return Query::reading;
    if (command == kHeaderOff && options_.header0Answer) return Query::headerOff;
    return Query::none;
  }

  Outcome answer(std::string_view command) {
    Query query = recognise(command);
    if (query == Query::none) return Outcome::carryOn;
    if (options_.hangupAfter && repliesSent_ >= *options_.hangupAfter) return Outcome::hungUp;
    if (options_.silentAfter && repliesSent_ >= *options_.silentAfter) return Outcome::carryOn;
    std::string reply = replyText(query) + lineEnd();
    long replyNumber = repliesSent_ + 1;
    long delay = options_.delayMilliseconds;
    if (options_.lateReply && options_.lateReply->reply == replyNumber)
      delay += options_.lateReply->milliseconds;
    if (delay > 0) {
      Outcome outcome = pause(delay, stopPipeRead_);
      if (outcome != Outcome::carryOn) return outcome;
    }
    Outcome outcome = sendPaced(master_, reply, options_.pacing);
    if (outcome != Outcome::carryOn) return outcome;
    ++repliesSent_;
    if (options_.unasked && options_.unasked->afterReply == replyNumber) {
      outcome = sendPaced(master_, options_.unasked->text + lineEnd(), options_.pacing);
    }
    if (outcome == Outcome::carryOn && options_.replug && options_.replug->afterReply == replyNumber) {
      return Outcome::replug;
    }
    return outcome;
  }

  std::string lineEnd() const {
    return options_.replyEnd == ReplyEnd::carriageReturnLineFeed ? "\r\n" : "\r";
  }

  std::string replyText(Query query) {
    switch (query) {
      case Query::identity:
        // Half of it, then a byte no identity holds.
        if (std::exchange(garbleIdentity_, false)) return identity_.substr(0, identity_.size() / 2) + "\xff";
        return identity_;
      case Query::settings:
        return options_.settings;
      case Query::reading:
        return readings_->nextReply();
      case Query::headerOff:
        return *options_.header0Answer;
      case Query::none:
        break;
    }
    return {};
  }

  const SimOptions& options_;
  std::unique_ptr<ReadingSource> readings_;
  int master_;
  int stopPipeRead_;
  std::string line_;
  long repliesSent_ = 0;
  std::string identity_;
  bool garbleIdentity_ = false;
};

/// Serves the device until a stop signal, the peer's leaving, or the requested hang-up.
Outcome serve(Terminal& terminal, Instrument& instrument, int logFd, int stopPipeRead) {
  char buffer[4096];
  while (!stopRequested) {
    pollfd fds[2] = {{terminal.master, POLLIN, 0}, {stopPipeRead, POLLIN, 0}};
    if (::poll(fds, 2, -1) < 0) {
      if (errno == EINTR) continue;
      complain(reason("poll", errno));
      return Outcome::failed;
    }
    if (stopRequested) break;
    if ((fds[0].revents & POLLIN) == 0) {
      if (fds[0].revents & (POLLHUP | POLLERR)) return Outcome::peerGone;
      continue;
    }
    ssize_t got = ::read(terminal.master, buffer, sizeof buffer);
    if (got < 0 && errno == EINTR) continue;
    if (got < 0 && errno == EIO) return Outcome::peerGone;
    if (got < 0) {
      complain(reason("read", errno));
      return Outcome::failed;
    }
    if (got == 0) return Outcome::peerGone;
    if (logFd >= 0 && writeAll(logFd, buffer, static_cast<std::size_t>(got)) == Outcome::failed) {
      complain(reason("writing the log", errno));
      return Outcome::failed;
    }
    if (terminal.slaveHold >= 0) {
      ::close(terminal.slaveHold);
      terminal.slaveHold = -1;
    }
    Outcome outcome = instrument.receive(buffer, static_cast<std::size_t>(got));
    if (outcome != Outcome::carryOn) return outcome;
  }
  return Outcome::stop;
}

/// The peer has closed the device: the sim holds it open again, so the master reports no hang-up until the
/// next peer has come and gone.
Outcome awaitNextPeer(Terminal& terminal, Instrument& instrument, int logFd, int stopPipeRead) {
  int slave;
  do {
    slave = ::open(terminal.slavePath.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
  } while (slave < 0 && errno == EINTR);
  if (slave < 0) {
    complain(reason(terminal.slavePath.c_str(), errno));
    return Outcome::failed;
  }
  terminal.slaveHold = slave;
  return serve(terminal, instrument, logFd, stopPipeRead);
}

/// A new pseudo-terminal, linked or its path printed.
std::optional<std::string> putUpTerminal(Terminal& terminal, const SimOptions& options) {
  terminal = Terminal{};
  if (auto error = openTerminal(terminal)) return error;
  if (options.linkPath) return makeLink(*options.linkPath, terminal.slavePath);
  std::printf("%s\n", terminal.slavePath.c_str());
  std::fflush(stdout);
  return std::nullopt;
}

/// Closing the master is the hang-up the peer sees, on request or at the end; the link goes with it.
void closeTerminal(Terminal& terminal, const SimOptions& options) {
  if (terminal.master >= 0) ::close(terminal.master);
  if (terminal.slaveHold >= 0) ::close(terminal.slaveHold);
  if (options.linkPath && terminal.master >= 0) removeLink(*options.linkPath, terminal.slavePath);
  terminal = Terminal{};
}

int runSim(const SimOptions& options) {
  auto made = makeReadingSource(options);
  if (auto* error = std::get_if<SourceError>(&made)) {
    complain(error->message);
    return 2;
  }
  int stopPipeRead = -1;
  if (auto error = installStopSignals(stopPipeRead)) {
    complain(*error);
    return 1;
  }

  int logFd = -1;
  if (options.logPath) {
    logFd = ::open(options.logPath->c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_APPEND | O_CLOEXEC, 0644);
    if (logFd < 0) {
      complain(reason(options.logPath->c_str(), errno));
      return 1;
    }
  }

  Terminal terminal;
  if (auto error = putUpTerminal(terminal, options)) {
    complain(*error);
    return 1;
  }

  Instrument instrument(options, std::move(std::get<std::unique_ptr<ReadingSource>>(made)), terminal.master,
                        stopPipeRead);
  Outcome outcome = serve(terminal, instrument, logFd, stopPipeRead);
  while (outcome == Outcome::peerGone && options.stay)
    outcome = awaitNextPeer(terminal, instrument, logFd, stopPipeRead);
  if (outcome == Outcome::replug) {
    // The last reply is given time to be read: a hang-up drops what the device still holds.
    outcome = pause(kReplugGraceMilliseconds, stopPipeRead);
    closeTerminal(terminal, options);
    if (outcome == Outcome::carryOn) outcome = pause(options.replug->milliseconds, stopPipeRead);
    if (outcome == Outcome::carryOn) {
      if (auto error = putUpTerminal(terminal, options)) {
        complain(*error);
        outcome = Outcome::failed;
      } else {
        instrument.cameBack(terminal.master);
        outcome = serve(terminal, instrument, logFd, stopPipeRead);
      }
    }
  }
  closeTerminal(terminal, options);
  if (logFd >= 0) ::close(logFd);
  return outcome == Outcome::failed ? 1 : 0;
}

}  // namespace

}  // namespace mevrak

int main(int argc, char** argv) {
  std::vector<std::string> arguments(argv + 1, argv + argc);
  mevrak::ParsedOptions parsed = mevrak::parseSimOptions(arguments);
  if (std::holds_alternative<mevrak::HelpRequest>(parsed)) {
    std::fputs(mevrak::simUsage().c_str(), stdout);
    return 0;
  }
  if (auto* error = std::get_if<mevrak::OptionError>(&parsed)) {
    std::fprintf(stderr, "ths-sim: %s\nTry 'ths-sim --help'.\n", error->message.c_str());
    return 2;
  }
  return mevrak::runSim(std::get<mevrak::SimOptions>(parsed));
}
