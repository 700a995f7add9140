#pragma once

// For tests of the terminal code: pipes, pseudo-terminals and reading what was sent to them.

#include <gtest/gtest.h>
#include <poll.h>
#include <pty.h>
#include <termios.h>
#include <unistd.h>

#include <string>
#include <thread>

namespace mevrak {

inline bool waitReadable(int fd, int milliseconds = 2000) {
  pollfd ready{fd, POLLIN, 0};
  return ::poll(&ready, 1, milliseconds) == 1;
}

/// Everything that can be read from `fd` until it stays quiet for a moment.
inline std::string drain(int fd, int quietMilliseconds = 100) {
  std::string bytes;
  char chunk[512];
  while (waitReadable(fd, quietMilliseconds)) {
    ssize_t count = ::read(fd, chunk, sizeof chunk);
    if (count <= 0) break;
    bytes.append(chunk, static_cast<std::size_t>(count));
  }
  return bytes;
}

inline void writeText(int fd, const std::string& bytes) {
  ASSERT_EQ(::write(fd, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
}

struct Pipe {
  Pipe() { EXPECT_EQ(::pipe(fds), 0); }
  ~Pipe() {
    closeRead();
    closeWrite();
  }
  void closeRead() {
    if (fds[0] >= 0) ::close(fds[0]);
    fds[0] = -1;
  }
  void closeWrite() {
    if (fds[1] >= 0) ::close(fds[1]);
    fds[1] = -1;
  }
  int readEnd() const { return fds[0]; }
  int writeEnd() const { return fds[1]; }
  int fds[2] = {-1, -1};
};

/// A pseudo-terminal: the test plays the terminal on `master`, the program has `slave`.
struct PseudoTerminal {
  explicit PseudoTerminal(unsigned short rows = 25) {
    winsize size{};
    size.ws_row = rows;
    size.ws_col = 80;
    EXPECT_EQ(::openpty(&master, &slave, nullptr, nullptr, &size), 0);
  }
  ~PseudoTerminal() {
    if (master >= 0) ::close(master);
    ::close(slave);
  }
  termios attributes() const {
    termios now{};
    ::tcgetattr(slave, &now);
    return now;
  }
  /// Answers the first cursor-position query with `reply`, after sending `typedBefore` as if the user had
  /// typed it.
  std::thread answerCursorQuery(std::string typedBefore, std::string reply) {
    return std::thread([this, typedBefore, reply] {
      std::string seen;
      while (seen.find("\x1b[6n") == std::string::npos && waitReadable(master)) {
        char chunk[256];
        ssize_t count = ::read(master, chunk, sizeof chunk);
        if (count <= 0) return;
        seen.append(chunk, static_cast<std::size_t>(count));
      }
      ::write(master, (typedBefore + reply).data(), typedBefore.size() + reply.size());
    });
  }
  int master = -1;
  int slave = -1;
};

}  // namespace mevrak
