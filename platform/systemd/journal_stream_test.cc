/*
 * Holds matching, differing, unset and malformed texts against device 8 and inode 12345.
 */
#include "platform/systemd/journal_stream.h"

#include <gtest/gtest.h>

namespace mevrak {
namespace {

TEST(JournalStreamTest, OnlyTheStreamOfThisDeviceAndInode) {
  struct Case {
    std::optional<std::string_view> text;
    bool names;
  };
  // The text is split at its first colon, so "8:12345:1" leaves "12345:1" as the inode, which is
  // not all digits.
  const Case cases[] = {
      {"8:12345", true},  {"8:12346", false},  {"9:12345", false},   {std::nullopt, false},
      {"", false},        {"8:", false},       {":12345", false},    {"8:12345x", false},
      {"8;12345", false}, {"-8:12345", false}, {"8:12345:1", false},
  };
  for (const Case& c : cases) EXPECT_EQ(namesStream(c.text, 8, 12345), c.names) << c.text.value_or("(unset)");
}

}  // namespace
}  // namespace mevrak
