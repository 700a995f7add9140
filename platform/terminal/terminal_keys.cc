/*
 * Turns input bytes into keys. For a terminal, bytes gather in a buffer and splitKey cuts one key
 * at a time from its front; a cut of length 0 means the sequence is unfinished, and poll() and
 * wait() then allow a short time for the rest before taking what is there. Redirected input skips
 * all this and hands out single bytes. Both sources remember the end of their input, after which
 * they no longer wait and report -1 as descriptor.
 */
#include "platform/terminal/terminal_keys.h"

#include <poll.h>
#include <termios.h>

#include <cerrno>
#include <cstdlib>
#include <vector>

#include "platform/system_call.h"
#include "platform/terminal/terminal_codes.h"

namespace mevrak {

using terminal_codes::escape;

namespace {

/// How long the rest of a key sequence may take to arrive after its first bytes.
constexpr int sequenceCompletionMilliseconds = 50;

bool isContinuationByte(unsigned char byte) { return (byte & 0xC0) == 0x80; }

/// Continuation bytes a UTF-8 lead byte announces; 0 for anything else.
int continuationCount(unsigned char lead) {
  // C0, C1 and F5 to FF start no valid UTF-8 character, so they fall through to 0 and count as
  // single bytes.
  if (lead >= 0xC2 && lead <= 0xDF) return 1;
  if (lead >= 0xE0 && lead <= 0xEF) return 2;
  if (lead >= 0xF0 && lead <= 0xF4) return 3;
  return 0;
}

// Built by count, because a plain "\0" literal would convert to an empty string.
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
      // 11 to 15 run without a gap: 15 gives 59 + 4 = 63, F5.
      return static_cast<unsigned char>(59 + number - 11);
    case 17:
    case 18:
    case 19:
    case 20:
    case 21:
      // The numbering skips 16, so F6 starts afresh at 17 with 64, and 21 gives 68, F10.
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
    if (bytes.size() < 4) return more == MoreBytes::mayFollow ? SplitKey{} : SplitKey{extendedKey(0), 3};
    char final = bytes[3];
    // A gives 59 and E gives 63; another final byte is still consumed, as a key with code 0.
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
  // A byte that cannot belong to the sequence, such as a new ESC, is left in place to start the
  // next key.
  if (!isFinalByte(static_cast<unsigned char>(final))) return {extendedKey(0), end};
  unsigned char code = 0;
  if (final == '~') {
    // atoi stops at the first semicolon, so a modifier is dropped: "3;5" reads as 3, delete. No
    // digits give 0.
    code = scanCodeOfNumber(std::atoi(std::string(bytes.substr(2, end - 2)).c_str()));
  } else {
    // Parameters are ignored here: ESC [ 1 ; 5 C gives 77 just as ESC [ C does.
    code = scanCodeOfFinal(final);
  }
  return {extendedKey(code), end + 1};
}

}  // namespace

SplitKey splitKey(std::string_view bytes, MoreBytes more) {
  if (bytes.empty()) return {};
  auto lead = static_cast<unsigned char>(bytes[0]);
  bool mayFollow = more == MoreBytes::mayFollow;
  if (lead == static_cast<unsigned char>(escape)) {
    if (bytes.size() == 1) return mayFollow ? SplitKey{} : SplitKey{std::string(1, escape), 1};
    char second = bytes[1];
    if (second == '[') return splitControlSequence(bytes, more);
    if (second == 'O') {
      if (bytes.size() < 3) return mayFollow ? SplitKey{} : SplitKey{extendedKey(0), 2};
      return {extendedKey(scanCodeOfFinal(bytes[2])), 3};
    }
    // Only the first ESC is taken, since the second may begin a sequence of its own.
    if (second == escape) return {std::string(1, escape), 1};
    // A key with Alt (or Meta) held: ESC and the key.
    return {extendedKey(static_cast<unsigned char>(second)), 2};
  }
  int continuations = continuationCount(lead);
  std::size_t length = 1;
  // Stops early at a byte that does not continue the character: E2 followed by "z" is a key of
  // length 1, and "z" stays for the next call.
  while (continuations > 0 && length < bytes.size() &&
         isContinuationByte(static_cast<unsigned char>(bytes[length]))) {
    ++length;
    --continuations;
  }
  // E2 82 is one byte short, so it is held back while more may come; otherwise it is taken as a
  // key of length 2.
  if (continuations > 0 && length == bytes.size() && mayFollow) return {};
  return {std::string(1, bytes[0]), length};
}

TerminalKeySource::TerminalKeySource(int fd, std::string typeAhead, bool cursorReportLate)
    : fd_(fd), buffer_(std::move(typeAhead)), cursorReportLate_(cursorReportLate) {}

// Cuts the next key from the buffer, or gives none when the buffer is empty or holds just the
// start of a sequence. The loop goes round again only after dropping a late cursor report.
std::optional<std::string> TerminalKeySource::takeBufferedKey(Completion completion) {
  while (!buffer_.empty()) {
    SplitKey split =
        splitKey(buffer_, completion == Completion::waitForRest ? MoreBytes::mayFollow : MoreBytes::none);
    if (split.length == 0) return std::nullopt;
    std::size_t reportLength = 0;
    // Compared before the erase, while the report is still in the buffer. Unchecked, ESC [ 4 ; 1 R
    // would pass for F3, as its final byte is R.
    bool isLateReport =
        cursorReportLate_ && cursorReportAt(buffer_, &reportLength) && reportLength == split.length;
    buffer_.erase(0, split.length);
    if (isLateReport) {
      // One query gets one answer, so later sequences of this form are keys again.
      cursorReportLate_ = false;
      continue;
    }
    return std::move(split.key);
  }
  return std::nullopt;
}

bool TerminalKeySource::readInto() {
  char bytes[256];
  SystemResult<std::size_t> count = sys::read(fd_, bytes, sizeof bytes);
  if (count && count.value() > 0) {
    buffer_.append(bytes, count.value());
    return true;
  }
  // Nothing to read at the moment is no hang-up.
  if (!count && (count.errorCode() == EAGAIN || count.errorCode() == EWOULDBLOCK)) return true;
  // End of file or another error; the flag is not cleared again.
  hungUp_ = true;
  return false;
}

KeyPoll TerminalKeySource::takeWhatIsThere() {
  if (auto key = takeBufferedKey(Completion::takeWhatIsThere)) return {KeyState::key, std::move(*key)};
  return {};
}

KeyPoll TerminalKeySource::hangUpKey() const { return {KeyState::key, std::string(2, '\0')}; }

KeyPoll TerminalKeySource::poll() {
  for (;;) {
    if (auto key = takeBufferedKey(Completion::waitForRest)) return {KeyState::key, std::move(*key)};
    // Bytes received before the hang-up are still handed out, even a cut-off sequence, before the
    // hang-up key takes over.
    if (hungUp_) return buffer_.empty() ? hangUpKey() : takeWhatIsThere();
    // Nothing whole is buffered. The rest of a started sequence gets a short wait.
    bool started = !buffer_.empty();
    pollfd ready{fd_, POLLIN, 0};
    // With an empty buffer the timeout is 0, so a poll without input returns at once.
    SystemResult<int> count = sys::poll(&ready, 1, started ? sequenceCompletionMilliseconds : 0);
    // When the time runs out, an ESC standing alone becomes the key 27.
    if (!count || count.value() == 0) return takeWhatIsThere();
    // Error and hang-up events also go to the read, because its failure is what sets hungUp_.
    if (ready.revents & (POLLIN | POLLHUP | POLLERR | POLLNVAL)) readInto();
  }
}

KeyPoll TerminalKeySource::wait(std::span<const int> alsoWakeOn) {
  std::vector<pollfd> descriptors;
  for (;;) {
    if (auto key = takeBufferedKey(Completion::waitForRest)) return {KeyState::key, std::move(*key)};
    // Does not block: poll() answers from the buffer or with the hang-up key.
    if (hungUp_) return poll();
    bool started = !buffer_.empty();
    descriptors.assign(1, pollfd{fd_, POLLIN, 0});
    for (int fd : alsoWakeOn) descriptors.push_back(pollfd{fd, POLLIN, 0});
    // Waits without limit only when no sequence has been started.
    SystemResult<int> count =
        sys::poll(descriptors.data(), descriptors.size(), started ? sequenceCompletionMilliseconds : -1);
    if (!count) return {};
    if (count.value() == 0) return takeWhatIsThere();
    // The terminal is looked at before the other descriptors, so a key wins when both are ready.
    if (descriptors[0].revents & (POLLIN | POLLHUP | POLLERR | POLLNVAL)) {
      readInto();
      continue;
    }
    // Another descriptor ended the wait. It is not read here and stays ready until the caller
    // empties it.
    return {};
  }
}

// Drops both the bytes queued in the terminal and those already read into the buffer.
void TerminalKeySource::discardWaiting() {
  sys::tcflush(fd_, TCIFLUSH);
  buffer_.clear();
}

// Reads a single byte, leaving the rest in the descriptor, so no buffer is needed.
KeyPoll RedirectedKeySource::readOne() {
  char byte;
  SystemResult<std::size_t> count = sys::read(fd_, &byte, 1);
  if (count && count.value() == 1) return {KeyState::key, std::string(1, byte)};
  if (!count && (count.errorCode() == EAGAIN || count.errorCode() == EWOULDBLOCK)) return {};
  ended_ = true;
  return {KeyState::inputEnd, {}};
}

KeyPoll RedirectedKeySource::poll() {
  if (ended_) return {KeyState::inputEnd, {}};
  pollfd ready{fd_, POLLIN, 0};
  SystemResult<int> count = sys::poll(&ready, 1, 0);
  if (!count || count.value() == 0) return {};
  return readOne();
}

KeyPoll RedirectedKeySource::wait(std::span<const int> alsoWakeOn) {
  if (ended_) return {KeyState::inputEnd, {}};
  std::vector<pollfd> descriptors(1, pollfd{fd_, POLLIN, 0});
  for (int fd : alsoWakeOn) descriptors.push_back(pollfd{fd, POLLIN, 0});
  SystemResult<int> count = sys::poll(descriptors.data(), descriptors.size(), -1);
  if (!count || count.value() == 0) return {};
  // Only another descriptor is ready; reading now could block.
  if (descriptors[0].revents == 0) return {};
  return readOne();
}

// ESC [ 4 ; 1 R gives row 4, column 1 and length 6, the shortest report there is.
std::optional<CellPosition> cursorReportAt(std::string_view bytes, std::size_t* length) {
  if (bytes.size() < 6 || bytes[0] != escape || bytes[1] != '[') return std::nullopt;
  std::size_t index = 2;
  auto number = [&](int& value) {
    std::size_t first = index;
    value = 0;
    // Five digits at most keep the value within 99999, so it cannot overflow; a sixth digit makes
    // the report fail at the separator check.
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

}  // namespace mevrak
