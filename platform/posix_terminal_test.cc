/*
 * Checks the terminal and redirected console devices against real kernel objects: a
 * pseudo-terminal plays the user's terminal, and pipes play redirected input and output. Key tests
 * write bytes at the far end and read them back as keys; output tests drive a screen or a Console
 * and compare the bytes that arrive. Terminal key tests need a TerminalSession first, because its
 * raw mode lets single bytes through. A session that also has an output descriptor asks for the
 * cursor position and waits, so a helper thread answers meanwhile, except where the missing answer
 * is the case under test.
 */
#include "platform/posix_terminal.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <pty.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <set>
#include <string>
#include <thread>

#include "platform/cp437.h"
#include "text/console.h"
#include "text/console_fakes.h"

namespace mevrak {
namespace {

using namespace std::string_literals;

// True on a hang-up or end of file too, since poll reports those as ready, so a caller must still
// check what read returns.
bool waitReadable(int fd, int milliseconds = 2000) {
  pollfd ready{fd, POLLIN, 0};
  return ::poll(&ready, 1, milliseconds) == 1;
}

/// Everything that can be read from `fd` until it stays quiet for a moment.
std::string drain(int fd, int quietMilliseconds = 100) {
  // The quiet time starts anew after each chunk. With 0 milliseconds this takes just what has
  // already arrived, enough for a pipe the same thread has written to.
  std::string bytes;
  char chunk[512];
  while (waitReadable(fd, quietMilliseconds)) {
    ssize_t count = ::read(fd, chunk, sizeof chunk);
    if (count <= 0) break;
    bytes.append(chunk, static_cast<std::size_t>(count));
  }
  return bytes;
}

void writeText(int fd, const std::string& bytes) {
  ASSERT_EQ(::write(fd, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
}

// Owns both ends. A closed end becomes -1, so a test can close the write end early to make an end
// of file, and the destructor does not close that number again.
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
  /// Answers the first cursor-position query with `reply`, after sending `typedBefore` as if
  /// the user had typed it.
  std::thread answerCursorQuery(std::string typedBefore, std::string reply) {
    // The session's constructor blocks until the answer comes, hence a thread started before it.
    // The thread holds `this`, so it must be joined while the terminal still exists. The query may
    // be split between reads, so `seen` gathers them; bytes read here are gone for a later drain.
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

// ---- Keys ----

struct SplitCase {
  std::string bytes;
  MoreBytes more;
  std::string key;
  std::size_t length;
};

class SplitKeyTest : public ::testing::TestWithParam<SplitCase> {};

TEST_P(SplitKeyTest, OneKeyFromTheFront) {
  SplitKey split = splitKey(GetParam().bytes, GetParam().more);
  EXPECT_EQ(split.length, GetParam().length);
  if (split.length != 0) {
    EXPECT_EQ(split.key, GetParam().key);
  }
}

// After the zero character comes the scan code: H is 72 (up), P is 80 (down), ; is 59 (F1) and
// \x86 is 134 (F12). ESC [ 1 has length 0 while more may follow, but is one key of 3 bytes without
// a scan code once nothing will. In ESC ESC [ A the second ESC starts a new key, so the first
// stands alone; in \xe2z the z cannot continue the character, so 1 byte is taken.
INSTANTIATE_TEST_SUITE_P(Sequences, SplitKeyTest,
                         ::testing::Values(SplitCase{"ab", MoreBytes::mayFollow, "a", 1},
                                           SplitCase{"\x03", MoreBytes::mayFollow, "\x03", 1},
                                           SplitCase{"\x1b[A", MoreBytes::mayFollow, "\0H"s, 3},
                                           SplitCase{"\x1b[Bx", MoreBytes::mayFollow, "\0P"s, 3},
                                           SplitCase{"\x1b[1;5C", MoreBytes::mayFollow, "\0M"s, 6},
                                           SplitCase{"\x1bOP", MoreBytes::mayFollow, "\0;"s, 3},
                                           SplitCase{"\x1b[15~", MoreBytes::mayFollow, "\0?"s, 5},
                                           SplitCase{"\x1b[24~", MoreBytes::mayFollow, "\0\x86"s, 5},
                                           SplitCase{"\x1b[[A", MoreBytes::mayFollow, "\0;"s, 4},
                                           SplitCase{"\x1b[200~", MoreBytes::mayFollow, "\0\0"s, 6},
                                           SplitCase{"\x1b", MoreBytes::mayFollow, "", 0},
                                           SplitCase{"\x1b[1", MoreBytes::mayFollow, "", 0},
                                           SplitCase{"\x1b", MoreBytes::none, "\x1b", 1},
                                           SplitCase{"\x1b[1", MoreBytes::none, "\0\0"s, 3},
                                           SplitCase{"\x1b\x1b[A", MoreBytes::mayFollow, "\x1b", 1},
                                           SplitCase{"\x1bx", MoreBytes::mayFollow, "\0x"s, 2},
                                           SplitCase{"\xc3\xa9z", MoreBytes::mayFollow, "\xc3", 2},
                                           SplitCase{"\xe2\x82", MoreBytes::mayFollow, "", 0},
                                           SplitCase{"\xe2\x82", MoreBytes::none, "\xe2", 2},
                                           SplitCase{"\xe2z", MoreBytes::mayFollow, "\xe2", 1}));

// The session gets -1 for output, so it asks for no cursor position and needs no answering thread.
// Its raw mode must be on before anything is typed: in canonical mode the slave would not become
// readable without a line end.
class TerminalKeyTest : public ::testing::Test {
 protected:
  void SetUp() override { session.emplace(terminal.slave, -1); }
  void TearDown() override { session.reset(); }

  std::string typeAndPoll(const std::string& bytes) {
    writeText(terminal.master, bytes);
    EXPECT_TRUE(waitReadable(terminal.slave));
    return keys.poll().key;
  }

  PseudoTerminal terminal;
  std::optional<TerminalSession> session;
  TerminalKeySource keys{terminal.slave};
};

TEST_F(TerminalKeyTest, ACursorKeySequenceIsOneKey) {
  EXPECT_EQ(typeAndPoll("\x1b[A"), "\0H"s);
  EXPECT_EQ(keys.poll().state, KeyState::none);
  EXPECT_EQ(typeAndPoll("\x1b[15~"), "\0?"s);
  EXPECT_EQ(keys.poll().state, KeyState::none);
}

// With ISIG on, the terminal driver would take byte 3 as the interrupt key, and with ICRNL on it
// would turn CR into LF.
TEST_F(TerminalKeyTest, ControlCIsAnOrdinaryKey) {
  EXPECT_EQ(typeAndPoll("\x03"), "\x03");
  EXPECT_EQ(typeAndPoll("\r"), "\r");
}

// splitKey gives length 0 for ESC while more may follow; once the bounded wait brings nothing, the
// byte is taken as key 27.
TEST_F(TerminalKeyTest, ALoneEscapeIsAKeyAfterAShortWait) {
  EXPECT_EQ(typeAndPoll("\x1b"), "\x1b");
  EXPECT_EQ(keys.poll().state, KeyState::none);
}

TEST_F(TerminalKeyTest, KeysTypedTogetherComeOneByOneAndCanBeDropped) {
  EXPECT_EQ(typeAndPoll("ab\x1bOQc"), "a");
  EXPECT_EQ(keys.poll().key, "b");
  EXPECT_EQ(keys.poll().key, "\0<"s);
  keys.discardWaiting();
  EXPECT_EQ(keys.poll().state, KeyState::none);
}

TEST_F(TerminalKeyTest, WaitEndsOnAKeyOrOnAnotherDescriptor) {
  Pipe other;
  int others[] = {other.readEnd()};
  writeText(other.writeEnd(), "!");
  EXPECT_EQ(keys.wait(others).state, KeyState::none);
  writeText(terminal.master, "k");
  EXPECT_EQ(keys.wait({}).key, "k");
}

TEST_F(TerminalKeyTest, AfterAHangUpEveryPollIsAKey) {
  ::close(terminal.master);
  terminal.master = -1;
  // This poll is what notices the hang-up. From then on the descriptor is -1, so a caller has
  // nothing to wait on, and wait returns at once.
  EXPECT_EQ(keys.poll().state, KeyState::key);
  EXPECT_EQ(keys.descriptor(), -1);
  EXPECT_EQ(keys.wait({}).state, KeyState::key);
}

TEST(RedirectedKeyTest, APipeGivesEachByteAndNothingWithoutWaiting) {
  Pipe input;
  RedirectedKeySource keys(input.readEnd());
  // Empty with the write end still open means no key yet; the input end comes once closeWrite has
  // closed the last writer.
  EXPECT_EQ(keys.poll().state, KeyState::none);
  writeText(input.writeEnd(), "\x1b[");
  EXPECT_EQ(keys.poll().key, "\x1b");
  EXPECT_EQ(keys.poll().key, "[");
  EXPECT_EQ(keys.poll().state, KeyState::none);
  input.closeWrite();
  EXPECT_EQ(keys.poll().state, KeyState::inputEnd);
  EXPECT_EQ(keys.wait({}).state, KeyState::inputEnd);
  EXPECT_EQ(keys.descriptor(), -1);
}

TEST(RedirectedKeyTest, AnEmptyFileEndsAtTheFirstPoll) {
  int empty = ::open("/dev/null", O_RDONLY);
  RedirectedKeySource keys(empty);
  EXPECT_EQ(keys.poll().state, KeyState::inputEnd);
  ::close(empty);
}

TEST(RedirectedKeyTest, WaitEndsOnAByteOrOnAnotherDescriptor) {
  Pipe input, other;
  RedirectedKeySource keys(input.readEnd());
  int others[] = {other.readEnd()};
  writeText(other.writeEnd(), "!");
  EXPECT_EQ(keys.wait(others).state, KeyState::none);
  writeText(input.writeEnd(), "z");
  EXPECT_EQ(keys.wait(others).key, "z");
}

// ---- Session ----

TEST(TerminalSessionTest, InputIsRawForTheRunAndRestoredAfter) {
  PseudoTerminal terminal;
  termios before = terminal.attributes();
  ASSERT_TRUE(before.c_lflag & ICANON);
  {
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

TEST(TerminalSessionTest, TheSignalSafeRestoreGivesBackTheSettingsOnce) {
  PseudoTerminal terminal;
  tcflag_t before = terminal.attributes().c_lflag;
  TerminalSession session(terminal.slave, -1);
  restoreTerminalFromSignal();
  EXPECT_EQ(terminal.attributes().c_lflag, before);
  termios changed = terminal.attributes();
  // Clearing echo leaves a mark: a second restore would bring the old flags, echo among them,
  // back.
  changed.c_lflag &= ~static_cast<tcflag_t>(ECHO);
  ::tcsetattr(terminal.slave, TCSANOW, &changed);
  session.restore();  // already given back: leaves the terminal alone
  EXPECT_FALSE(terminal.attributes().c_lflag & ECHO);
}

TEST(TerminalSessionTest, AFatalSignalRestoresTheTerminalBeforeItsDefaultAction) {
  PseudoTerminal terminal;
  tcflag_t before = terminal.attributes().c_lflag;
  // The abort kills its process, so it happens in a child, which shares the pseudo-terminal with
  // the parent. No destructor runs there, whether the child dies by the signal or reaches _exit,
  // so restored settings are the handler's work.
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
  // The move to row 40 is 7 bytes long. The line feeds after it scroll by 30 - 25 = 5 rows, which
  // brings the cursor's line to row 25. Counting just LF gives the same result if the terminal
  // driver adds a CR before each.
  std::string feeds = sent.substr(bottom + 7);
  EXPECT_EQ(std::count(feeds.begin(), feeds.end(), '\n'), 5);
}

TEST(TerminalSessionTest, WithoutAnAnswerTheTerminalIsClearedAndALateAnswerIsNoKey) {
  PseudoTerminal terminal;
  TerminalSession session(terminal.slave, terminal.slave);
  EXPECT_EQ(session.startCursor(), (CellPosition{1, 1}));
  EXPECT_TRUE(session.cursorReportLate());
  EXPECT_NE(drain(terminal.master).find("\x1b[H\x1b[J"), std::string::npos);
  TerminalKeySource keys(terminal.slave, session.takeTypeAhead(), true);
  // The late report and a typed x arrive together; the source, told to expect the report, drops
  // its 6 bytes and gives x on the same poll.
  writeText(terminal.master, "\x1b[3;9Rx");
  ASSERT_TRUE(waitReadable(terminal.slave));
  EXPECT_EQ(keys.poll().key, "x");
}

// ---- Output ----

class TerminalScreenTest : public ::testing::Test {
 protected:
  std::string sent() { return drain(output.readEnd(), 0); }

  Pipe output;
};

TEST_F(TerminalScreenTest, SetUpPutsTheCursorAtTheStart) {
  TerminalScreen screen(output.writeEnd(), TextEncoding::utf8, {3, 5});
  // The positioning must come last, since setting the scroll region moves the cursor home.
  EXPECT_EQ(sent(), "\x1b[?7l\x1b[1;24r\x1b[3;5H");
  EXPECT_FALSE(screen.setMode(ScreenMode::graphics));
  EXPECT_TRUE(screen.setMode(ScreenMode::text));
  EXPECT_EQ(sent(), "\x1b[H\x1b[J");
}

TEST_F(TerminalScreenTest, ConsoleOutputBecomesTheseBytes) {
  TerminalScreen screen(output.writeEnd(), TextEncoding::utf8, {1, 1});
  FakeKeyboard keys;
  Console console(screen, keys);
  sent();
  console.printItem("ab", Separator::lineEnd);
  EXPECT_EQ(sent(), "ab\r\n");
  console.printItem(std::string(80, 'x'), Separator::lineEnd);
  EXPECT_EQ(sent(), std::string(80, 'x') + "\r\n");
  // CR goes to column 1 and 39 cells forward make column 40; with no row given, the row is kept.
  console.setCursor(std::nullopt, 40);
  EXPECT_EQ(sent(), "\r\x1b[39C");
  console.setCursor(10, 2);
  // The bell takes no cell. The glyphs for \x01 and \xc9 may not be one cell wide on the terminal,
  // so the column is set anew after each: CR and 2 forward for column 3, then CR and 3 forward for
  // column 4.
  console.printItem("\a\x01\xc9z", Separator::none);
  EXPECT_EQ(sent(), "\x1b[10;2H\a☺\r\x1b[2C╔\r\x1b[3Cz");
  console.setCursor(24, 1);
  console.printItem("", Separator::lineEnd);
  EXPECT_EQ(sent(), "\x1b[24;1H\r\n");
  // Row 25 lies outside the scroll region, where a line feed would not scroll the text, so the
  // cursor goes to row 24 first.
  console.setCursor(25, 1);
  console.printItem("", Separator::lineEnd);
  EXPECT_EQ(sent(), "\x1b[25;1H\x1b[24;1H\r\n");
  console.printItem("\x0c", Separator::none);
  std::string clear = sent();
  EXPECT_EQ(clear.substr(0, 10), "\x1b[1;1H\x1b[2K");
  EXPECT_NE(clear.find("\x1b[24;1H\x1b[2K"), std::string::npos);
  EXPECT_EQ(clear.find("\x1b[25;1H"), std::string::npos);
}

TEST_F(TerminalScreenTest, WithoutUtf8HighBytesGoOutAsTheyAre) {
  TerminalScreen screen(output.writeEnd(), TextEncoding::singleByte, {1, 1});
  sent();
  // One byte fills one cell here, so the column stays known: after three cells the cursor is
  // already at column 4 and showCursor adds no move. Code 1 goes out as ? and code 0 as a space.
  screen.writeCell(1, 1, 0xc9);
  screen.writeCell(1, 2, 0x01);
  screen.writeCell(1, 3, 0x00);
  screen.showCursor(1, 4);
  EXPECT_EQ(sent(), "\xc9? ");
}

TEST(RedirectedByteOutputTest, WritesExactlyTheBytes) {
  Pipe output;
  RedirectedByteOutput redirected(output.writeEnd());
  FakeScreen screen;
  FakeKeyboard keys;
  Console console(screen, keys, &redirected);
  // When redirected, the tab is not expanded to spaces and the form feed brings no escape
  // sequence; the line end still becomes CR LF.
  console.printItem("a\tb\x0c", Separator::lineEnd);
  EXPECT_EQ(drain(output.readEnd(), 0), "a\tb\x0c\r\n");
}

TEST(PosixConsoleDevicesTest, PipesAreRedirectedInputAndOutput) {
  Pipe input, output;
  PosixConsoleDevices devices(input.readEnd(), output.writeEnd());
  ASSERT_NE(devices.redirectedOutput(), nullptr);
  EXPECT_TRUE(devices.keys().redirected());
  EXPECT_FALSE(devices.screen().setMode(ScreenMode::graphics));
  Console console(devices.screen(), devices.keys(), devices.redirectedOutput());
  console.printItem("x", Separator::lineEnd);
  EXPECT_EQ(drain(output.readEnd(), 0), "x\r\n");
}

TEST(PosixConsoleDevicesTest, ATerminalIsTheScreenAndTheKeyboard) {
  PseudoTerminal terminal;
  std::thread answer = terminal.answerCursorQuery("", "\x1b[4;1R");
  PosixConsoleDevices devices(terminal.slave, terminal.slave);
  answer.join();
  EXPECT_EQ(devices.redirectedOutput(), nullptr);
  EXPECT_FALSE(devices.keys().redirected());
  EXPECT_EQ(devices.screen().startCursor(), (CellPosition{4, 1}));
  EXPECT_EQ(devices.keys().descriptor(), terminal.slave);
}

TEST(EncodingTest, TheFirstLocaleVariableSetDecides) {
  EXPECT_EQ(encodingFromLocale(nullptr, nullptr, "en_US.UTF-8"), TextEncoding::utf8);
  // An empty LC_ALL counts as unset, so LC_CTYPE decides before LANG; the spelling utf8 is
  // accepted as well as UTF-8.
  EXPECT_EQ(encodingFromLocale("", "C.utf8", "de_DE.ISO-8859-1"), TextEncoding::utf8);
  EXPECT_EQ(encodingFromLocale("C", nullptr, "en_US.UTF-8"), TextEncoding::singleByte);
  EXPECT_EQ(encodingFromLocale(nullptr, nullptr, nullptr), TextEncoding::singleByte);
}

TEST(Cp437Test, GlyphsOfTheCharacterSet) {
  EXPECT_EQ(cp437Glyph(0), " ");
  EXPECT_EQ(cp437Glyph(1), "☺");
  EXPECT_EQ(cp437Glyph(13), "♪");
  EXPECT_EQ(cp437Glyph(31), "▼");
  EXPECT_EQ(cp437Glyph('A'), "A");
  EXPECT_EQ(cp437Glyph(127), "⌂");
  EXPECT_EQ(cp437Glyph(128), "Ç");
  EXPECT_EQ(cp437Glyph(176), "░");
  EXPECT_EQ(cp437Glyph(201), "╔");
  EXPECT_EQ(cp437Glyph(219), "█");
  EXPECT_EQ(cp437Glyph(224), "α");
  EXPECT_EQ(cp437Glyph(254), "■");
  EXPECT_EQ(cp437Glyph(255), "\u00a0");
  std::set<std::string_view> distinct;
  // Code 0 is left out because it shares the space with code 32; the no-break space of 255 counts
  // as distinct. The counter is an int because an unsigned char would wrap from 255 to 0 and never
  // end the loop.
  for (int code = 1; code < 256; ++code) distinct.insert(cp437Glyph(static_cast<unsigned char>(code)));
  EXPECT_EQ(distinct.size(), 255u);
}

}  // namespace
}  // namespace mevrak
