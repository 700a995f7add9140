/*
 * Runs a terminal, or plain redirected streams, as a screen of 25 rows and a source of keys. The
 * session comes first: it puts the input in raw mode, finds the cursor and hands its position to
 * the screen and any bytes read meanwhile to the key source. Output gathers in a pending string
 * until a flush; input gathers in a buffer from which whole keys are split. The saved settings are
 * file-wide, so that both an ordinary end and a fatal signal can give them back, whichever comes
 * first.
 */
#include "platform/posix_terminal.h"

#include <poll.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <vector>

#include "platform/cp437.h"

namespace mevrak {

namespace {

constexpr int gridRows = 25;
constexpr int gridColumns = 80;
// The scroll region starts as rows 1 to 24, so row 25 stays put while the text above it scrolls.
constexpr int textAreaBottom = gridRows - 1;
/// How long the rest of a key sequence may take to arrive after its first bytes.
constexpr int sequenceCompletionMilliseconds = 50;
/// How long the terminal may take to answer the cursor-position query at start.
constexpr int cursorReportMilliseconds = 250;
constexpr char escape = '\x1b';

// ---- System calls, each wrapped once; EINTR is retried. ----

template <class Call>
auto retryInterrupted(Call call) {
  for (;;) {
    auto result = call();
    if (result != -1 || errno != EINTR) return result;
  }
}

// Counts from an arbitrary start and ignores changes of the wall clock, so only differences
// between two readings mean anything.
long long monotonicMilliseconds() {
  timespec now{};
  ::clock_gettime(CLOCK_MONOTONIC, &now);
  return static_cast<long long>(now.tv_sec) * 1000 + now.tv_nsec / 1000000;
}

/// poll(); a bounded wait keeps its deadline across interruptions. -1 is an endless wait.
int pollDescriptors(pollfd* descriptors, nfds_t count, int timeoutMilliseconds) {
  long long deadline = monotonicMilliseconds() + timeoutMilliseconds;
  for (;;) {
    int result = ::poll(descriptors, count, timeoutMilliseconds);
    if (result != -1 || errno != EINTR) return result;
    // An endless or zero wait is repeated unchanged. A wait of 50 ms interrupted after 20 goes on
    // with 30, and one already past its deadline becomes a plain check.
    if (timeoutMilliseconds > 0) {
      long long left = deadline - monotonicMilliseconds();
      timeoutMilliseconds = left > 0 ? static_cast<int>(left) : 0;
    }
  }
}

ssize_t readBytes(int fd, void* buffer, std::size_t size) {
  return retryInterrupted([&] { return ::read(fd, buffer, size); });
}

/// Writes everything or gives up on a failure. Async-signal-safe.
void writeAll(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    ssize_t written = retryInterrupted([&] { return ::write(fd, bytes.data(), bytes.size()); });
    // A non-blocking descriptor that is full is waited for, not treated as a failure, so no part
    // of an escape sequence is lost.
    if (written < 0 && errno == EAGAIN) {
      pollfd ready{fd, POLLOUT, 0};
      if (pollDescriptors(&ready, 1, -1) < 0) return;
      continue;
    }
    // Zero ends the loop as well, because retrying a write that makes no progress could spin
    // forever.
    if (written <= 0) return;
    bytes.remove_prefix(static_cast<std::size_t>(written));
  }
}

int getAttributes(int fd, termios& attributes) {
  return retryInterrupted([&] { return ::tcgetattr(fd, &attributes); });
}

/// Async-signal-safe.
int setAttributes(int fd, const termios& attributes) {
  return retryInterrupted([&] { return ::tcsetattr(fd, TCSANOW, &attributes); });
}

int flushInput(int fd) {
  return retryInterrupted([&] { return ::tcflush(fd, TCIFLUSH); });
}

int terminalRows(int fd) {
  winsize size{};
  // Zero means the height is unknown; the caller then falls back on the cursor's own row.
  if (retryInterrupted([&] { return ::ioctl(fd, TIOCGWINSZ, &size); }) < 0) return 0;
  return size.ws_row;
}

bool isTerminal(int fd) { return ::isatty(fd) == 1; }

bool sameTerminal(int first, int second) {
  struct stat a {
  }, b{};
  if (::fstat(first, &a) < 0 || ::fstat(second, &b) < 0) return false;
  // Compares the device each node stands for, not the node's own inode, so two nodes with one
  // device number count as the same terminal.
  return a.st_rdev == b.st_rdev;
}

// ---- Escape sequences. ----

std::string controlSequence(int first, char final) { return "\x1b[" + std::to_string(first) + final; }

std::string controlSequence(int first, int second, char final) {
  return "\x1b[" + std::to_string(first) + ";" + std::to_string(second) + final;
}

std::string cursorTo(int row, int column) { return controlSequence(row, column, 'H'); }

/// Cursor saved, scroll region back to the whole terminal (which homes the cursor), cursor
/// back where it was, autowrap on.
constexpr std::string_view outputRestore =
    "\x1b"
    "7"
    "\x1b[r"
    "\x1b"
    "8"
    "\x1b[?7h";
// Without autowrap a character in the last column leaves the cursor on its row, so filling the
// bottom row cannot scroll the screen.
constexpr std::string_view autowrapOff = "\x1b[?7l";
constexpr std::string_view cursorQuery = "\x1b[6n";

// ---- The settings that every end gives back. ----

struct SavedTerminal {
  // A descriptor of -1, here or for the output, means there is nothing to give back on that side.
  int inputFd = -1;
  termios input{};
  int outputFd = -1;
};
SavedTerminal savedTerminal;
// True while the terminal still has to be given back. Whoever swaps it to false does the
// restoring, so it happens once per session.
std::atomic<bool> restorePending{false};
// The signal handler touches this flag, and an atomic built on a lock could deadlock there.
static_assert(std::atomic<bool>::is_always_lock_free);

// The raised signal stays blocked while the handler runs, so it is delivered as the handler
// returns, when the terminal is already restored.
void onFatalSignal(int signal) {
  restoreTerminalFromSignal();
  // The handler was reset on entry: the signal now takes its default action.
  ::raise(signal);
}

// ---- Keys. ----

bool isContinuationByte(unsigned char byte) { return (byte & 0xC0) == 0x80; }

/// Continuation bytes a UTF-8 lead byte announces; 0 for anything else.
int continuationCount(unsigned char lead) {
  // C0 and C1 could only begin overlong forms, and bytes above F4 would lie beyond the Unicode
  // range, so neither announces anything.
  if (lead >= 0xC2 && lead <= 0xDF) return 1;
  if (lead >= 0xE0 && lead <= 0xEF) return 2;
  if (lead >= 0xF0 && lead <= 0xF4) return 3;
  return 0;
}

// An extended key is a zero byte followed by a code. Code 0 marks a sequence that was recognised
// as one but has no key here.
std::string extendedKey(unsigned char code) { return std::string(1, '\0') + static_cast<char>(code); }

/// PC scan codes of the cursor keys and F1..F4 by the final byte of their sequence.
unsigned char scanCodeOfFinal(char final) {
  switch (final) {
    case 'A':
      return 72;  // up
    case 'B':
      return 80;  // down
    case 'C':
      return 77;  // right
    case 'D':
      return 75;  // left
    case 'H':
      return 71;  // home
    case 'F':
      return 79;  // end
    case 'P':
      return 59;  // F1
    case 'Q':
      return 60;
    case 'R':
      return 61;
    case 'S':
      return 62;  // F4
    default:
      return 0;
  }
}

/// PC scan codes of the keys sent as ESC [ n ~.
unsigned char scanCodeOfNumber(int number) {
  switch (number) {
    case 1:
    case 7:
      return 71;  // home
    case 2:
      return 82;  // insert
    case 3:
      return 83;  // delete
    case 4:
    case 8:
      return 79;  // end
    case 5:
      return 73;  // page up
    case 6:
      return 81;  // page down
    case 11:
    case 12:
    case 13:
    case 14:
    case 15:
      // Numbers 11 to 15 run without a gap: 11 gives 59 for F1 and 15 gives 63 for F5.
      return static_cast<unsigned char>(59 + number - 11);
    case 17:
    case 18:
    case 19:
    case 20:
    case 21:
      // The numbering skips 16 but the scan codes do not, hence the new base: 17 gives 64 for F6
      // and 21 gives 68 for F10.
      return static_cast<unsigned char>(64 + number - 17);
    case 23:
      return 133;  // F11
    case 24:
      return 134;  // F12
    default:
      return 0;
  }
}

bool isParameterOrIntermediate(unsigned char byte) { return byte >= 0x20 && byte <= 0x3F; }
bool isFinalByte(unsigned char byte) { return byte >= 0x40 && byte <= 0x7E; }

/// ESC [ params final. `bytes` starts with ESC [.
SplitKey splitControlSequence(std::string_view bytes, MoreBytes more) {
  // The Linux console's F1..F5: ESC [ [ A..E.
  if (bytes.size() >= 3 && bytes[2] == '[') {
    // An empty result has length 0, which tells the caller to keep the bytes and wait for more.
    // When no more will come, the fragment is used up as an unknown key.
    if (bytes.size() < 4) return more == MoreBytes::mayFollow ? SplitKey{} : SplitKey{extendedKey(0), 3};
    char final = bytes[3];
    unsigned char code = final >= 'A' && final <= 'E' ? static_cast<unsigned char>(59 + final - 'A') : 0;
    return {extendedKey(code), 4};
  }
  std::size_t end = 2;
  while (end < bytes.size() && isParameterOrIntermediate(static_cast<unsigned char>(bytes[end]))) ++end;
  if (end == bytes.size()) {
    if (more == MoreBytes::mayFollow) return {};
    return {extendedKey(0), end};
  }
  char final = bytes[end];
  // The offending byte is left out of the length, so it begins the next key instead of vanishing
  // with the broken sequence.
  if (!isFinalByte(static_cast<unsigned char>(final))) return {extendedKey(0), end};
  unsigned char code = 0;
  if (final == '~') {
    // atoi stops at the first semicolon, so a modifier is ignored: the parameters "3;5" give 3,
    // which is delete, code 83.
    code = scanCodeOfNumber(std::atoi(std::string(bytes.substr(2, end - 2)).c_str()));
  } else {
    code = scanCodeOfFinal(final);
  }
  return {extendedKey(code), end + 1};
}

/// ESC [ row ; column R at the front of `bytes`, as the terminal answers the cursor query.
std::optional<CellPosition> cursorReportAt(std::string_view bytes, std::size_t* length) {
  // The shortest report, ESC [ 1 ; 1 R, has six bytes.
  if (bytes.size() < 6 || bytes[0] != escape || bytes[1] != '[') return std::nullopt;
  std::size_t index = 2;
  auto number = [&](int& value) {
    std::size_t first = index;
    value = 0;
    // Five digits at most keep the value within an int. A sixth digit then stands where the
    // separator should be, and the report is rejected.
    while (index < bytes.size() && bytes[index] >= '0' && bytes[index] <= '9' && index - first < 5) {
      value = value * 10 + (bytes[index] - '0');
      ++index;
    }
    return index > first;
  };
  CellPosition position;
  if (!number(position.row) || index >= bytes.size() || bytes[index] != ';') return std::nullopt;
  ++index;
  if (!number(position.column) || index >= bytes.size() || bytes[index] != 'R') return std::nullopt;
  if (length) *length = index + 1;
  return position;
}

}  // namespace

// ---- Locale. ----

TextEncoding encodingFromLocale(const char* lcAll, const char* lcCtype, const char* lang) {
  // The first variable that is set and not empty decides alone: with LC_ALL as "C", a LANG of
  // "en_US.UTF-8" is not looked at and the result is single-byte.
  for (const char* value : {lcAll, lcCtype, lang}) {
    if (!value || !*value) continue;
    std::string lower;
    for (const char* c = value; *c; ++c) {
      // Dropping dashes and lowering ASCII letters makes "UTF-8", "utf-8" and "UTF8" all match the
      // one search for "utf8".
      if (*c != '-') lower += static_cast<char>(*c >= 'A' && *c <= 'Z' ? *c - 'A' + 'a' : *c);
    }
    return lower.find("utf8") != std::string::npos ? TextEncoding::utf8 : TextEncoding::singleByte;
  }
  return TextEncoding::singleByte;
}

TextEncoding environmentEncoding() {
  return encodingFromLocale(std::getenv("LC_ALL"), std::getenv("LC_CTYPE"), std::getenv("LANG"));
}

// ---- TerminalScreen. ----

TerminalScreen::TerminalScreen(int fd, TextEncoding encoding, CellPosition start)
    : fd_(fd), encoding_(encoding), start_(start), scrollBottom_(textAreaBottom) {
  pending_ += autowrapOff;
  // Setting a scroll region homes the cursor, so the move to the start position has to follow it.
  pending_ += controlSequence(1, scrollBottom_, 'r');
  moveTo(start.row, start.column);
  flush();
}

TerminalScreen::~TerminalScreen() { flush(); }

bool TerminalScreen::setMode(ScreenMode mode) {
  if (mode != ScreenMode::text) return false;
  // Homes first and then clears to the end, which also blanks rows below the 25 on a taller
  // terminal.
  pending_ += "\x1b[H\x1b[J";
  cursorRow_ = 1;
  cursorColumn_ = 1;
  flush();
  return true;
}

void TerminalScreen::writeCell(int row, int column, unsigned char code) {
  moveTo(row, column);
  appendGlyph(code);
}

// Adds one picture and keeps the tracked column true to the terminal. In UTF-8 the codes below 32
// and from 127 up go through the glyph table; in a single-byte encoding codes from 128 up go out
// as they are.
void TerminalScreen::appendGlyph(unsigned char code) {
  bool oneColumnSure = true;
  if (code == 0) {
    pending_ += ' ';
  } else if (code >= 32 && code < 127) {
    pending_ += static_cast<char>(code);
  } else if (encoding_ == TextEncoding::utf8) {
    // A terminal may draw some of these pictures two columns wide.
    pending_ += cp437Glyph(code);
    oneColumnSure = false;
  } else if (code >= 128) {
    pending_ += static_cast<char>(code);
  } else {
    // A control code sent raw would act on the terminal.
    pending_ += '?';
  }
  // Column 0 means the position within the row is unknown, so the next move cannot be skipped. A
  // letter in column 5 leaves 6; one in column 80 leaves 0, as does a glyph of doubtful width.
  cursorColumn_ = oneColumnSure && cursorColumn_ != 0 && cursorColumn_ < gridColumns ? cursorColumn_ + 1 : 0;
}

// Picks a short way to the target when the tracked position permits one, and an absolute move
// otherwise. Nothing is added when the cursor is already there.
void TerminalScreen::moveTo(int row, int column) {
  if (cursorRow_ == row && cursorColumn_ == column) return;
  if (cursorRow_ == row) {
    // Starting from the left edge works even when the column is unknown: column 10 becomes a
    // carriage return and 9 steps right. Column 1 needs no step, and a count of 0 would be taken
    // as 1.
    pending_ += '\r';
    if (column > 1) pending_ += controlSequence(column - 1, 'C');
  } else if (cursorRow_ != 0 && row == cursorRow_ + 1 && column == 1 && cursorRow_ < scrollBottom_) {
    // Used only above the bottom of the scroll region, since a line feed on that bottom row would
    // scroll the text instead of just moving down.
    pending_ += "\r\n";
  } else {
    pending_ += cursorTo(row, column);
  }
  cursorRow_ = row;
  cursorColumn_ = column;
}

void TerminalScreen::scrollUp(int lastRow) {
  if (lastRow != scrollBottom_) {
    pending_ += controlSequence(1, lastRow, 'r');
    scrollBottom_ = lastRow;
    // The new region has homed the cursor, so the tracked row is dropped to force the absolute
    // move below.
    cursorRow_ = 0;
  }
  if (cursorRow_ != lastRow) pending_ += cursorTo(lastRow, 1);
  // A line feed on the bottom row of the scroll region scrolls the region and nothing else.
  pending_ += "\r\n";
  cursorRow_ = lastRow;
  cursorColumn_ = 1;
}

// Each row is addressed absolutely, so the starting position does not matter. The range must hold
// at least one row, because the tracked position is taken to be that of the last move.
void TerminalScreen::clearRows(int firstRow, int lastRow) {
  for (int row = firstRow; row <= lastRow; ++row) pending_ += cursorTo(row, 1) + "\x1b[2K";
  cursorRow_ = lastRow;
  cursorColumn_ = 1;
}

// Like other output it waits for the next flush, and it leaves the cursor position alone.
void TerminalScreen::bell() { pending_ += '\a'; }

// Ends a batch of drawing: the cursor is placed last and everything gathered so far goes out
// together.
void TerminalScreen::showCursor(int row, int column) {
  moveTo(row, column);
  flush();
}

void TerminalScreen::flush() {
  writeAll(fd_, pending_);
  pending_.clear();
}

void RedirectedByteOutput::write(std::string_view bytes) { writeAll(fd_, bytes); }

// ---- Keys. ----

SplitKey splitKey(std::string_view bytes, MoreBytes more) {
  if (bytes.empty()) return {};
  auto lead = static_cast<unsigned char>(bytes[0]);
  bool mayFollow = more == MoreBytes::mayFollow;
  if (lead == static_cast<unsigned char>(escape)) {
    // A lone ESC may be the Escape key or the start of a sequence; only the lack of further bytes
    // settles it.
    if (bytes.size() == 1) return mayFollow ? SplitKey{} : SplitKey{std::string(1, escape), 1};
    char second = bytes[1];
    if (second == '[') return splitControlSequence(bytes, more);
    if (second == 'O') {
      if (bytes.size() < 3) return mayFollow ? SplitKey{} : SplitKey{extendedKey(0), 2};
      return {extendedKey(scanCodeOfFinal(bytes[2])), 3};
    }
    // Only the first ESC is taken, so the second can still open a sequence of its own, such as
    // that of an arrow key.
    if (second == escape) return {std::string(1, escape), 1};
    // A key with Alt (or Meta) held: ESC and the key.
    return {extendedKey(static_cast<unsigned char>(second)), 2};
  }
  int continuations = continuationCount(lead);
  std::size_t length = 1;
  // Continuation bytes are used up with their lead byte so that they do not turn up as keys of
  // their own: C3 A9 has length 2.
  while (continuations > 0 && length < bytes.size() &&
         isContinuationByte(static_cast<unsigned char>(bytes[length]))) {
    ++length;
    --continuations;
  }
  // Only a character cut off by the end of the buffer is waited for. One broken by some other byte
  // is taken at once, and that byte starts the next key.
  if (continuations > 0 && length == bytes.size() && mayFollow) return {};
  return {std::string(1, bytes[0]), length};
}

TerminalKeySource::TerminalKeySource(int fd, std::string typeAhead, bool cursorReportLate)
    : fd_(fd), buffer_(std::move(typeAhead)), cursorReportLate_(cursorReportLate) {}

std::optional<std::string> TerminalKeySource::takeBufferedKey(Completion completion) {
  while (!buffer_.empty()) {
    SplitKey split =
        splitKey(buffer_, completion == Completion::waitForRest ? MoreBytes::mayFollow : MoreBytes::none);
    // Happens only while waiting for the rest; with takeWhatIsThere a non-empty buffer gives up at
    // least one byte.
    if (split.length == 0) return std::nullopt;
    std::size_t reportLength = 0;
    bool isLateReport =
        cursorReportLate_ && cursorReportAt(buffer_, &reportLength) && reportLength == split.length;
    buffer_.erase(0, split.length);
    if (isLateReport) {
      // Only one late report is swallowed. Afterwards a sequence of the same form, such as ESC [ 1
      // ; 2 R for a modified F3, counts as a key again.
      cursorReportLate_ = false;
      continue;
    }
    return std::move(split.key);
  }
  return std::nullopt;
}

// False means the input has ended or failed, which is remembered in hungUp_. A read that finds
// nothing yet still counts as success.
bool TerminalKeySource::readInto() {
  char bytes[256];
  ssize_t count = readBytes(fd_, bytes, sizeof bytes);
  if (count > 0) {
    buffer_.append(bytes, static_cast<std::size_t>(count));
    return true;
  }
  if (count < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return true;
  hungUp_ = true;
  return false;
}

KeyPoll TerminalKeySource::takeWhatIsThere() {
  if (auto key = takeBufferedKey(Completion::takeWhatIsThere)) return {KeyState::key, std::move(*key)};
  return {};
}

// After a hang-up this key is given on every call once the buffer is empty, so a caller waiting
// for a key gets an answer instead of blocking.
KeyPoll TerminalKeySource::hangUpKey() const { return {KeyState::key, std::string(2, '\0')}; }

KeyPoll TerminalKeySource::poll() {
  for (;;) {
    if (auto key = takeBufferedKey(Completion::waitForRest)) return {KeyState::key, std::move(*key)};
    // Bytes received before the hang-up are still handed out first, with an unfinished sequence
    // taken as it stands.
    if (hungUp_) return buffer_.empty() ? hangUpKey() : takeWhatIsThere();
    // Nothing whole is buffered. The rest of a started sequence gets a short wait.
    bool started = !buffer_.empty();
    pollfd ready{fd_, POLLIN, 0};
    int count = pollDescriptors(&ready, 1, started ? sequenceCompletionMilliseconds : 0);
    // With an empty buffer this gives no key. After the short wait it turns a lone ESC into the
    // Escape key.
    if (count <= 0) return takeWhatIsThere();
    if (ready.revents & (POLLIN | POLLHUP | POLLERR | POLLNVAL)) readInto();
  }
}

KeyPoll TerminalKeySource::wait(std::span<const int> alsoWakeOn) {
  std::vector<pollfd> descriptors;
  for (;;) {
    if (auto key = takeBufferedKey(Completion::waitForRest)) return {KeyState::key, std::move(*key)};
    if (hungUp_) return poll();
    bool started = !buffer_.empty();
    descriptors.assign(1, pollfd{fd_, POLLIN, 0});
    for (int fd : alsoWakeOn) descriptors.push_back(pollfd{fd, POLLIN, 0});
    int count = pollDescriptors(descriptors.data(), descriptors.size(),
                                started ? sequenceCompletionMilliseconds : -1);
    // Only a started sequence has a time limit, so running out of time means its rest is not
    // coming.
    if (count == 0) return takeWhatIsThere();
    if (count < 0) return {};
    // Keys go before the other descriptors when both are ready. The loop then splits what was
    // read, or waits again if it is not yet a whole key.
    if (descriptors[0].revents & (POLLIN | POLLHUP | POLLERR | POLLNVAL)) {
      readInto();
      continue;
    }
    // Another descriptor ended the wait; it is left unread for its owner to deal with.
    return {};
  }
}

void TerminalKeySource::discardWaiting() {
  // Waiting bytes can sit in two places, the terminal driver and the buffer here, and both have to
  // be emptied.
  flushInput(fd_);
  buffer_.clear();
}

KeyPoll RedirectedKeySource::readOne() {
  char byte;
  // Reads a single byte so that the rest of the input stays in the descriptor and needs no buffer
  // here.
  ssize_t count = readBytes(fd_, &byte, 1);
  if (count == 1) return {KeyState::key, std::string(1, byte)};
  if (count < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return {};
  // The end is final: later polls and waits report it without touching the descriptor again.
  ended_ = true;
  return {KeyState::inputEnd, {}};
}

KeyPoll RedirectedKeySource::poll() {
  if (ended_) return {KeyState::inputEnd, {}};
  pollfd ready{fd_, POLLIN, 0};
  if (pollDescriptors(&ready, 1, 0) <= 0) return {};
  return readOne();
}

KeyPoll RedirectedKeySource::wait(std::span<const int> alsoWakeOn) {
  if (ended_) return {KeyState::inputEnd, {}};
  std::vector<pollfd> descriptors(1, pollfd{fd_, POLLIN, 0});
  for (int fd : alsoWakeOn) descriptors.push_back(pollfd{fd, POLLIN, 0});
  if (pollDescriptors(descriptors.data(), descriptors.size(), -1) <= 0) return {};
  // Only another descriptor is ready, and reading here could block. A hang-up does set revents and
  // goes on to the read, which finds the last bytes or the end.
  if (descriptors[0].revents == 0) return {};
  return readOne();
}

// ---- Session. ----

TerminalSession::TerminalSession(int inputFd, int outputFd) {
  // An earlier session still in force is undone first; otherwise its raw settings would be saved
  // below as the ones to give back.
  if (restorePending.load()) restoreTerminalFromSignal();
  savedTerminal = SavedTerminal{};
  if (inputFd >= 0 && getAttributes(inputFd, savedTerminal.input) == 0) {
    termios raw = savedTerminal.input;
    // With ISIG off, Ctrl-C arrives as byte 3 instead of raising a signal; with ICRNL off, Enter
    // arrives as a carriage return.
    raw.c_lflag &= ~static_cast<tcflag_t>(ICANON | ECHO | ISIG | IEXTEN);
    raw.c_iflag &= ~static_cast<tcflag_t>(IXON | ICRNL | INLCR | IGNCR);
    raw.c_cc[VMIN] = 1;
    raw.c_cc[VTIME] = 0;
    // Recorded only once raw mode is in force; until then the input has nothing to be given back.
    if (setAttributes(inputFd, raw) == 0) savedTerminal.inputFd = inputFd;
  }
  savedTerminal.outputFd = outputFd;
  // Raised after savedTerminal is filled, because a fatal signal reads that structure as soon as
  // the flag is set.
  restorePending.store(savedTerminal.inputFd >= 0 || outputFd >= 0);
  if (outputFd >= 0) findStartCursor(inputFd, outputFd);
}

TerminalSession::~TerminalSession() { restore(); }

void TerminalSession::restore() { restoreTerminalFromSignal(); }

void TerminalSession::findStartCursor(int inputFd, int outputFd) {
  std::optional<CellPosition> reported;
  // The answer comes back as input, so the question is asked only when that input belongs to the
  // same terminal and is in raw mode, where it arrives without a line end.
  if (inputFd >= 0 && savedTerminal.inputFd == inputFd && sameTerminal(inputFd, outputFd)) {
    writeAll(outputFd, cursorQuery);
    // One deadline covers all reads, so steady typing cannot stretch the wait beyond it.
    long long deadline = monotonicMilliseconds() + cursorReportMilliseconds;
    std::string bytes;
    for (;;) {
      std::size_t at = bytes.find(escape);
      while (at != std::string::npos && !reported) {
        std::size_t length = 0;
        reported = cursorReportAt(std::string_view(bytes).substr(at), &length);
        if (reported) {
          // Only the report is cut out. Keys typed before or after it remain in order and become
          // the type-ahead.
          bytes.erase(at, length);
        } else {
          at = bytes.find(escape, at + 1);
        }
      }
      if (reported) break;
      long long left = deadline - monotonicMilliseconds();
      pollfd ready{inputFd, POLLIN, 0};
      if (left <= 0 || pollDescriptors(&ready, 1, static_cast<int>(left)) <= 0) break;
      char chunk[64];
      ssize_t count = readBytes(inputFd, chunk, sizeof chunk);
      if (count <= 0) break;
      bytes.append(chunk, static_cast<std::size_t>(count));
    }
    typeAhead_ = std::move(bytes);
    // The question was asked but not answered in time, so the key source is told to drop the
    // answer should it still come.
    cursorReportLate_ = !reported;
  }
  if (!reported) {
    // Where the cursor is cannot be known: start from a clear terminal.
    writeAll(outputFd, "\x1b[H\x1b[J");
    startCursor_ = {1, 1};
    return;
  }
  startCursor_ = *reported;
  if (startCursor_.row > gridRows) {
    // Scroll the whole terminal until the cursor's line stands on row 25.
    int shift = startCursor_.row - gridRows;
    // Line feeds scroll only from the bottom row. With the cursor on row 40 of 50, 15 of them sent
    // from row 50 bring its line up to row 25.
    int bottom = std::max(terminalRows(outputFd), startCursor_.row);
    writeAll(outputFd, cursorTo(bottom, 1) + std::string(static_cast<std::size_t>(shift), '\n'));
    startCursor_.row = gridRows;
  }
  startCursor_.row = std::max(startCursor_.row, 1);
  startCursor_.column = std::max(startCursor_.column, 1);
}

void restoreTerminalFromSignal() noexcept {
  // Makes a second call harmless, be it from the destructor after an explicit restore or from a
  // signal after both.
  if (!restorePending.exchange(false)) return;
  if (savedTerminal.inputFd >= 0) setAttributes(savedTerminal.inputFd, savedTerminal.input);
  if (savedTerminal.outputFd >= 0) writeAll(savedTerminal.outputFd, outputRestore);
}

void installFatalSignalRestore() {
  // Its own stack, so that a stack overflow can still restore the terminal.
  static std::vector<char> alternateStack(64 * 1024);
  // The vector is static because the system goes on using this memory after the function returns.
  // An alternate stack belongs to the calling thread alone.
  stack_t stack{};
  stack.ss_sp = alternateStack.data();
  stack.ss_size = alternateStack.size();
  ::sigaltstack(&stack, nullptr);
  struct sigaction action {};
  action.sa_handler = onFatalSignal;
  sigemptyset(&action.sa_mask);
  // Resetting the handler is what lets the raised signal end the process instead of entering the
  // handler again.
  action.sa_flags = SA_RESETHAND | SA_ONSTACK;
  for (int signal : {SIGSEGV, SIGABRT, SIGBUS, SIGFPE}) ::sigaction(signal, &action, nullptr);
}

// ---- Devices. ----

PosixConsoleDevices::PosixConsoleDevices(int inputFd, int outputFd)
    : PosixConsoleDevices(inputFd, outputFd, isTerminal(inputFd), isTerminal(outputFd)) {}

// A side that is not a terminal is passed to the session as -1, which leaves its settings
// untouched and sends it no escape sequences.
PosixConsoleDevices::PosixConsoleDevices(int inputFd, int outputFd, bool inputTerminal, bool outputTerminal)
    : session_(inputTerminal ? inputFd : -1, outputTerminal ? outputFd : -1) {
  if (outputTerminal) {
    screen_ = std::make_unique<TerminalScreen>(outputFd, environmentEncoding(), session_.startCursor());
  } else {
    // With redirected output the screen is a hidden one, and bytes reach the descriptor through
    // redirected_ instead.
    screen_ = std::make_unique<HiddenScreen>();
    redirected_ = std::make_unique<RedirectedByteOutput>(outputFd);
  }
  if (inputTerminal) {
    // The keys typed during the cursor query move on to the key source here, so they come out
    // before anything read later.
    keys_ =
        std::make_unique<TerminalKeySource>(inputFd, session_.takeTypeAhead(), session_.cursorReportLate());
  } else {
    keys_ = std::make_unique<RedirectedKeySource>(inputFd);
  }
}

}  // namespace mevrak
