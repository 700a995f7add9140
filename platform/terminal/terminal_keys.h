#pragma once

#include <cstddef>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "text/screen_device.h"

namespace mevrak {

/// The first key in `bytes`: its text and how many bytes it took. `length` is 0 when the bytes may be the
/// start of a longer sequence and more may still follow. A sequence (ESC [ A, ESC O P, ESC [ 1 5 ~) is one
/// key, a zero character and a PC scan code (0 when it has none); a lone ESC is the key 27; a UTF-8 character
/// is one key, its first byte.
struct SplitKey {
  std::string key;
  std::size_t length = 0;
};
enum class MoreBytes { mayFollow, none };
SplitKey splitKey(std::string_view bytes, MoreBytes more);

/// The keyboard of a terminal. Keys are read as they come; a sequence whose rest has not arrived yet gets a
/// short bounded wait. After a hang-up nobody can press a key, so every poll answers with a key (two zero
/// characters) and nothing waits for one any more.
class TerminalKeySource final : public KeySource {
 public:
  /// `typeAhead`: bytes read before the console existed. `cursorReportLate`: a cursor-position report asked
  /// for at start is still to come and is not a key.
  explicit TerminalKeySource(int fd, std::string typeAhead = {}, bool cursorReportLate = false);

  KeyPoll poll() override;
  KeyPoll wait(std::span<const int> alsoWakeOn) override;
  int descriptor() const override { return hungUp_ ? -1 : fd_; }
  void discardWaiting() override;
  bool redirected() const override { return false; }

 private:
  enum class Completion { waitForRest, takeWhatIsThere };
  std::optional<std::string> takeBufferedKey(Completion completion);
  /// The buffered bytes as a key even when a sequence is cut short; none when nothing is left.
  KeyPoll takeWhatIsThere();
  /// Reads what is there; false when the terminal has hung up.
  bool readInto();
  KeyPoll hangUpKey() const;

  int fd_;
  std::string buffer_;
  bool cursorReportLate_;
  bool hungUp_ = false;
};

/// Standard input redirected: each byte is a key, a pipe with nothing waiting gives none, the end of the
/// input is the input end.
class RedirectedKeySource final : public KeySource {
 public:
  explicit RedirectedKeySource(int fd) : fd_(fd) {}

  KeyPoll poll() override;
  KeyPoll wait(std::span<const int> alsoWakeOn) override;
  int descriptor() const override { return ended_ ? -1 : fd_; }
  void discardWaiting() override {}
  bool redirected() const override { return true; }

 private:
  KeyPoll readOne();

  int fd_;
  bool ended_ = false;
};

/// ESC [ row ; column R at the front of `bytes`, as the terminal answers the cursor query; `length`, when
/// given, gets its length.
std::optional<CellPosition> cursorReportAt(std::string_view bytes, std::size_t* length);

}  // namespace mevrak
