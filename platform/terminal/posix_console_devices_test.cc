/*
 * Builds the devices over pipes and pseudo-terminals and checks which screen, keys and redirected
 * output result. Where the grid is expected, a second thread plays the terminal and answers the
 * cursor query. The case without escapes runs through several values of TERM and puts the old one
 * back at the end.
 */
#include "platform/terminal/posix_console_devices.h"

#include <gtest/gtest.h>
#include <termios.h>

#include <cstdlib>
#include <string>
#include <thread>

#include "tests/kit/terminal_kit.h"
#include "text/console.h"

namespace mevrak {
namespace {

TEST(PosixConsoleDevicesTest, PipesAreRedirectedInputAndOutput) {
  Pipe input, output;
  PosixConsoleDevices devices(input.readEnd(), output.writeEnd());
  ASSERT_NE(devices.redirectedOutput(), nullptr);
  EXPECT_TRUE(devices.keys().redirected());
  // With redirected output the screen is the hidden one, which refuses graphics.
  EXPECT_FALSE(devices.screen().setMode(ScreenMode::graphics));
  Console console(devices.screen(), devices.keys(), devices.redirectedOutput());
  console.printItem("x", Separator::lineEnd);
  EXPECT_EQ(drain(output.readEnd(), 0), "x\r\n");
}

TEST(PosixConsoleDevicesTest, ATerminalIsTheScreenAndTheKeyboard) {
  PseudoTerminal terminal;
  // The query is sent and its answer read while the constructor runs, so the answer has to come
  // from another thread.
  std::thread answer = terminal.answerCursorQuery("", "\x1b[4;1R");
  PosixConsoleDevices devices(terminal.slave, terminal.slave);
  answer.join();
  EXPECT_EQ(devices.redirectedOutput(), nullptr);
  EXPECT_FALSE(devices.keys().redirected());
  EXPECT_EQ(devices.screen().startCursor(), (CellPosition{4, 1}));
  EXPECT_EQ(devices.keys().descriptor(), terminal.slave);
}

TEST(PosixConsoleDevicesTest, ATerminalWithoutEscapesGetsPlainLinesAndStaysTheKeyboard) {
  const char* saved = std::getenv("TERM");
  // Copied, since changing the environment may invalidate the pointer that getenv returned.
  std::string savedTerm = saved ? saved : "";
  for (const char* term : {"dumb", "", static_cast<const char*>(nullptr)}) {
    SCOPED_TRACE(term ? term : "(unset)");
    if (term) {
      ::setenv("TERM", term, 1);
    } else {
      ::unsetenv("TERM");
    }
    PseudoTerminal terminal;
    {
      PosixConsoleDevices devices(terminal.slave, terminal.slave);
      ASSERT_NE(devices.redirectedOutput(), nullptr);
      EXPECT_FALSE(devices.keys().redirected());
      EXPECT_FALSE(devices.standardErrorOnScreen());
      Console console(devices.screen(), devices.keys(), devices.redirectedOutput());
      console.printItem("x", Separator::lineEnd);
      EXPECT_TRUE(terminal.attributes().c_oflag & OPOST);
    }
    // The console writes CR LF, and the terminal's output processing, still on, turns that LF into
    // CR LF: two CRs in all.
    EXPECT_EQ(drain(terminal.master), "x\r\r\n") << "no query, no escape, the terminal's own CR LF";
  }
  if (saved) {
    ::setenv("TERM", savedTerm.c_str(), 1);
  } else {
    ::unsetenv("TERM");
  }
}

}  // namespace
}  // namespace mevrak
