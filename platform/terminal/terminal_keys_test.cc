/*
 * Tests the key code at two levels. A table feeds splitKey byte strings directly, while the
 * fixtures write to a pseudo-terminal or pipe and read keys back through poll() and wait(). The
 * terminal tests hold a session on the same descriptor the keys are read from. Between them they
 * cover whole and cut-off sequences, waking by another descriptor, and the end of input.
 */
#include "platform/terminal/terminal_keys.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <optional>
#include <string>

#include "platform/terminal/terminal_session.h"
#include "tests/kit/terminal_kit.h"

namespace mevrak {
namespace {

using namespace std::string_literals;

// A length of 0 stands for an unfinished sequence, for which the key is not compared.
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

// Scan codes appear as characters: H is 72, P 80, M 77, the semicolon 59, the question mark 63 and
// \x86 is 134. The s suffix keeps the leading zero, where a plain literal would end. The same
// bytes listed with mayFollow and with none show the difference between holding a sequence back
// and taking it as it stands.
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

class TerminalKeyTest : public ::testing::Test {
 protected:
  void SetUp() override { session.emplace(terminal.slave, -1); }
  void TearDown() override { session.reset(); }

  std::string typeAndPoll(const std::string& bytes) {
    writeText(terminal.master, bytes);
    // poll() does not wait for a first byte, so the bytes must have reached the slave side before
    // it is called.
    EXPECT_TRUE(waitReadable(terminal.slave));
    return keys.poll().key;
  }

  PseudoTerminal terminal;
  std::optional<TerminalSession> session;
  TerminalKeySource keys{terminal.slave};
};

TEST_F(TerminalKeyTest, ACursorKeySequenceIsOneKey) {
  EXPECT_EQ(typeAndPoll("\x1b[A"), "\0H"s);
  // Shows that the whole sequence was consumed and no stray "[" or "A" remains.
  EXPECT_EQ(keys.poll().state, KeyState::none);
  EXPECT_EQ(typeAndPoll("\x1b[15~"), "\0?"s);
  EXPECT_EQ(keys.poll().state, KeyState::none);
}

TEST_F(TerminalKeyTest, ControlCIsAnOrdinaryKey) {
  EXPECT_EQ(typeAndPoll("\x03"), "\x03");
  EXPECT_EQ(typeAndPoll("\r"), "\r");
}

TEST_F(TerminalKeyTest, ALoneEscapeIsAKeyAfterAShortWait) {
  // This poll() holds the ESC back for the short completion time, and gives it as a key once
  // nothing follows.
  EXPECT_EQ(typeAndPoll("\x1b"), "\x1b");
  EXPECT_EQ(keys.poll().state, KeyState::none);
}

TEST_F(TerminalKeyTest, KeysTypedTogetherComeOneByOneAndCanBeDropped) {
  EXPECT_EQ(typeAndPoll("ab\x1bOQc"), "a");
  EXPECT_EQ(keys.poll().key, "b");
  // ESC O Q is F2, scan code 60, which is the character "<".
  EXPECT_EQ(keys.poll().key, "\0<"s);
  // The "c" was read along with the other keys, so it is the buffer that has to be emptied here.
  keys.discardWaiting();
  EXPECT_EQ(keys.poll().state, KeyState::none);
}

TEST_F(TerminalKeyTest, WaitEndsOnAKeyOrOnAnotherDescriptor) {
  Pipe other;
  int others[] = {other.readEnd()};
  writeText(other.writeEnd(), "!");
  // The byte in the other pipe ends the wait, with no key to report.
  EXPECT_EQ(keys.wait(others).state, KeyState::none);
  writeText(terminal.master, "k");
  EXPECT_EQ(keys.wait({}).key, "k");
}

TEST_F(TerminalKeyTest, AfterAHangUpEveryPollIsAKey) {
  ::close(terminal.master);
  terminal.master = -1;
  // The first poll() finds the hang-up when its read fails; the next two checks rely on that
  // having been noticed.
  EXPECT_EQ(keys.poll().state, KeyState::key);
  EXPECT_EQ(keys.descriptor(), -1);
  // Would block for good if wait() still polled without a timeout after a hang-up.
  EXPECT_EQ(keys.wait({}).state, KeyState::key);
}

TEST(RedirectedKeyTest, APipeGivesEachByteAndNothingWithoutWaiting) {
  Pipe input;
  RedirectedKeySource keys(input.readEnd());
  EXPECT_EQ(keys.poll().state, KeyState::none);
  writeText(input.writeEnd(), "\x1b[");
  // No sequence is put together for redirected input: ESC and "[" are two keys.
  EXPECT_EQ(keys.poll().key, "\x1b");
  EXPECT_EQ(keys.poll().key, "[");
  EXPECT_EQ(keys.poll().state, KeyState::none);
  input.closeWrite();
  // An open pipe with nothing in it gave no key; once the writer has closed, the read returns 0
  // bytes and the end is remembered.
  EXPECT_EQ(keys.poll().state, KeyState::inputEnd);
  EXPECT_EQ(keys.wait({}).state, KeyState::inputEnd);
  EXPECT_EQ(keys.descriptor(), -1);
}

TEST(RedirectedKeyTest, AnEmptyFileEndsAtTheFirstPoll) {
  int empty = ::open("/dev/null", O_RDONLY);
  RedirectedKeySource keys(empty);
  // The null device is ready at once and reads as end of file, so no key comes first.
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
  // The "!" is still unread and keeps the other pipe ready, yet the key comes through because
  // wait() checks its own input first.
  EXPECT_EQ(keys.wait(others).key, "z");
}

}  // namespace
}  // namespace mevrak
