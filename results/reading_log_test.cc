/*
 * The tests pin down the CSV log from two sides: the text functions are called directly with
 * tables of values and expected text, and the log itself is driven through the program as a run
 * would drive it. In the second part `open` puts the log among `program.receivers`, `logReading`
 * passes it a reading, and the bytes on disk, the exit status and standard error are compared with
 * what is expected. Clearing the receivers destroys the log, and that is how a test reaches the
 * end of a run. The disk faults in the last test are set up after the log is open, so its header
 * is already written by then.
 */
#include "results/reading_log.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "platform/fake_system_calls.h"
#include "tests/kit/program_fixture.h"

namespace mevrak {
namespace {

constexpr std::int64_t kEighteenTicks = 18 * kTickNanoseconds;  // one period at -I1

TEST(ReadingRowTest, ReadingAsItsShortestTextOrEmptyWithTheWordForTheFailure) {
  struct Case {
    ReadingStatus status;
    float value;
    const char* row;
    bool kept = true;  ///< its sample line reached the sample file
  };
  // The value 7 in the failed cases must not show: those rows have an empty reading column. A
  // reading that was not kept still shows its value when its status is ok (2.5), and `not_kept`
  // takes the place of the failure word in the last case. The expected text may differ from the
  // literal, as 1234.5678f gives 1234.5677, because both name the same Real32 and either reads
  // back equal.
  const Case cases[] = {
      {ReadingStatus::ok, 1.25f, "2026-12-22T19:40:01.123+01:00,0.989,1.25,ok,\n"},
      {ReadingStatus::ok, 0.1f, "2026-12-22T19:40:01.123+01:00,0.989,0.1,ok,\n"},
      {ReadingStatus::ok, 10.0000105f, "2026-12-22T19:40:01.123+01:00,0.989,10.0000105,ok,\n"},  // 9 digits
      {ReadingStatus::ok, 1234.5678f, "2026-12-22T19:40:01.123+01:00,0.989,1234.5677,ok,\n"},
      {ReadingStatus::ok, -0.5f, "2026-12-22T19:40:01.123+01:00,0.989,-0.5,ok,\n"},
      {ReadingStatus::ok, 0.0f, "2026-12-22T19:40:01.123+01:00,0.989,0,ok,\n"},
      {ReadingStatus::ok, 1e-6f, "2026-12-22T19:40:01.123+01:00,0.989,1e-06,ok,\n"},
      {ReadingStatus::ok, 1.4e-45f, "2026-12-22T19:40:01.123+01:00,0.989,1e-45,ok,\n"},
      {ReadingStatus::ok, -3.4028235e38f, "2026-12-22T19:40:01.123+01:00,0.989,-3.4028235e+38,ok,\n"},
      {ReadingStatus::ok, 12345.6f, "2026-12-22T19:40:01.123+01:00,0.989,12345.6,ok,\n"},
      {ReadingStatus::noReply, 7.0f, "2026-12-22T19:40:01.123+01:00,0.989,,no_reply,\n"},
      {ReadingStatus::lineError, 7.0f, "2026-12-22T19:40:01.123+01:00,0.989,,line_error,\n"},
      {ReadingStatus::noNumber, 7.0f, "2026-12-22T19:40:01.123+01:00,0.989,,no_number,\n"},
      {ReadingStatus::outOfRange, 7.0f, "2026-12-22T19:40:01.123+01:00,0.989,,out_of_range,\n"},
      {ReadingStatus::instrumentLost, 7.0f, "2026-12-22T19:40:01.123+01:00,0.989,,instrument_lost,\n"},
      {ReadingStatus::overload, 7.0f, "2026-12-22T19:40:01.123+01:00,0.989,,overload,\n"},
      {ReadingStatus::ok, 2.5f, "2026-12-22T19:40:01.123+01:00,0.989,2.5,not_kept,\n", false},
      {ReadingStatus::noReply, 7.0f, "2026-12-22T19:40:01.123+01:00,0.989,,not_kept,\n", false},
  };
  for (const Case& c : cases) {
    TakenReading reading{
        .status = c.status, .value = c.value, .sentAt = {2026, 12, 22, 19, 40, 1, 12, 123, 3600}};
    std::string row = readingRow(reading, {.elapsedNanoseconds = kEighteenTicks, .kept = c.kept});
    EXPECT_EQ(row, c.row) << c.value;
    if (c.status != ReadingStatus::ok || !c.kept) continue;
    // The reading starts at character 36: the time takes 29 characters and its comma one, then
    // "0.989," takes six. A change to the width of either column moves this offset.
    std::string text = row.substr(36, row.find(',', 36) - 36);
    EXPECT_EQ(std::strtof(text.c_str(), nullptr), c.value) << text << " reads back as the same Real32";
  }
}

TEST(ReadingRowTest, TimeWithItsMillisecondsAndTheOffsetFromUtc) {
  struct Case {
    LocalTime time;
    const char* text;
  };
  // The last two numbers are the milliseconds and the offset in seconds. The number before them
  // does not reach the text: 0 beside 40 still gives ".040". For a negative offset the hours and
  // minutes come from its size, so -34200 s is "-09:30"; rounding the hours down instead would
  // give -10.
  const Case cases[] = {
      {{2026, 12, 22, 19, 40, 1, 12, 123, 3600}, "2026-12-22T19:40:01.123+01:00"},
      {{2027, 1, 2, 3, 4, 5, 0, 5, -5 * 3600}, "2027-01-02T03:04:05.005-05:00"},
      {{2027, 7, 1, 12, 0, 0, 0, 0, -(9 * 3600 + 30 * 60)}, "2027-07-01T12:00:00.000-09:30"},
      {{2027, 7, 1, 12, 0, 0, 0, 40, 5 * 3600 + 45 * 60}, "2027-07-01T12:00:00.040+05:45"},
      {{2027, 7, 1, 12, 0, 0, 0, 0, 0}, "2027-07-01T12:00:00.000+00:00"},
      // The last millisecond of a year is that millisecond: nothing carries into the next second, day or
      // year.
      {{2026, 12, 31, 23, 59, 59, 99, 999, 14 * 3600}, "2026-12-31T23:59:59.999+14:00"},
  };
  for (const Case& c : cases) EXPECT_EQ(isoTimeText(c.time), c.text);
}

TEST(ReadingRowTest, ElapsedSecondsToTheNearestMillisecond) {
  struct Case {
    std::int64_t nanoseconds;
    const char* text;
  };
  // Half a millisecond rounds up: 999'499'999 stays at 0.999, one nanosecond more gives 1.000. Two
  // periods are 1977.31 ms, hence 1.977 and not twice the rounded 0.989. A time just below zero
  // shows no minus sign.
  const Case cases[] = {
      {0, "0.000"},
      {kEighteenTicks, "0.989"},  // 988.657 ms
      {2 * kEighteenTicks, "1.977"},
      {999'499'999, "0.999"},
      {999'500'000, "1.000"},  // rounding carries into the seconds
      {59'999'500'000, "60.000"},
      {86'400'000'000'000, "86400.000"},
      {-1, "0.000"},
  };
  for (const Case& c : cases) EXPECT_EQ(elapsedSecondsText(c.nanoseconds), c.text) << c.nanoseconds;
}

class ReadingLogTest : public ProgramFixture {
 protected:
  /// Runs `action` as a step and gives what it wrote on standard error.
  template <class Action>
  std::string standardErrorOf(Action&& action) {
    // Text still buffered is pushed out before the capture starts, and again before it ends, so
    // that each message lands on the right side. An error raised by the action does not leave the
    // step; a test asks `control.lastError()` for it.
    std::fflush(stderr);
    testing::internal::CaptureStderr();
    control.step(std::forward<Action>(action));
    std::fflush(stderr);
    return testing::internal::GetCapturedStderr();
  }
  /// The exit status the run ended with; -1 when it did not end.
  int endStatusOfOpening() {
    // Ending the program arrives here as an exception, which lets the test go on. Inside the
    // handler `end` is that exception and hides the `end` whose events the tests read.
    try {
      open(csvName);
    } catch (const ProgramEnd& end) {
      return end.status;
    }
    return -1;
  }
  /// Opens the CSV file `name` as the run's receiver, as the run sequence does.
  void open(const std::string& name) {
    // The program owns the log from here on. A plain string always makes a filled optional, so
    // this helper cannot ask for the case where no CSV file is named.
    if (auto log = openReadingLog(program, name)) program.receivers.push_back(std::move(log));
  }
  /// The CSV file the opening in `endStatusOfOpening` names.
  std::string csvName;
  /// The reading just taken, and when the sampling timer was switched on.
  TakenReading reading;
  std::int64_t timerOnNanoseconds = 0;
  /// Hands the reading just taken to the receivers, as the sampling step does.
  void logReading() {
    // Elapsed time is a difference, so with the timer on at tick 3 a reading sent at tick 21
    // counts 18 ticks, or 0.989 s.
    const ReadingPlace place{1, reading.sentNanoseconds - timerOnNanoseconds, true};
    for (auto& receiver : program.receivers) receiver->readingTaken(reading, place);
  }
  // The time of day comes from the test's wall clock, which `tick` does not move. Rows logged at
  // different ticks therefore share one time and differ in their elapsed seconds.
  TakenReading readingAt(std::uint64_t tick, float value) {
    return {.status = ReadingStatus::ok,
            .value = value,
            .sentTick = tick,
            .sentAt = wallClock.time,
            .sentNanoseconds = static_cast<std::int64_t>(tick) * kTickNanoseconds};
  }
};

TEST_F(ReadingLogTest, NameAlreadyTakenOrNotWritableRefusesTheRunAndChangesNothing) {
  std::ofstream("victim") << "precious";
  std::ofstream("log.csv") << "earlier run\n";
  // The link itself counts as the name taken. Following it would put the header into `victim`,
  // which the check of its bytes below would show.
  std::filesystem::create_symlink("victim", "link.csv");
  struct Case {
    const char* name;
    const char* message;
  };
  const Case cases[] = {
      {"log.csv", "mevrak: CSV file log.csv exists; it is kept and no run starts\n"},
      {"link.csv", "mevrak: CSV file link.csv exists; it is kept and no run starts\n"},
      {"no/such/log.csv",
       "mevrak: CSV file no/such/log.csv cannot be made (No such file or directory); no run starts\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    csvName = c.name;
    // Each case expects exactly one "close" and one "restore", in that order, so the events of the
    // case before must go first.
    end.events.clear();
    int status = -1;
    std::string message = standardErrorOf([&] { status = endStatusOfOpening(); });
    EXPECT_EQ(status, static_cast<int>(ExitStatus::refused));
    EXPECT_EQ(message, c.message);
    EXPECT_EQ(end.events, (std::vector<std::string>{"close", "restore"}));
    EXPECT_TRUE(program.receivers.empty());
  }
  EXPECT_EQ(fileBytes("log.csv"), "earlier run\n");
  EXPECT_EQ(fileBytes("victim"), "precious");
  EXPECT_TRUE(std::filesystem::is_symlink("link.csv"));
}

TEST_F(ReadingLogTest, ANameOfTheRunsOwnFilesRefusesTheRunAndIsNeverMade) {
  // By name where the file is not there yet, by device and inode where it is: another spelling of the same
  // file is the same file.
  std::filesystem::create_directory("sub");
  // `here` leads back to the current directory, so `here/OUT.TXT` reaches the existing file by a
  // different path and can be matched by device and inode.
  std::filesystem::create_directory_symlink(".", "here");
  std::ofstream("OUT.TXT") << "earlier results";
  struct Case {
    const char* resultsName;
    const char* csvName;
    const char* what;
  };
  // Results names are padded with blanks to twelve characters, while the CSV names carry none; the
  // two must still match. Join files count beside the results file, so the one in `sub` is refused
  // when the results go to `sub`.
  const Case cases[] = {
      {"MEVRAK.TXT  ", "MEVRAK.TXT", "the results file"},
      {"MEVRAK.TXT  ", "./sub/../MEVRAK.TXT", "the results file"},
      {"OUT.TXT     ", "here/OUT.TXT", "the results file"},
      {"SUB/R.TXT   ", "sub/R.TXT", nullptr},  // upper-case directory: another name
      {"MEVRAK.TXT  ", "dmm1.tmp", "a temporary file of the run"},
      {"MEVRAK.TXT  ", "here/dmm2.tmp", "a temporary file of the run"},
      {"MEVRAK.TXT  ", ".mevrak-join-x1Y2z3", "a temporary file of the run"},
      {"sub/R.TXT   ", "sub/.mevrak-join-x1Y2z3", "a temporary file of the run"},
      {"MEVRAK.TXT  ", ".", "the directory the run locks"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.csvName);
    program.options.resultsName = c.resultsName;
    csvName = c.csvName;
    // This also destroys the log of the one accepted case, which had no row and so removes its
    // file `sub/R.TXT` before the next case runs.
    program.receivers.clear();
    int status = -1;
    std::string message = standardErrorOf([&] { status = endStatusOfOpening(); });
    if (c.what == nullptr) {
      EXPECT_EQ(status, -1);
      EXPECT_EQ(program.receivers.size(), 1u);
      continue;
    }
    EXPECT_EQ(status, static_cast<int>(ExitStatus::refused));
    EXPECT_EQ(message, "mevrak: CSV file " + std::string(c.csvName) + " is " + c.what + "; no run starts\n");
    EXPECT_TRUE(program.receivers.empty());
  }
  program.receivers.clear();
  // Checked on disk because a refusal that came after creating the file would give the same
  // message and status.
  EXPECT_FALSE(std::filesystem::exists("MEVRAK.TXT"));
  EXPECT_FALSE(std::filesystem::exists("dmm1.tmp"));
  EXPECT_EQ(fileBytes("OUT.TXT"), "earlier results");
}

TEST_F(ReadingLogTest, HeaderIsOnDiskAtOnceAndEachRowAsItIsWritten) {
  open("log.csv");
  ASSERT_EQ(program.receivers.size(), 1u);
  EXPECT_EQ(fileBytes("log.csv"), "time,elapsed_s,reading,status,unit\n");
  timerOnNanoseconds = 3 * kTickNanoseconds;
  reading = readingAt(21, 1.5f);
  logReading();
  // The file is read while the log is still open, so the row must have been written out by the
  // call itself and not by closing.
  EXPECT_EQ(fileBytes("log.csv"),
            "time,elapsed_s,reading,status,unit\n2026-12-22T09:30:15.203+01:00,0.989,1.5,ok,\n");
  program.receivers.clear();
  EXPECT_TRUE(std::filesystem::exists("log.csv")) << "a file with rows stays";
}

TEST_F(ReadingLogTest, FileThatGotNoRowIsTakenAwayAtTheEnd) {
  // A run that never reached its instrument must not leave a file that refuses the next run.
  open("log.csv");
  ASSERT_TRUE(std::filesystem::exists("log.csv"));
  program.receivers.clear();
  EXPECT_FALSE(std::filesystem::exists("log.csv"));
}

TEST_F(ReadingLogTest, RowsTheDiskRefusedFollowWholeOnceItTakesThem) {
  open("log.csv");
  ASSERT_EQ(program.receivers.size(), 1u);
  std::string message;
  {
    SystemCallFaults faults;
    // Ten bytes, "2026-12-22", reach the disk before the second write fails. The rest of that row
    // waits, the second row joins it when the third write fails, and the third row's write carries
    // all of it out.
    faults.shortenWrite(10);              // the first row goes out in part,
    faults.fail(Call::write, ENOSPC, 2);  // then the disk is full
    faults.fail(Call::write, ENOSPC, 3);  // and still full for the second row
    reading = readingAt(18, 1.0f);
    message = standardErrorOf([&] { logReading(); });
    EXPECT_EQ(control.lastError(), error::deviceIoError);
    reading = readingAt(36, 2.0f);
    message += standardErrorOf([&] { logReading(); });
    reading = readingAt(54, 3.0f);
    message += standardErrorOf([&] { logReading(); });
  }
  // The first row continues right after its ten bytes, with nothing repeated or missing, and the
  // order is that of the readings. The elapsed times are 18, 36 and 54 ticks; the last is 2965.97
  // ms, hence 2.966.
  EXPECT_EQ(fileBytes("log.csv"),
            "time,elapsed_s,reading,status,unit\n"
            "2026-12-22T09:30:15.203+01:00,0.989,1,ok,\n"
            "2026-12-22T09:30:15.203+01:00,1.977,2,ok,\n"
            "2026-12-22T09:30:15.203+01:00,2.966,3,ok,\n");
  // Two rows were refused, yet the text gathered from all three steps holds a single line.
  EXPECT_EQ(
      message,
      "mevrak: CSV file log.csv cannot be written (No space left on device); its rows wait until it can\n")
      << "said once";
}

}  // namespace
}  // namespace mevrak
