/*
 * Pins the exact JSON text published for readings and for the state of a run, from string escaping
 * up to whole messages. Readings are formatted from a taken reading and its place in the run, run
 * messages from one description shared by start and end. Comparing whole strings makes field
 * order, spacing and number format part of what is checked.
 */
#include "publish/publish_messages.h"

#include <gtest/gtest.h>

namespace mevrak {
namespace {

TEST(JsonStringTest, EscapesWhatJsonAsksAndKeepsEveryByte) {
  struct Case {
    // A std::string with a given length, since a NUL would end a C string: the nul/bell case is
    // nine bytes, 3 + 1 + 4 + 1.
    std::string text;
    const char* json;
  };
  // The byte pair c2 b5 is valid UTF-8 and passes unchanged. A byte that forms no valid sequence,
  // such as e6 followed by V or a c2 at the end, is escaped as the code point of the same number.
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
  for (const Case& c : cases) EXPECT_EQ(jsonString(c.text), c.json);
}

TEST(ReadingMessageTest, FieldsAsTheCsvFileHasThem) {
  TakenReading reading{
      .status = ReadingStatus::ok, .value = 1.5f, .sentAt = {2026, 12, 22, 19, 40, 1, 12, 123, 3600}};
  // 988'657'000 ns is 0.988657 s, which rounds to 0.989; the offset of 3600 s becomes +01:00.
  EXPECT_EQ(
      readingMessage(reading, {.number = 1, .elapsedNanoseconds = 988'657'000}),
      R"({"n": 1, "time": "2026-12-22T19:40:01.123+01:00", "elapsed_s": 0.989, "reading": 1.5, "status": "ok"})");
  reading.value = 1e-6f;
  EXPECT_EQ(
      readingMessage(reading, {.number = 2, .elapsedNanoseconds = 1'977'314'000}),
      R"({"n": 2, "time": "2026-12-22T19:40:01.123+01:00", "elapsed_s": 1.977, "reading": 1e-06, "status": "ok"})");
  // The value stays 1e-6 in the struct, yet null is expected: the status decides whether a number
  // is shown.
  reading.status = ReadingStatus::noReply;
  reading.sentAt.utcOffsetSeconds = -5 * 3600;
  EXPECT_EQ(
      readingMessage(reading, {.number = 3, .elapsedNanoseconds = 2'965'971'000}),
      R"({"n": 3, "time": "2026-12-22T19:40:01.123-05:00", "elapsed_s": 2.966, "reading": null, "status": "no_reply"})");
  // The disk refused its sample line: the CSV file's status for it.
  reading.status = ReadingStatus::ok;
  // With kept false only the status word changes; the number stays, unlike after a missing reply.
  EXPECT_EQ(
      readingMessage(reading, {.number = 4, .elapsedNanoseconds = 3'954'628'000, .kept = false}),
      R"({"n": 4, "time": "2026-12-22T19:40:01.123-05:00", "elapsed_s": 3.955, "reading": 1e-06, "status": "not_kept"})");
}

TEST(RunMessageTest, StartEndAndLastWill) {
  RunDescription run{.instrument = "TEKTRONIX,THS 720P,0,CF:91.1CT FV:v1.00 DMM:v1.05",
                     .settings = ":DMM:FUNCTION \"DCV\";RANGE AUTO",
                     .intervalSeconds = 2,
                     .limit = 100,
                     .start = {2026, 12, 22, 9, 30, 15, 0, 7, 0}};
  // The 7 ms are padded to .007, and a zero offset is written as +00:00, not Z.
  EXPECT_EQ(runStartedMessage(run),
            R"({"state": "logging", "instrument": "TEKTRONIX,THS 720P,0,CF:91.1CT FV:v1.00 DMM:v1.05", )"
            R"("settings": ":DMM:FUNCTION \"DCV\";RANGE AUTO", "interval_s": 2, "limit": 100, )"
            R"("start": "2026-12-22T09:30:15.007+00:00"})");
  const LocalTime stop{2026, 12, 22, 9, 33, 35, 0, 500, 0};
  // The end message repeats the whole start message, so it can be read without it.
  EXPECT_EQ(
      runEndedMessage(run, RunEnd::stopped, stop, 7),
      R"({"state": "stopped", "instrument": "TEKTRONIX,THS 720P,0,CF:91.1CT FV:v1.00 DMM:v1.05", )"
      R"("settings": ":DMM:FUNCTION \"DCV\";RANGE AUTO", "interval_s": 2, "limit": 100, )"
      R"("start": "2026-12-22T09:30:15.007+00:00", "stop": "2026-12-22T09:33:35.500+00:00", "readings": 7})");
  EXPECT_EQ(runStateWord(RunEnd::done), "done");
  EXPECT_EQ(runStateWord(RunEnd::lost), "lost");
  EXPECT_EQ(runGoneMessage(), R"({"state": "gone"})");
}

}  // namespace
}  // namespace mevrak
