/*
 * Walks a broker's byte stream as a state machine whose place is kept between calls, so a packet
 * may be split anywhere; bodies are counted off unread.
 */
#include "publish/incoming_packets.h"

#include <algorithm>

namespace mevrak {

namespace {

/// A length takes at most four bytes of seven bits each.
constexpr int kLongestLength = 4;

}  // namespace

std::optional<IncomingPackets::Refusal> IncomingPackets::take(std::string_view bytes) {
  std::size_t at = 0;
  while (at < bytes.size()) {
    if (bodyLeft_ > 0) {
      std::uint64_t part = std::min<std::uint64_t>(bodyLeft_, bytes.size() - at);
      bodyLeft_ -= part;
      at += static_cast<std::size_t>(part);
      continue;
    }
    auto byte = static_cast<unsigned char>(bytes[at++]);
    if (!inHeader_) {
      inHeader_ = true;
      lengthBytes_ = 0;
      length_ = 0;
      continue;
    }
    // The lowest seven bits come first: FD FF 03 is 125 + 127 * 128 + 3 * 16384 = 65533.
    length_ |= static_cast<std::uint64_t>(byte & 0x7F) << (7 * lengthBytes_);
    ++lengthBytes_;
    if ((byte & 0x80) != 0) {
      if (lengthBytes_ == kLongestLength) return Refusal{0};
      continue;
    }
    inHeader_ = false;
    std::uint64_t whole = 1 + static_cast<std::uint64_t>(lengthBytes_) + length_;
    // With type and length bytes that makes 65537, one over a limit of 65536. After a refusal only
    // restart() makes the state fit for more bytes, as the refused body is not counted off.
    if (whole > limit_) return Refusal{whole};
    bodyLeft_ = length_;
  }
  return std::nullopt;
}

}  // namespace mevrak
