#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>

namespace mevrak {

/// The largest packet taken from a broker, header included. The client subscribes to nothing: what comes are
/// acknowledgements of a few bytes.
inline constexpr std::uint64_t kLargestIncomingPacket = 65'536;

/// Follows the packets a broker sends, by their fixed headers, so that one that claims more than the limit is
/// stopped before its body is taken.
class IncomingPackets {
 public:
  explicit IncomingPackets(std::uint64_t limit = kLargestIncomingPacket) : limit_(limit) {}

  /// A packet that is not taken.
  struct Refusal {
    /// Its whole size, header included; 0 for a length field of more than four bytes, which no packet has.
    std::uint64_t size = 0;
    bool operator==(const Refusal&) const = default;
  };
  /// Takes the next bytes of the stream; the first packet that is over the limit, once its header is
  /// complete.
  std::optional<Refusal> take(std::string_view bytes);
  /// A new connection starts a new stream.
  void restart() { *this = IncomingPackets(limit_); }

 private:
  std::uint64_t limit_;
  /// Bytes of the current packet's body still to come.
  std::uint64_t bodyLeft_ = 0;
  /// Within a header: its type byte was seen, `lengthBytes` of its length.
  bool inHeader_ = false;
  int lengthBytes_ = 0;
  std::uint64_t length_ = 0;
};

}  // namespace mevrak
