/*
 * Pins down, character by character, the JSON texts and topics that the message builders give for
 * readings, runs and discovery. Expected texts are whole literals, or fragments long enough to
 * show which fields stand side by side, so a changed field order, spacing or number format fails
 * here. The tests share no state and need no broker: they fill a description or a reading, call a
 * builder and compare strings. Run identifiers differ on each call, so those are matched against a
 * pattern instead.
 */
#include "publish/publish_messages.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <regex>

namespace mevrak {
namespace {

TEST(JsonStringTest, EscapesWhatJsonAsksAndKeepsEveryByte) {
  struct Case {
    // A string object, since one case holds a NUL byte that would end a C string early; that case
    // gives its length, 9, for the same reason.
    std::string text;
    const char* json;
  };
  const Case cases[] = {
      {"TEKTRONIX,THS 720P", R"("TEKTRONIX,THS 720P")"},
      {"say \"hi\"", R"("say \"hi\"")"},
      {"C:\\DMM", R"("C:\\DMM")"},
      {"a\rb\nc\td", R"("a\rb\nc\td")"},
      {std::string("nul\0bell\a", 9), R"("nul\u0000bell\u0007")"},
      {"\x1b[2J\x7f", R"("\u001b[2J\u007f")"},
      {"\xc2\xb5V", "\"\xc2\xb5V\""},
      {"\xe6V", R"("\u00e6V")"},
      {"\xc2", R"("\u00c2")"},
      {"", R"("")"},
  };
  // The bytes C2 B5 form a whole UTF-8 character and pass unchanged. A lone E6 or C2 does not, and
  // comes out as the escape for the code point of the same number, so the text stays valid JSON
  // and the byte can still be told.
  for (const Case& c : cases) EXPECT_EQ(jsonString(c.text), c.json);
}

TEST(ReadingMessageTest, FieldsAsTheCsvFileHasThemThenTheUnitAndTheRun) {
  const RunDescription volts{.run = "6f1c2b9e-8f3a-4d2b-9c1e-0a5b7c9d1e2f", .unit = "V"};
  // The last two numbers are the milliseconds and the offset from UTC in seconds: 123 gives ".123"
  // and 3600 gives "+01:00".
  TakenReading reading{
      .status = ReadingStatus::ok, .value = 1.5f, .sentAt = {2026, 12, 22, 19, 40, 1, 12, 123, 3600}};
  // The elapsed time is rounded to milliseconds, not cut: 988,657,000 ns is 0.988657 s and reads
  // 0.989.
  EXPECT_EQ(readingMessage(reading, {.number = 1, .elapsedNanoseconds = 988'657'000}, volts),
            R"({"n": 1, "time": "2026-12-22T19:40:01.123+01:00", "elapsed_s": 0.989, "reading": 1.5, )"
            R"("status": "ok", "unit": "V", "run": "6f1c2b9e-8f3a-4d2b-9c1e-0a5b7c9d1e2f"})");
  // The value 1.5 is still in the struct, so the null expected below shows that the status decides
  // whether a reading is given.
  reading.status = ReadingStatus::noReply;
  // Only the offset changes. The clock fields are local time already, so the hour stays 19 and the
  // suffix becomes "-05:00".
  reading.sentAt.utcOffsetSeconds = -5 * 3600;
  EXPECT_EQ(readingMessage(reading, {.number = 3, .elapsedNanoseconds = 2'965'971'000}, {.run = "r"}),
            R"({"n": 3, "time": "2026-12-22T19:40:01.123-05:00", "elapsed_s": 2.966, "reading": null, )"
            R"("status": "no_reply", "unit": null, "run": "r"})");
  // The disk refused its sample line: the CSV file's status for it.
  reading.status = ReadingStatus::ok;
  // The status is ok but the place says not kept, and the place wins.
  EXPECT_NE(readingMessage(reading, {.number = 4, .kept = false}, volts).find(R"("status": "not_kept")"),
            std::string::npos);
}

// Whole values get ".0" so that a reader which tells integers from fractions sees one type
// throughout. The digits are the fewest that read back as the same float: the smallest one,
// written 1.4e-45 here, needs only "1e-45".
TEST(ReadingMessageTest, ReadingIsAlwaysANumberWithAFractionOrAnExponent) {
  struct Case {
    float value;
    const char* json;
  };
  const Case cases[] = {
      {0.0f, "0.0"},         {-0.0f, "-0.0"},
      {6.0f, "6.0"},         {-12.0f, "-12.0"},
      {1.5f, "1.5"},         {1e-6f, "1e-06"},
      {12345.6f, "12345.6"}, {1e10f, "1e+10"},
      {100000.0f, "1e+05"},  {-3.4028235e38f, "-3.4028235e+38"},
      {1.4e-45f, "1e-45"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.json);
    // The text comparison is what checks the sign of zero; the float comparison after it takes
    // -0.0 and 0.0 as equal.
    EXPECT_EQ(jsonReadingNumber(c.value), c.json);
    EXPECT_EQ(std::strtof(c.json, nullptr), c.value) << "reads back as the same Real32";
  }
}

TEST(RunMessageTest, StartAndEndWithTheRunAndTheUnit) {
  RunDescription run{.run = "6f1c2b9e-8f3a-4d2b-9c1e-0a5b7c9d1e2f",
                     .instrument = "TEKTRONIX,THS 720P,0,CF:91.1CT FV:v1.00 DMM:v1.05",
                     .settings = ":DMM:FUNCTION \"OHMS\";RANGE AUTO",
                     .unit = "\u03a9",
                     .intervalSeconds = 2,
                     .limit = 100,
                     .start = {2026, 12, 22, 9, 30, 15, 0, 7, 0}};
  // In the raw literals the backslashes before OHMS are part of the expected JSON: the quotes of
  // the settings arrive escaped. The ohm sign is expected as plain UTF-8, and an offset of zero as
  // "+00:00", not "Z".
  EXPECT_EQ(runStartedMessage(run),
            R"({"state": "logging", "run": "6f1c2b9e-8f3a-4d2b-9c1e-0a5b7c9d1e2f", )"
            R"("instrument": "TEKTRONIX,THS 720P,0,CF:91.1CT FV:v1.00 DMM:v1.05", )"
            R"("settings": ":DMM:FUNCTION \"OHMS\";RANGE AUTO", "unit": "Ω", "interval_s": 2, "limit": 100, )"
            R"("start": "2026-12-22T09:30:15.007+00:00"})");
  const LocalTime stop{2026, 12, 22, 9, 33, 35, 0, 500, 0};
  // With the unit taken away the field stays and turns null, so a reader finds the same keys in
  // every run message.
  run.unit.reset();
  EXPECT_EQ(
      runEndedMessage(run, RunEnd::stopped, stop, 7),
      R"({"state": "stopped", "run": "6f1c2b9e-8f3a-4d2b-9c1e-0a5b7c9d1e2f", )"
      R"("instrument": "TEKTRONIX,THS 720P,0,CF:91.1CT FV:v1.00 DMM:v1.05", )"
      R"("settings": ":DMM:FUNCTION \"OHMS\";RANGE AUTO", "unit": null, "interval_s": 2, "limit": 100, )"
      R"("start": "2026-12-22T09:30:15.007+00:00", "stop": "2026-12-22T09:33:35.500+00:00", "readings": 7})");
  EXPECT_EQ(runStateWord(RunEnd::done), "done");
  EXPECT_EQ(runStateWord(RunEnd::lost), "lost");
}

TEST(RunMessageTest, EachRunHasItsOwnIdentifier) {
  // The form of a random (version 4) UUID: the third group starts with 4 and the fourth with 8, 9,
  // a or b. regex_match needs the whole string to fit, so stray characters at either end fail too.
  const std::regex kUuid("[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}");
  std::string first = newRunIdentifier();
  std::string second = newRunIdentifier();
  EXPECT_TRUE(std::regex_match(first, kUuid)) << first;
  EXPECT_TRUE(std::regex_match(second, kUuid)) << second;
  EXPECT_NE(first, second);
}

TEST(DiscoveryTest, NodeTakesOnlyTheCharactersDiscoveryAllows) {
  EXPECT_EQ(discoveryNode("lab/bench1"), "lab_bench1");
  // Replacement goes byte by byte: the two UTF-8 bytes of the umlaut give two underscores, the
  // slash and the space one each, while letters, digits and the hyphen stay.
  EXPECT_EQ(discoveryNode("Lab-2/b\xc3\xa4nk 3"), "Lab-2_b__nk_3");
}

TEST(DiscoveryTest, SensorsOfTheReadingAndItsStatusWithTheDevice) {
  RunDescription run{.instrument = "TEKTRONIX,THS 720P,B010203,CF:91.1CT FV:v1.00 DMM:v1.05",
                     .unit = "V",
                     .intervalSeconds = 10};
  std::vector<DiscoveryMessage> messages = discoveryMessages("homeassistant", "lab/bench1", run);
  // Has to stop the test on failure, because the elements are indexed below.
  ASSERT_EQ(messages.size(), 2u);
  // The instrument's identification is split at its commas into manufacturer, model, serial number
  // and version. The name keeps the topic's slash; the identifier uses the cleaned node.
  const std::string device =
      R"("device": {"identifiers": ["mevrak_lab_bench1"], "name": "lab/bench1", "manufacturer": "TEKTRONIX", )"
      R"("model": "THS 720P", "serial_number": "B010203", "sw_version": "CF:91.1CT FV:v1.00 DMM:v1.05"})";
  // Both sensors end with these fields. An interval of 10 s gives an expiry of 30 s, so one late
  // reading does not make the sensor unavailable.
  const std::string common = R"("state_topic": "lab/bench1", "availability_topic": "lab/bench1/status", )"
                             R"("json_attributes_topic": "lab/bench1/run", "expire_after": 30, )" +
                             device;
  EXPECT_EQ(messages[0].topic, "homeassistant/sensor/mevrak_lab_bench1/reading/config");
  EXPECT_EQ(messages[0].payload,
            R"({"name": "Reading", "unique_id": "mevrak_lab_bench1_reading", )"
            R"("value_template": "{{ value_json.reading }}", "unit_of_measurement": "V", )"
            R"("device_class": "voltage", "state_class": "measurement", )" +
                common + "}");
  EXPECT_EQ(messages[1].topic, "homeassistant/sensor/mevrak_lab_bench1/status/config");
  // The status is a word, so this sensor has no unit, device class or state class.
  EXPECT_EQ(messages[1].payload, R"({"name": "Reading status", "unique_id": "mevrak_lab_bench1_status", )"
                                 R"("value_template": "{{ value_json.status }}", )" +
                                     common + "}");
}

TEST(DiscoveryTest, DeviceClassFollowsTheUnit) {
  struct Case {
    std::optional<std::string> unit;
    // Each fragment runs on to "state_class", which proves that nothing stands between: for ohms
    // no device class, and without a unit neither field.
    const char* fields;
  };
  const Case cases[] = {
      {"V", R"("unit_of_measurement": "V", "device_class": "voltage", "state_class")"},
      {"A", R"("unit_of_measurement": "A", "device_class": "current", "state_class")"},
      // Home Assistant has no class for ohms.
      {"\u03a9", R"("unit_of_measurement": "Ω", "state_class")"},
      {std::nullopt, R"("value_template": "{{ value_json.reading }}", "state_class")"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.fields);
    // Copied by value, since the vector it comes from is a temporary that is gone at the end of
    // the statement.
    std::string config = discoveryMessages("ha", "b", {.unit = c.unit, .intervalSeconds = 1})[0].payload;
    EXPECT_NE(config.find(c.fields), std::string::npos) << config;
  }
}

}  // namespace
}  // namespace mevrak
