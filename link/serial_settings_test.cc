/*
 * Tests the settings text in both directions that matter: texts that must parse, with the
 * resulting fields compared one by one, and malformed texts that must give nothing.
 */
#include "link/serial_settings.h"

#include <gtest/gtest.h>

namespace mevrak {
namespace {

// The fixed texts go straight through the parser. They name no CTS, DSR, DCD or queue values, so
// those expectations pin the struct's defaults.
TEST(SerialSettingsTest, FixedTextsOfBothPortsGiveTheLineSettings) {
  for (int port : {1, 2}) {
    std::optional<std::string_view> text = serialSettingsText(port);
    ASSERT_TRUE(text);
    std::optional<SerialSettings> settings = parseSerialSettings(*text);
    ASSERT_TRUE(settings) << *text;
    EXPECT_EQ(settings->portNumber, port);
    EXPECT_EQ(settings->bitRate, 9600);
    EXPECT_EQ(settings->parity, Parity::none);
    EXPECT_EQ(settings->dataBits, 8);
    EXPECT_EQ(settings->stopBits, 1);
    EXPECT_TRUE(settings->lineFeedAfterCr);
    EXPECT_EQ(settings->openWaitMs, 2500);
    EXPECT_EQ(settings->ctsTimeoutMs, 1000);
    EXPECT_EQ(settings->dsrTimeoutMs, 1000);
    EXPECT_EQ(settings->dcdTimeoutMs, 0);
    EXPECT_EQ(settings->receiveQueueBytes, 512);
    EXPECT_EQ(settings->transmitQueueBytes, 512);
  }
  EXPECT_EQ(serialSettingsText(1), "COM1:9600,N,8,1,LF,OP2500");
  EXPECT_EQ(serialSettingsText(2), "COM2:9600,N,8,1,LF,OP2500");
  EXPECT_FALSE(serialSettingsText(0));
  EXPECT_FALSE(serialSettingsText(3));
}

TEST(SerialSettingsTest, PiecesNotNamedKeepTheirValues) {
  // OP0 shows that zero is a wait of its own and does not fall back to 2500.
  std::optional<SerialSettings> settings = parseSerialSettings("COM2:1200,E,7,2,OP0");
  ASSERT_TRUE(settings);
  EXPECT_EQ(settings->portNumber, 2);
  EXPECT_EQ(settings->bitRate, 1200);
  EXPECT_EQ(settings->parity, Parity::even);
  EXPECT_EQ(settings->dataBits, 7);
  EXPECT_EQ(settings->stopBits, 2);
  EXPECT_FALSE(settings->lineFeedAfterCr);
  EXPECT_EQ(settings->openWaitMs, 0);

  // Four empty pieces put LF in the first option place. With one comma fewer it would be read as
  // stop bits and rejected.
  settings = parseSerialSettings("COM1:,,,,LF");
  ASSERT_TRUE(settings);
  EXPECT_EQ(settings->bitRate, 9600);
  EXPECT_EQ(settings->dataBits, 8);
  EXPECT_TRUE(settings->lineFeedAfterCr);
  EXPECT_EQ(settings->openWaitMs, 2500);
}

TEST(SerialSettingsTest, MalformedTextsAreNoSettings) {
  // The prefix comparison is case-sensitive, so "com1" fails; "96OO" contains letters, and 70000
  // exceeds the 65535 limit.
  for (std::string_view text :
       {"", "COM1", "LPT1:9600", "COM:9600", "COM0:9600", "COM1:96OO,N,8,1", "COM1:9600,X,8,1",
        "COM1:9600,N,9,1", "COM1:9600,N,8,3", "COM1:9600,N,8,1,XY", "COM1:9600,N,8,1,OP",
        "COM1:9600,N,8,1,OP70000", "COM1:-9600,N,8,1", "com1:9600,N,8,1"}) {
    EXPECT_FALSE(parseSerialSettings(text)) << text;
  }
}

}  // namespace
}  // namespace mevrak
