/*
 * Feeds hand-made packet streams to the follower, first in one piece and then split between calls,
 * and checks which packet is refused and with what size.
 */
#include "publish/incoming_packets.h"

#include <gtest/gtest.h>

#include <string>

namespace mevrak {
namespace {

TEST(IncomingPacketsTest, PacketOverTheLimitIsNamedByItsHeader) {
  struct Case {
    const char* what;
    std::string stream;
    std::optional<IncomingPackets::Refusal> over;
  };
  const Case cases[] = {
      {"acknowledgements", std::string("\x20\x02\x00\x00\x40\x02\x00\x01\xd0\x00", 10), std::nullopt},
      {"a packet of the limit", std::string("\x30\xfc\xff\x03", 4) + std::string(65532, 'x'), std::nullopt},
      {"one byte more", std::string("\x30\xfd\xff\x03", 4), IncomingPackets::Refusal{65537}},
      // The largest length MQTT can write: 268,435,455.
      {"after an acknowledgement", std::string("\x40\x02\x00\x01\x30\xff\xff\xff\x7f", 9),
       IncomingPackets::Refusal{268435460}},
      {"body bytes that look like headers", std::string("\x30\x04\x30\xff\xff\x7f\x40\x02\x00\x01", 10),
       std::nullopt},
      {"a fifth length byte", std::string("\x30\x80\x80\x80\x80", 5), IncomingPackets::Refusal{0}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    IncomingPackets packets(65536);
    EXPECT_EQ(packets.take(c.stream), c.over);
  }
}

TEST(IncomingPacketsTest, HeaderSplitAcrossReadsIsFollowed) {
  const std::string stream = std::string("\x40\x02\x00\x01", 4) + "\x30\xff\xff\xff\x7f";
  // Every split of the stream into two reads.
  for (std::size_t cut = 0; cut <= stream.size(); ++cut) {
    SCOPED_TRACE(cut);
    IncomingPackets packets(65536);
    auto first = packets.take(std::string_view(stream).substr(0, cut));
    // A refusal in the first read ends the stream. That happens only at the last cut, as the
    // length is complete with the ninth byte.
    auto second = first ? first : packets.take(std::string_view(stream).substr(cut));
    EXPECT_EQ(second, IncomingPackets::Refusal{268435460});
  }
  IncomingPackets packets(65536);
  EXPECT_EQ(packets.take(std::string("\x30\x05", 2) + "abc"), std::nullopt);
  // Two bytes finish the body of five, and \x40 opens a header whose length arrives in the next
  // read: 2097151, plus four header bytes.
  EXPECT_EQ(packets.take("de\x40"), std::nullopt);
  EXPECT_EQ(packets.take("\xff\xff\x7f"), IncomingPackets::Refusal{2097155});
}

}  // namespace
}  // namespace mevrak
