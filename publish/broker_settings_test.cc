/*
 * Checks the reading of broker settings from the outside: each test fills in an environment, reads
 * it against a fake file system and compares either the settings or the refusal's line. Lines are
 * compared in the form that errorLineFor gives them, so the texts here are what a user sees.
 * Tables hold the address and UTF-8 cases, and a traced address names the one that fails. The last
 * test needs no environment and calls the UTF-8 check alone.
 */
#include "publish/broker_settings.h"

#include <gtest/gtest.h>

#include <algorithm>

#include "core/error_line.h"
#include "core/fake_file_system.h"

namespace mevrak {
namespace {

// GoogleTest makes a new fixture for each test, so files added to the fake in one test are not
// there in the next.
class BrokerSettingsTest : public ::testing::Test {
 protected:
  std::variant<std::monostate, BrokerSettings, BrokerRefusal> read(BrokerEnvironment environment) {
    return readBrokerSettings(environment, files);
  }
  /// The refusal's line as the user gets it, or a note that there was none.
  std::string refusalOf(BrokerEnvironment environment) {
    auto result = read(std::move(environment));
    // The result needs a name of its own: get_if points into it, and the line is read from there
    // afterwards.
    const auto* refusal = std::get_if<BrokerRefusal>(&result);
    return refusal ? errorLineFor(refusal->line) : "<not refused>";
  }

  FakeFileSystem files;
};

// The table covers both default ports, a scheme in capitals, bracketed hosts with and without a
// port, the highest port, and topics with empty levels or letters beyond ASCII, which are kept as
// given.
TEST_F(BrokerSettingsTest, AddressGivesSchemeHostPortAndTopic) {
  struct Case {
    const char* address;
    bool tls;
    const char* host;
    int port;
    const char* topic;
    const char* endpoint;
  };
  const Case cases[] = {
      {"mqtt://broker.lab/lab/bench1", false, "broker.lab", 1883, "lab/bench1", "broker.lab:1883"},
      {"mqtts://broker.lab/lab/bench1", true, "broker.lab", 8883, "lab/bench1", "broker.lab:8883"},
      {"MQTT://10.0.0.5:11883/bench", false, "10.0.0.5", 11883, "bench", "10.0.0.5:11883"},
      {"mqtt://[::1]:1884/a/b/c", false, "::1", 1884, "a/b/c", "[::1]:1884"},
      {"mqtts://[fe80::1]/x", true, "fe80::1", 8883, "x", "[fe80::1]:8883"},
      {"mqtt://h:65535/lab//double/", false, "h", 65535, "lab//double/", "h:65535"},
      {"mqtt://h/r\xc3\xa4um", false, "h", 1883, "r\xc3\xa4um", "h:1883"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.address);
    auto result = read({.address = c.address});
    // This must be an ASSERT: std::get in the next statement would throw on a refusal. The
    // refusal's line is worked out only when the check fails.
    ASSERT_TRUE(std::holds_alternative<BrokerSettings>(result)) << refusalOf({.address = c.address});
    const auto& settings = std::get<BrokerSettings>(result);
    EXPECT_EQ(settings.tls, c.tls);
    EXPECT_EQ(settings.host, c.host);
    EXPECT_EQ(settings.port, c.port);
    EXPECT_EQ(settings.topic, c.topic);
    EXPECT_EQ(settings.runTopic(), std::string(c.topic) + "/run");
    EXPECT_EQ(settings.endpoint(), c.endpoint);
  }
}

TEST_F(BrokerSettingsTest, UnsetOrEmptyAsksForNoBroker) {
  EXPECT_TRUE(std::holds_alternative<std::monostate>(read({})));
  EXPECT_TRUE(std::holds_alternative<std::monostate>(read({.address = ""})));
}

// The byte positions count from 1 within the topic, not the address. In "r\xc3\xa4um\xc3" the
// first five bytes are good and the last lead byte has nothing after it, hence byte 6; in
// "r\xe4um" the \xe4 asks for two continuation bytes and finds "u", hence byte 2.
TEST_F(BrokerSettingsTest, UnusableAddressIsRefusedWithItsReason) {
  struct Case {
    const char* address;
    const char* reason;
  };
  const Case cases[] = {
      {"tcp://h/t", "the scheme is not mqtt:// or mqtts://"},
      {"h/t", "the scheme is not mqtt:// or mqtts://"},
      {"mqtt://h", "no topic (mqtt://HOST[:PORT]/TOPIC)"},
      {"mqtt://h/", "no topic (mqtt://HOST[:PORT]/TOPIC)"},
      {"mqtt:///t", "no host (mqtt://HOST[:PORT]/TOPIC)"},
      {"mqtt://:1883/t", "no host (mqtt://HOST[:PORT]/TOPIC)"},
      {"mqtt://h:/t", "the port is not a number of 1 to 65535"},
      {"mqtt://h:0/t", "the port is not a number of 1 to 65535"},
      {"mqtt://h:65536/t", "the port is not a number of 1 to 65535"},
      {"mqtt://h:-1/t", "the port is not a number of 1 to 65535"},
      {"mqtt://h:18x3/t", "the port is not a number of 1 to 65535"},
      {"mqtt://[::1/t", "an IPv6 address lacks its ]"},
      {"mqtt://[::1]x/t", "the port does not follow ]:"},
      {"mqtt://h/lab/+", "a topic to publish on has no + or #"},
      {"mqtt://h/lab/#", "a topic to publish on has no + or #"},
      {"mqtt://h/$SYS/x", "topics that begin with $ are the broker's own"},
      {"mqtt://h/r\xe4um", "the topic is not UTF-8 text from byte 2"},
      {"mqtt://h/lab/\xff\xfe", "the topic is not UTF-8 text from byte 5"},
      {"mqtt://h/r\xc3\xa4um\xc3", "the topic is not UTF-8 text from byte 6"},
      {"mqtt://h/lab\tbench", "the topic holds a control character (0x09) at byte 4"},
      {"mqtt://h/lab\x7f", "the topic holds a control character (0x7F) at byte 4"},
      {"mqtt://h/\x01lab", "the topic holds a control character (0x01) at byte 1"},
      // The first fault is named, whichever kind it is.
      {"mqtt://h/a\xff"
       "b\n",
       "the topic is not UTF-8 text from byte 2"},
      {"mqtt://h/a\nb\xff", "the topic holds a control character (0x0A) at byte 2"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.address);
    // Both sides go through errorLineFor, so the table can hold raw bytes without knowing how they
    // are shown.
    EXPECT_EQ(refusalOf({.address = c.address}),
              errorLineFor("MEVRAK_MQTT=" + std::string(c.address) + ": " + c.reason + "; no run starts"));
  }
}

TEST_F(BrokerSettingsTest, PasswordIsInNoRefusal) {
  EXPECT_EQ(refusalOf({.address = "mqtt://bench:hunter2@h/t", .password = "hunter2"}),
            "mevrak: MEVRAK_MQTT: a user name or password in the address is not taken (give them in "
            "MEVRAK_MQTT_USER and MEVRAK_MQTT_PASSWORD); no run starts");
  EXPECT_EQ(refusalOf({.address = "mqtt://h/t", .password = "hunter2"}),
            "mevrak: MEVRAK_MQTT_PASSWORD is given without MEVRAK_MQTT_USER; no run starts");
  // The # in the topic is refused with the address repeated in full, so this looks for the
  // password anywhere in the line.
  EXPECT_EQ(refusalOf({.address = "mqtt://h/#", .user = "bench", .password = "hunter2"}).find("hunter2"),
            std::string::npos);
}

TEST_F(BrokerSettingsTest, CaFileMustBeReadableAndGoesWithTls) {
  // The text is no whole certificate and still passes, since the file is opened but not examined.
  files.files["ca.pem"] = "-----BEGIN CERTIFICATE-----\n";
  auto good = read({.address = "mqtts://h/t", .caFile = "ca.pem"});
  ASSERT_TRUE(std::holds_alternative<BrokerSettings>(good));
  EXPECT_EQ(std::get<BrokerSettings>(good).caFile, "ca.pem");
  EXPECT_EQ(
      refusalOf({.address = "mqtts://h/t", .caFile = "missing.pem"}),
      "mevrak: MEVRAK_MQTT_CAFILE=missing.pem: cannot be read (No such file or directory); no run starts");
  // A directory takes the other catch branch, which names the kind of thing found instead of a
  // system error.
  files.directories.insert("certs");
  EXPECT_EQ(refusalOf({.address = "mqtts://h/t", .caFile = "certs"}),
            "mevrak: MEVRAK_MQTT_CAFILE=certs: is a directory, not a file of certificates; no run starts");
  // The file exists here, so the refusal can come only from the scheme, which is compared before
  // any file is opened.
  EXPECT_EQ(
      refusalOf({.address = "mqtt://h/t", .caFile = "ca.pem"}),
      "mevrak: MEVRAK_MQTT_CAFILE=ca.pem: a CA file is for mqtts://, and MEVRAK_MQTT asks for a connection "
      "in the clear; no run starts");
}

TEST_F(BrokerSettingsTest, UserAndPasswordAreKept) {
  // \xff occurs nowhere in UTF-8; the password keeps it, while a user name with a stray \xe4 is
  // refused below.
  auto result = read({.address = "mqtts://h/t", .user = "bench", .password = "p\xffss"});
  ASSERT_TRUE(std::holds_alternative<BrokerSettings>(result));
  EXPECT_EQ(std::get<BrokerSettings>(result).user, "bench");
  EXPECT_EQ(std::get<BrokerSettings>(result).password, "p\xffss");
  EXPECT_EQ(refusalOf({.address = "mqtt://h/t", .user = "b\xe4nch"}),
            "mevrak: MEVRAK_MQTT_USER=b?nch: not UTF-8 text; no run starts");
}

TEST_F(BrokerSettingsTest, DiscoveryPrefixIsATopicOfItsOwn) {
  auto result = read({.address = "mqtt://h/lab/bench1", .discovery = "homeassistant"});
  ASSERT_TRUE(std::holds_alternative<BrokerSettings>(result));
  EXPECT_EQ(std::get<BrokerSettings>(result).discoveryPrefix, "homeassistant");
  EXPECT_EQ(std::get<BrokerSettings>(read({.address = "mqtt://h/t", .discovery = ""})).discoveryPrefix, "");
  EXPECT_EQ(refusalOf({.address = "mqtt://h/t", .discovery = "ha/#"}),
            "mevrak: MEVRAK_MQTT_DISCOVERY=ha/#: a topic to publish on has no + or #; no run starts");
  // The tab stands at index 2, so byte 3 is named, and the message says "the prefix" where the
  // same fault in an address says "the topic".
  EXPECT_EQ(
      refusalOf({.address = "mqtt://h/t", .discovery = "ha\tx"}),
      "mevrak: MEVRAK_MQTT_DISCOVERY=ha?x: the prefix holds a control character (0x09) at byte 3; no run "
      "starts");
}

TEST(Utf8Test, WellFormedOnly) {
  struct Case {
    const char* text;
    bool utf8;
  };
  // The failing cases each meet a different rule: C0 AF is an overlong 0x2F, ED A0 80 is the
  // surrogate 0xD800, F4 90 80 80 is 0x110000, 80 is a continuation byte with no lead, and C3, E4
  // and E2 82 end too soon.
  const Case cases[] = {
      {"plain", true},
      {"\xc3\xa4", true},
      {"\xe2\x82\xac", true},
      {"\xf0\x9f\x98\x80", true},
      {"\xc3", false},
      {"\xe4", false},
      {"\xc0\xaf", false},
      {"\xed\xa0\x80", false},
      {"\xf4\x90\x80\x80", false},
      {"\x80", false},
      {"\xe2\x82", false},
  };
  for (const Case& c : cases) EXPECT_EQ(isUtf8(c.text), c.utf8) << c.text;
}

}  // namespace
}  // namespace mevrak
