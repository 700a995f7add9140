/*
 * Runs TerminalSession against a pseudo-terminal: the session gets the slave descriptor, and the
 * test checks the settings and the bytes that reach the master side. The constructor blocks while
 * it waits for the cursor report, so a test that wants one answered starts a thread beforehand and
 * joins it afterwards. The saved settings are shared by the whole process, so a test keeps one
 * session at a time, declared after its PseudoTerminal so that it restores first.
 */
#include "platform/terminal/terminal_session.h"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <string>
#include <thread>

#include "platform/terminal/terminal_keys.h"
#include "tests/kit/terminal_kit.h"

namespace mevrak {
namespace {

TEST(TerminalSessionTest, InputIsRawForTheRunAndRestoredAfter) {
  PseudoTerminal terminal;
  termios before = terminal.attributes();
  ASSERT_TRUE(before.c_lflag & ICANON);
  {
    // Without an output descriptor the constructor sends no cursor query, so no answering thread
    // is needed.
    TerminalSession session(terminal.slave, -1);
    termios during = terminal.attributes();
    EXPECT_FALSE(during.c_lflag & (ICANON | ECHO | ISIG | IEXTEN));
    EXPECT_FALSE(during.c_iflag & (IXON | ICRNL));
    EXPECT_EQ(during.c_cc[VMIN], 1);
  }
  termios after = terminal.attributes();
  EXPECT_EQ(after.c_lflag, before.c_lflag);
  EXPECT_EQ(after.c_iflag, before.c_iflag);
  EXPECT_EQ(after.c_cc[VMIN], before.c_cc[VMIN]);
}

TEST(TerminalSessionTest, OutputGoesOutAsWrittenForTheRunAndIsRestoredAfter) {
  const struct {
    const char* what;
    bool input;
  } cases[] = {{"keyboard and screen", true}, {"screen only", false}};
  // The cases clear OPOST by different paths: on one shared terminal along with the raw input
  // settings, for the screen alone through the separately saved output settings.
  for (const auto& c : cases) {
    PseudoTerminal terminal;
    termios before = terminal.attributes();
    ASSERT_TRUE(before.c_oflag & OPOST);
    {
      std::thread answer = terminal.answerCursorQuery("", "\x1b[3;1R");
      TerminalSession session(c.input ? terminal.slave : -1, terminal.slave);
      answer.join();
      termios during = terminal.attributes();
      EXPECT_FALSE(during.c_oflag & OPOST) << c.what;
      // For the screen alone, ICANON is off just during the query and already back here.
      EXPECT_EQ(static_cast<bool>(during.c_lflag & ICANON), !c.input) << c.what;
    }
    termios after = terminal.attributes();
    EXPECT_EQ(after.c_oflag, before.c_oflag) << c.what;
    EXPECT_EQ(after.c_lflag, before.c_lflag) << c.what;
  }
}

TEST(TerminalSessionTest, WithAnotherInputTheCursorIsAskedThroughTheTerminalItself) {
  PseudoTerminal terminal;
  tcflag_t before = terminal.attributes().c_lflag;
  std::thread answer = terminal.answerCursorQuery("", "\x1b[9;5R");
  TerminalSession session(-1, terminal.slave);
  answer.join();
  EXPECT_EQ(session.startCursor(), (CellPosition{9, 5}));
  EXPECT_EQ(terminal.attributes().c_lflag, before) << "line editing and echo back after the query";
  EXPECT_EQ(drain(terminal.master), "") << "nothing erased";
}

TEST(TerminalSessionTest, TheSignalSafeRestoreGivesBackTheSettingsOnce) {
  PseudoTerminal terminal;
  tcflag_t before = terminal.attributes().c_lflag;
  TerminalSession session(terminal.slave, -1);
  restoreTerminalFromSignal();
  EXPECT_EQ(terminal.attributes().c_lflag, before);
  // ECHO off serves as a marker: a second restore that wrote the saved settings would turn it on
  // again.
  termios changed = terminal.attributes();
  changed.c_lflag &= ~static_cast<tcflag_t>(ECHO);
  ::tcsetattr(terminal.slave, TCSANOW, &changed);
  session.restore();  // already given back: leaves the terminal alone
  EXPECT_FALSE(terminal.attributes().c_lflag & ECHO);
}

TEST(TerminalSessionTest, AFatalSignalRestoresTheTerminalBeforeItsDefaultAction) {
  PseudoTerminal terminal;
  tcflag_t before = terminal.attributes().c_lflag;
  // The signal has to kill a process, so a child takes it; the terminal device outlives the child
  // and shows the parent what the handler left.
  pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    TerminalSession session(terminal.slave, -1);
    installFatalSignalRestore();
    ::raise(SIGABRT);
    ::_exit(0);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  // The handler raises SIGABRT again, which stays blocked until it returns and then ends the
  // child. Reaching _exit instead would fail here.
  EXPECT_TRUE(WIFSIGNALED(status));
  EXPECT_EQ(WTERMSIG(status), SIGABRT);
  EXPECT_EQ(terminal.attributes().c_lflag, before);
}

TEST(TerminalSessionTest, TheStartCursorComesFromTheTerminalAndTypingIsKept) {
  PseudoTerminal terminal;
  std::thread answer = terminal.answerCursorQuery("q", "\x1b[7;12R");
  TerminalSession session(terminal.slave, terminal.slave);
  answer.join();
  EXPECT_EQ(session.startCursor(), (CellPosition{7, 12}));
  EXPECT_TRUE(session.showsGrid());
  // Only the report, from its escape to the R, is cut out of the bytes read; the rest is kept as
  // typing.
  EXPECT_EQ(session.takeTypeAhead(), "q");
  EXPECT_FALSE(session.cursorReportLate());
}

TEST(TerminalSessionTest, BelowRowTwentyFiveTheWholeTerminalScrollsUp) {
  PseudoTerminal terminal(40);
  std::thread answer = terminal.answerCursorQuery("", "\x1b[30;1R");
  TerminalSession session(terminal.slave, terminal.slave);
  answer.join();
  EXPECT_EQ(session.startCursor(), (CellPosition{25, 1}));
  std::string sent = drain(terminal.master);
  std::size_t bottom = sent.find("\x1b[40;1H");
  ASSERT_NE(bottom, std::string::npos) << sent;
  // Row 30 is 30 - 25 = 5 rows too low, so five line feeds follow the move to the bottom row,
  // max(40, 30) = 40. The 7 skips that move's own bytes.
  std::string feeds = sent.substr(bottom + 7);
  EXPECT_EQ(std::count(feeds.begin(), feeds.end(), '\n'), 5);
}

TEST(TerminalSessionTest, WithoutAnAnswerTheOutputIsHandedBackAndALateAnswerIsNoKey) {
  PseudoTerminal terminal;
  termios before = terminal.attributes();
  // Nothing answers, so the constructor waits out its 250 ms before it hands the output back.
  TerminalSession session(terminal.slave, terminal.slave);
  EXPECT_FALSE(session.showsGrid());
  EXPECT_TRUE(session.cursorReportLate());
  // The query was the only escape sequence: the terminal gets plain lines, its own output processing on,
  // while the keyboard stays raw.
  EXPECT_EQ(drain(terminal.master), "\x1b[6n");
  termios during = terminal.attributes();
  EXPECT_EQ(during.c_oflag, before.c_oflag);
  EXPECT_FALSE(during.c_lflag & (ICANON | ECHO));
  TerminalKeySource keys(terminal.slave, session.takeTypeAhead(), true);
  // The report comes late with a key right behind it; the poll must yield the x alone.
  writeText(terminal.master, "\x1b[3;9Rx");
  ASSERT_TRUE(waitReadable(terminal.slave));
  EXPECT_EQ(keys.poll().key, "x");
}

TEST(TerminalSessionTest, OnlyATerminalThatNamesItsTypeTakesEscapes) {
  EXPECT_TRUE(terminalTakesEscapes("xterm-256color"));
  EXPECT_TRUE(terminalTakesEscapes("linux"));
  EXPECT_FALSE(terminalTakesEscapes("dumb"));
  EXPECT_FALSE(terminalTakesEscapes(""));
  // Null is checked before a string_view is made from the pointer, which would be undefined for
  // null.
  EXPECT_FALSE(terminalTakesEscapes(nullptr));
}

}  // namespace
}  // namespace mevrak
