/*
 * Checks the results-file functions against real files: the bytes of the finished file, what is
 * left in the directory, the text on standard error and the exit status. Most tests follow one
 * path: `takeReadings` fills the sample file and the statistics, `writeResultsFile` joins it with
 * the header, and the outcome is read back. The `program` and `control` objects of the fixture
 * carry the state between these calls, so the sample file has to be closed before the join. Disk
 * failures are injected with `SystemCallFaults`, while links, other users' files and locks are set
 * up for real in the directory.
 */
#include "results/results_file.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <optional>
#include <regex>
#include <sstream>

#include "platform/fake_system_calls.h"
#include "tests/kit/program_fixture.h"
#include "text/number_format.h"

namespace mevrak {
namespace {

// Cuts only at CR LF, and a last piece without one still counts: "a\r\nb" gives "a" and "b". Text
// that ends in CR LF gives no empty line at the end, and empty text gives no lines at all.
std::vector<std::string> linesOf(const std::string& bytes) {
  std::vector<std::string> lines;
  for (std::size_t at = 0; at < bytes.size();) {
    std::size_t end = bytes.find("\r\n", at);
    if (end == std::string::npos) end = bytes.size();
    lines.push_back(bytes.substr(at, end - at));
    // Without a closing CR LF this goes two past the size, which ends the loop just as well.
    at = end + 2;
  }
  return lines;
}

class ResultsFileTest : public ProgramFixture {
 protected:
  // Plays the part of a logging run: the readings go through the real channel, the statistics and
  // run details are set by hand. The statistics pile up from call to call, so a test that checks
  // them after a second call must reset `program.stats` first. `sumReal64` and `sumOverflowed` are
  // not touched here.
  void takeReadings(const std::vector<float>& readings) {
    control.step([&] { openOutChannel(program, kSampleFileName, LineSync::everyLine); });
    for (float value : readings) {
      // Has to be read before `measuredCount` goes up. The first reading becomes both minimum and
      // maximum, so whatever those fields held at the start cannot win.
      bool first = program.stats.measuredCount == 0;
      program.stats.minValue = first ? value : std::min(program.stats.minValue, value);
      program.stats.maxValue = first ? value : std::max(program.stats.maxValue, value);
      program.stats.sumValue += value;
      ++program.stats.sampleCount;
      ++program.stats.measuredCount;
      control.step([&] { writeSampleLine(program, value); });
    }
    closeOutChannel(program);
    // These values are spelled out again in `header`; a change to one needs the same change in the
    // other.
    program.info.instrumentId = "TEKTRONIX,THS720P,0,CF:91.1CT";
    program.info.dmmSettings = ":DMM:FUNCTION DCV";
    program.info.startDate = "12-22-2026";
    program.info.startTime = "09:30:15";
    program.info.stopDate = "12-22-2026";
    program.info.stopTime = "09:30:45";
  }
  // The eight header lines as bytes. Only the count line ("readings,interval") and the statistics
  // line (minimum, mean, maximum) differ between tests; the rest repeats what `takeReadings` set.
  std::string header(const std::string& countLine, const std::string& statisticsLine) {
    return "\"0.96\",\"TEKTRONIX,THS720P,0,CF:91.1CT\"\r\n"
           "\"12-22-2026\",\"09:30:15\",\"12-22-2026\",\"09:30:45\"\r\n" +
           countLine + "\r\n" + statisticsLine +
           "\r\n\":DMM:FUNCTION DCV\"\r\nReserved1\r\nReserved2\r\nReserved3\r\n";
  }
};

TEST_F(ResultsFileTest, HeaderAndReadingsByteForByteAndNoTemporaryFileLeft) {
  program.options.intervalSeconds = 10;
  takeReadings({1.2f, 1.25f, 1.3f});
  writeResultsFile(program);
  // Three readings at 10 seconds give "3,10", and the mean is 3.75 / 3 = 1.25. The picture has
  // nine places, so 1.2 is padded with three blanks to "   1.2000".
  EXPECT_EQ(fileBytes("MEVRAK.TXT"),
            header("3,10", "   1.2000,   1.2500,   1.3000") + "   1.2000\r\n   1.2500\r\n   1.3000\r\n");
  EXPECT_FALSE(std::filesystem::exists(kSampleFileName));
  EXPECT_FALSE(std::filesystem::exists(kHeaderFileName));
  EXPECT_EQ(output.bytes, "") << "silent without -V";
}

TEST_F(ResultsFileTest, NoMeasurementGivesTheEightLineFileWithNaNStatistics) {
  // No reading at all, or only failed ones: no minimum, mean or maximum.
  program.options.intervalSeconds = 1;
  takeReadings({});
  writeResultsFile(program);
  EXPECT_EQ(fileBytes("MEVRAK.TXT"), header("0,1", "NaN,NaN,NaN"));

  control.step([&] { openOutChannel(program, kSampleFileName, LineSync::everyLine); });
  control.step([&] { writeFailedSampleLine(program); });
  closeOutChannel(program);
  // One reading was counted but none measured. The fives are leftovers that must not show up: the
  // expected line is NaN although minimum, sum and maximum hold numbers.
  program.stats = {.sampleCount = 1, .minValue = 5, .sumValue = 5, .maxValue = 5};
  writeResultsFile(program);
  // The failed reading counts in "1,1" and keeps its own line. It is also enough to replace the
  // file that the first half of the test made, which a run without any reading would not do.
  EXPECT_EQ(fileBytes("MEVRAK.TXT"), header("1,1", "NaN,NaN,NaN") + "NaN\r\n");
}

TEST_F(ResultsFileTest, StatisticsBeyondTheStartValuesAndASumBeyondTheReal32Range) {
  // Every reading above 9.9E+11, and a Real32 sum that would overflow: the mean comes from the Real64 sum.
  program.options.intervalSeconds = 1;
  takeReadings({3e38f, 3e38f});
  // Real32 ends near 3.4E+38, so the sum 6E+38 does not fit. The three fields are set as they
  // stand after such a run: the Real32 sum stays at the first reading and the Real64 sum holds
  // both, which makes the mean 6E+38 / 2 = 3E+38.
  program.stats.sumValue = 3e38f;
  program.stats.sumReal64 = 6e38;
  program.stats.sumOverflowed = true;
  writeResultsFile(program);
  // Index 3 is the statistics line. The D in the mean's exponent marks a Real64 text, the E in the
  // other two a Real32 text.
  EXPECT_EQ(linesOf(fileBytes("MEVRAK.TXT"))[3], " 3E+38, 3D+38, 3E+38");
}

TEST_F(ResultsFileTest, ADoubleQuoteInTheIdentityOrTheSettingsIsWrittenAsAnApostropheAndSaid) {
  takeReadings({1.0f});
  // The header puts these fields between double quotes, so a quote inside one would end the field
  // early for a program that reads the file.
  program.info.instrumentId = "TEKTRONIX,THS 720P,\"X\"";
  program.info.dmmSettings = ":DMM:FUNCTION \"DCV\"";
  // Flushing first keeps text that was written earlier out of the captured part.
  std::fflush(stderr);
  testing::internal::CaptureStderr();
  writeResultsFile(program);
  std::string said = testing::internal::GetCapturedStderr();
  std::vector<std::string> lines = linesOf(fileBytes("MEVRAK.TXT"));
  EXPECT_EQ(lines[0], "\"0.96\",\"TEKTRONIX,THS 720P,'X'\"");
  EXPECT_EQ(lines[4], "\":DMM:FUNCTION 'DCV'\"");
  // Each changed field gets a line of its own, the identity before the settings.
  EXPECT_EQ(said,
            "mevrak: a double quote in the instrument's identity is written as an apostrophe in the results "
            "file\n"
            "mevrak: a double quote in the DMM settings is written as an apostrophe in the results file\n");
}

TEST_F(ResultsFileTest, ValuesThePictureCannotHoldAreWrittenAsTheirNumberText) {
  // `same` means that the written text turns back into exactly the same Real32; `rounded` rows
  // make no such promise and are left out of the check at the end.
  enum class ReadBack { same, rounded };
  struct Case {
    float value;
    const char* line;
    ReadBack readBack = ReadBack::same;
  };
  // A sign takes one of the picture's nine places: -999.9999 just fits, while -1000.0000 would
  // need ten, and so -1234.5 falls back to its number text too. At the small end 0.00006 rounds up
  // to 0.0001 and stays in the picture, but 0.00005 as a Real32 would round to 0.0000 and hide a
  // value that is not zero.
  const Case cases[] = {
      {1234.5678f, "1234.5677", ReadBack::rounded},  // the picture holds these: its bytes stay
      {-0.5f, "  -0.5000"},
      {0.0f, "   0.0000"},
      {0.00006f, "   0.0001", ReadBack::rounded},
      {-999.9999f, "-999.9999", ReadBack::rounded},
      {10000.0f, " 10000"},  // beyond the picture
      {12345.6f, " 12345.6"},
      {-1234.5f, "-1234.5"},
      {-999.99997f, "-1000", ReadBack::rounded},  // rounds out of the picture
      {1e-6f, " .000001"},                        // not zero, yet the picture shows zero
      {-1e-6f, "-.000001"},
      {0.00005f, " .00005"},  // the Real32 just below 0.00005
      {3.5e20f, " 3.5E+20"},
  };
  std::vector<float> values;
  std::string expected;
  for (const Case& each : cases) {
    values.push_back(each.value);
    expected += std::string(each.line) + "\r\n";
  }
  takeReadings(values);
  writeResultsFile(program);
  std::string bytes = fileBytes("MEVRAK.TXT");
  // Matching from "Reserved3" to the end of the file also shows that nothing stands between the
  // header and the first reading, or after the last one.
  EXPECT_TRUE(bytes.ends_with("Reserved3\r\n" + expected)) << bytes;
  for (const Case& each : cases) {
    if (each.readBack == ReadBack::same) {
      // Compared for exact equality, with no tolerance: the number text must carry enough digits
      // to give back the same Real32.
      EXPECT_EQ(toReal32(textToNumber(each.line)), each.value) << each.line;
    }
  }
}

TEST_F(ResultsFileTest, StatisticsThePictureCannotHoldAreWrittenAsTheirNumberText) {
  struct Case {
    std::vector<float> readings;
    const char* statistics;
  };
  // The mean of the first case shows the rounding of the Real32 sum. After the third reading
  // 13579.66736 is stored as 13579.66699, so the total is 12345.16699 and a quarter of it prints
  // as 3086.2917; an exact sum would print 3086.2918. In the second case 50001 / 2 = 25000.5 has
  // five digits before the point and leaves the picture.
  const Case cases[] = {
      {{1234.5678f, -0.5f, 12345.6f, -1234.5f}, "-1234.5,3086.2917, 12345.6"},
      {{20000.0f, 30001.0f}, " 20000, 25000.5, 30001"},  // the mean as a Real64
  };
  for (const Case& each : cases) {
    SCOPED_TRACE(each.statistics);
    // Without the reset the minimum -1234.5 and the sum of the first case would go into the
    // second.
    program.stats = {};
    takeReadings(each.readings);
    writeResultsFile(program);
    std::vector<std::string> lines;
    std::istringstream in(fileBytes("MEVRAK.TXT"));
    // `getline` cuts at the LF and leaves the CR, which `substr` takes off. That relies on each
    // line of the file ending in CR LF, since an empty piece would make the length wrap around.
    for (std::string line; std::getline(in, line);) lines.push_back(line.substr(0, line.size() - 1));
    ASSERT_GE(lines.size(), 4u);
    EXPECT_EQ(lines[3], each.statistics);
  }
}

TEST_F(ResultsFileTest, VerboseNamesAllTwelveCharactersOfTheName) {
  program.options.verbose = true;
  takeReadings({1.0f});
  writeResultsFile(program);
  // The results name is padded with blanks to twelve characters, and the message prints the
  // padding: "MEVRAK.TXT" is followed by two blanks before the line end.
  EXPECT_EQ(output.bytes,
            "Gathering additional information ...\r\n"
            "Combining files, saving result in MEVRAK.TXT  \r\n"
            "Deleting temporary files ...\r\n");
}

TEST_F(ResultsFileTest, ResultsThatCannotBeMadeKeepEveryReading) {
  // The folder NO does not exist, so the results file fails while both temporary files can still
  // be written in the current directory.
  program.options.resultsName = "NO/SUCH.TXT ";
  takeReadings({1.5f, 2.5f});
  std::fflush(stderr);
  testing::internal::CaptureStderr();
  writeResultsFile(program);
  std::string message = testing::internal::GetCapturedStderr();
  EXPECT_EQ(fileBytes(kSampleFileName), "   1.5000\r\n   2.5000\r\n");
  // The header file is complete before the join is tried, so it survives the failure together with
  // the readings.
  EXPECT_TRUE(fileBytes(kHeaderFileName).starts_with("\"0.96\""));
  EXPECT_EQ(std::count(message.begin(), message.end(), '\n'), 1);
  EXPECT_NE(message.find("NO/SUCH.TXT"), std::string::npos) << message;
  // The message gives the full path, so that the readings can be found from any directory.
  EXPECT_NE(message.find((directory.path() / kSampleFileName).string()), std::string::npos) << message;
}

TEST_F(ResultsFileTest, AResultsFileThatCannotBeMadeIsRefusedBeforeTheRun) {
  std::filesystem::create_directory("SUB");
  struct Case {
    const char* name;
    const char* said;
    int failure = 0;  ///< errno of the trial file where the disk refuses it
  };
  // Blanks at the end are padding and do not count as part of the name, whereas a blank between
  // other characters is refused. A name of blanks only leaves nothing, hence the two spaces in a
  // row in the first message.
  const Case cases[] = {
      {"            ", "mevrak: results file  cannot be made (no name given); no run starts\n"},
      {"MY FILE.TXT ",
       "mevrak: results file MY FILE.TXT cannot be made (a blank in the name); no run starts\n"},
      {"A+B.TXT     ",
       "mevrak: results file A+B.TXT cannot be made (a character no file name may hold); no run starts\n"},
      {"SUB         ", "mevrak: results file SUB cannot be made (it is a folder); no run starts\n"},
      {"SUB/        ", "mevrak: results file SUB/ cannot be made (it is a folder); no run starts\n"},
      {"NO/SUCH.TXT ",
       "mevrak: results file NO/SUCH.TXT cannot be made (No such file or directory); no run starts\n"},
      {"SUB/R.TXT   ", "mevrak: results file SUB/R.TXT cannot be made (Permission denied); no run starts\n",
       EACCES},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    program.options.resultsName = c.name;
    std::optional<SystemCallFaults> faults;
    // The failure is injected because permission bits would not stop a test run by root. The
    // optional lives for one turn of the loop, so the fault is gone before the next case.
    if (c.failure != 0) faults.emplace().fail(Call::mkostemp, c.failure);
    Ending ending = endingOf([&] { removeOldResults(program); });
    EXPECT_EQ(ending.standardError, c.said);
    EXPECT_EQ(ending.status, static_cast<int>(ExitStatus::refused));
  }
  // The same name as in the last case, now without the fault: the trial file can be made, so the
  // refusal came from the disk and not from the name.
  program.options.resultsName = "SUB/R.TXT   ";
  // Called without `control.step`, so the numbered error reaches the test; inside a step it would
  // only show in `control.lastError()`.
  try {
    removeOldResults(program);
    ADD_FAILURE() << "no file has the name yet";
  } catch (const NumberedError& failure) {
    EXPECT_EQ(failure.number(), error::fileNotFound) << "a name that can be made goes on";
  }
  EXPECT_TRUE(std::filesystem::is_empty("SUB")) << "the trial file is gone";
}

TEST_F(ResultsFileTest, ARunWithoutAReadingLeavesAnEarlierFileAsItIs) {
  // The temporary stream is closed at the end of the statement, so the bytes are in the file
  // before the next call looks at it.
  std::ofstream("MEVRAK.TXT") << "earlier results";
  takeReadings({});
  std::fflush(stderr);
  testing::internal::CaptureStderr();
  writeResultsFile(program);
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "mevrak: no reading was taken; the earlier results file MEVRAK.TXT is left as it was\n");
  EXPECT_EQ(fileBytes("MEVRAK.TXT"), "earlier results");
  EXPECT_FALSE(std::filesystem::exists(kSampleFileName));
  EXPECT_FALSE(std::filesystem::exists(kHeaderFileName));
  // The earlier file still stands under the results name, so the exit status is what tells a
  // script that this run made nothing.
  EXPECT_EQ(control.exitStatus(), ExitStatus::resultsNotMade) << "yesterday's file is not today's";
}

TEST_F(ResultsFileTest, ARunWhoseIntervalWasRefusedMakesNoResultsFile) {
  // Zero, a negative number and one second more than a day.
  for (std::int32_t interval : {0, -5, 86401}) {
    SCOPED_TRACE(interval);
    program.options.intervalSeconds = interval;
    program.options.verbose = true;
    takeReadings({});
    writeResultsFile(program);
    EXPECT_FALSE(std::filesystem::exists("MEVRAK.TXT"));
    EXPECT_FALSE(std::filesystem::exists(kSampleFileName));
    EXPECT_FALSE(std::filesystem::exists(kHeaderFileName));
    // The output is not cleared between the turns, so it has to stay empty over all three
    // intervals.
    EXPECT_EQ(output.bytes, "") << "nothing is gathered or combined";
  }
}

TEST_F(ResultsFileTest, AJoinFileAKilledRunLeftIsRemovedAndSaidOneInUseIsNot) {
  std::ofstream(".mevrak-join-AbC123") << "a whole copy";
  std::ofstream(".mevrak-join-InUse1") << "being made";
  std::unique_ptr<FileHandle> held = files.openForReading(".mevrak-join-InUse1", LinkPolicy::refuse);
  // The lock is what tells a join file in use from one left behind. `held` has to stay alive until
  // the checks are done, because closing it would let the lock go.
  ASSERT_TRUE(held->tryLock());
  std::fflush(stderr);
  testing::internal::CaptureStderr();
  // There is no MEVRAK.TXT here, so the call also raises error 53; the step takes it up and the
  // test goes on.
  control.step([&] { removeOldResults(program); });
  EXPECT_EQ(
      testing::internal::GetCapturedStderr(),
      "mevrak: removed .mevrak-join-AbC123, left by a run that ended while it made its results file (its "
      "readings are in the temporary files it left)\n");
  EXPECT_FALSE(std::filesystem::exists(".mevrak-join-AbC123"));
  EXPECT_TRUE(std::filesystem::exists(".mevrak-join-InUse1"));
}

TEST_F(ResultsFileTest, AFullDiskKeepsEveryReadingAndTheEarlierFileAndSaysWhy) {
  // Counted from the header on: its one block is the first write, the join's copies of the two files the
  // second and the third.
  const struct {
    const char* what;
    Call call;
    int nth;
    // Whether the header file was finished before the failure. Only a finished one is named in the
    // message, as a header cut short is of no use to the reader.
    bool headerWhole;
  } cases[] = {
      {"the header's first block", Call::write, 1, false},
      {"the join's copy", Call::write, 3, true},
      {"the join's sync", Call::fsync, 1, true},
      {"the rename", Call::rename, 1, true},
  };
  for (const auto& c : cases) {
    std::ofstream("MEVRAK.TXT") << "earlier";
    takeReadings({1.5f, 2.5f});
    // Set up after `takeReadings`, so the writes of the sample lines are not counted and `nth`
    // starts at the header.
    SystemCallFaults faults;
    faults.fail(c.call, ENOSPC, c.nth);
    std::fflush(stderr);
    testing::internal::CaptureStderr();
    writeResultsFile(program);
    std::string message = testing::internal::GetCapturedStderr();
    EXPECT_EQ(control.lastError(), error::deviceIoError) << c.what;
    std::string expected =
        "mevrak: results file MEVRAK.TXT not written (No space left on device); the "
        "readings are kept in " +
        (directory / kSampleFileName);
    if (c.headerWhole) expected += ", the header in " + (directory / kHeaderFileName);
    EXPECT_EQ(message, expected + "\n") << c.what;
    EXPECT_EQ(fileBytes(kSampleFileName), "   1.5000\r\n   2.5000\r\n") << c.what;
    EXPECT_EQ(fileBytes("MEVRAK.TXT"), "earlier") << c.what;
    std::vector<std::string> names = files.list(directory.path().string());
    // The three are the earlier results file and the two temporary files. A header file cut short
    // stays as well, even though the message does not name it.
    EXPECT_EQ(names.size(), 3u) << c.what << ": no join file stays";
    // A sample file left here would make the next turn's `openOutChannel` refuse the name.
    std::filesystem::remove(kSampleFileName);
    std::filesystem::remove(kHeaderFileName);
  }
}

TEST_F(ResultsFileTest, ResultsNotMadeWithoutAnyReadingSayNoneWasKept) {
  takeReadings({});
  SystemCallFaults faults;
  // The rename comes last, so the header file is already whole. There is no earlier results file,
  // which sets this case apart from the one where a run without readings leaves the old file
  // alone.
  faults.fail(Call::rename, ENOSPC);
  std::fflush(stderr);
  testing::internal::CaptureStderr();
  writeResultsFile(program);
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "mevrak: results file MEVRAK.TXT not written (No space left on device); no reading was kept, the "
            "header is in " +
                (directory / kHeaderFileName) + "\n");
}

TEST_F(ResultsFileTest, ASampleLineTheDiskRefusesIsSaidOnTheConsoleAndLeavesNoTrace) {
  control.step([&] { openOutChannel(program, kSampleFileName, LineSync::everyLine); });
  control.step([&] { writeSampleLine(program, 1.0f); });
  {
    SystemCallFaults faults;
    // The line "   2.0000\r\n" has eleven bytes. The first write takes five of them and the
    // second, for the other six, fails, so part of the line is already in the file and must be
    // taken back.
    faults.shortenWrite(5);
    faults.fail(Call::write, ENOSPC, 2);
    control.step([&] { writeSampleLine(program, 2.0f); });
  }
  EXPECT_EQ(control.lastError(), error::deviceIoError);
  EXPECT_EQ(output.bytes, "Reading not kept: No space left on device\r\n");
  // The faults ended with the block above. This line shows that the channel stays usable after a
  // failure and that the next reading starts at a clean line end.
  control.step([&] { writeSampleLine(program, 3.0f); });
  closeOutChannel(program);
  EXPECT_EQ(fileBytes(kSampleFileName), "   1.0000\r\n   3.0000\r\n");
}

TEST_F(ResultsFileTest, TheOldResultsStayUntilTheNewOnesReplaceThem) {
  std::ofstream("MEVRAK.TXT") << "old";
  control.step([&] { removeOldResults(program); });
  // An existing file raises no error; 53 comes only when no file has the name, as for NEW.TXT
  // below.
  EXPECT_EQ(control.lastError(), 0);
  EXPECT_EQ(fileBytes("MEVRAK.TXT"), "old");
  takeReadings({1.0f});
  writeResultsFile(program);
  EXPECT_TRUE(fileBytes("MEVRAK.TXT").ends_with("Reserved3\r\n   1.0000\r\n"));

  const struct {
    const char* name;
    int number;
  } cases[] = {{"NEW.TXT     ", error::fileNotFound}};
  for (const auto& c : cases) {
    program.options.resultsName = c.name;
    control.step([&] { removeOldResults(program); });
    EXPECT_EQ(control.lastError(), c.number) << c.name;
  }
}

TEST_F(ResultsFileTest, AnEarlierRunsFilesAreKeptUnderNewNamesAndAnEmptyOneIsDeleted) {
  const struct {
    const char* readings;
    const char* header;
    std::vector<std::string> kept;
  } cases[] = {
      {"   1.0000\r\n", nullptr, {"dmm1.tmp"}},
      {"   1.0000\r\n", "\"0.96\"\r\n", {"dmm1.tmp", "dmm2.tmp"}},
      {"", nullptr, {}},
  };
  for (const auto& c : cases) {
    // Empties the directory so that the search below finds files of the present case only.
    for (const auto& entry : std::filesystem::directory_iterator(directory.path())) {
      std::filesystem::remove(entry.path());
    }
    // An empty text still creates the file, with a length of zero; that is the third case, where
    // nothing is worth keeping.
    std::ofstream(kSampleFileName) << c.readings;
    if (c.header) std::ofstream(kHeaderFileName) << c.header;
    std::fflush(stderr);
    testing::internal::CaptureStderr();
    control.step([&] { keepEarlierRunFiles(program); });
    std::string message = testing::internal::GetCapturedStderr();
    EXPECT_FALSE(std::filesystem::exists(kSampleFileName));
    EXPECT_EQ(control.lastError(), error::fileNotFound) << "as when there was no sample file";
    std::string expected;
    for (const std::string& name : c.kept) {
      std::string base = name.substr(0, 4);
      std::vector<std::string> found;
      for (const auto& entry : std::filesystem::directory_iterator(directory.path())) {
        if (entry.path().filename().string().starts_with(base + "-")) found.push_back(entry.path().string());
      }
      ASSERT_EQ(found.size(), 1u) << name;
      // The last six characters differ from run to run, so the name is matched by a pattern. The
      // date and time before them come from the fixture's clock and are fixed.
      EXPECT_TRUE(std::regex_match(found[0], std::regex(".*/" + base + "-20261222-093015-[A-Za-z0-9]{6}")))
          << found[0];
      EXPECT_EQ(fileBytes(found[0]), name == "dmm1.tmp" ? c.readings : c.header);
      // Both files share one line: the first name brings the opening words, the second follows
      // after a comma. When nothing was kept the expected text stays empty.
      expected += (expected.empty() ? "mevrak: kept from an earlier run: " : ", ") + name + " as " + found[0];
    }
    EXPECT_EQ(message, expected.empty() ? "" : expected + "\n");
  }
}

TEST_F(ResultsFileTest, ARunHoldsItsDirectoryAndASecondOneEndsThere) {
  // A second handle in the same process is enough to stand for another run, as the lock belongs to
  // the handle.
  std::unique_ptr<FileHandle> other = files.lockDirectory(directory.path().string());
  std::fflush(stderr);
  testing::internal::CaptureStderr();
  int exitStatus = -1;
  try {
    // `ProgramEnd` passes through the step, unlike a numbered error, so it has to be caught here.
    control.step([&] { holdRunFiles(program); });
  } catch (const ProgramEnd& end) {
    exitStatus = end.status;
  }
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "mevrak: another run is logging in " + directory.path().string() +
                " and holds its temporary files there; this one ends\n");
  EXPECT_EQ(exitStatus, static_cast<int>(ExitStatus::refused));
  other->close();
  control.step([&] { holdRunFiles(program); });
  EXPECT_NE(program.runFilesLock, nullptr);
  // The lock is now held by `program.runFilesLock`, so a further attempt from outside is refused.
  EXPECT_EQ(errorOf([&] { files.lockDirectory(directory.path().string()); }), error::permissionDenied);
}

// In a folder shared by several users (sticky, as /tmp), a run by root could take away what another user
// keeps there: it leaves it alone, and is refused rather than write beside it.
TEST_F(ResultsFileTest, InASharedFolderOnlyTheUsersOwnFilesAreTakenAway) {
  ASSERT_EQ(::chmod(".", 01777), 0);
  // The number only has to differ from root's own; `chown` by number needs no account with that
  // id.
  const uid_t other = 65534;
  const bool root = ::geteuid() == 0;
  struct Case {
    const char* name;
    bool link;
    const char* found;
  };
  const Case cases[] = {
      {kSampleFileName, true, "a symbolic link"},
      {kHeaderFileName, true, "a symbolic link"},
      {kSampleFileName, false, "a file of another user"},
      {kHeaderFileName, false, "a file of another user"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.name) + " " + c.found);
    if (!c.link && !root) continue;  // only root can give a file to another user
    std::ofstream("victim") << "precious";
    if (c.link) {
      std::filesystem::create_symlink("victim", c.name);
    } else {
      std::ofstream(c.name) << "another user's";
      ASSERT_EQ(::chown(c.name, other, other), 0);
    }
    // Both functions have to refuse: `holdRunFiles` at the start, and `keepEarlierRunFiles` in
    // case the link or file appeared after that look.
    for (bool atStart : {true, false}) {
      Ending ending = endingOf(
          [&] { control.step([&] { atStart ? holdRunFiles(program) : keepEarlierRunFiles(program); }); });
      EXPECT_EQ(ending.standardError, "mevrak: " + (directory.path() / c.name).string() + " is " + c.found +
                                          " in a shared folder; it is left as it is and no run starts\n");
      EXPECT_EQ(ending.status, static_cast<int>(ExitStatus::refused));
      // Lets go of a lock that `holdRunFiles` may have taken before it refused; a lock still held
      // would get in the way of the next turn.
      program.runFilesLock.reset();
    }
    EXPECT_TRUE(std::filesystem::is_symlink(c.name) || std::filesystem::exists(c.name)) << "left alone";
    // The link points at this file, so unchanged bytes show that nothing was written through it.
    EXPECT_EQ(fileBytes("victim"), "precious");
    std::filesystem::remove(c.name);
  }
}

TEST_F(ResultsFileTest, InASharedFolderTheUsersOwnFilesAreKeptOrTakenAwayAsAnywhere) {
  ASSERT_EQ(::chmod(".", 01777), 0);
  std::ofstream(kSampleFileName) << "   1.0000\r\n";
  // The file is there before the hold: a file of the user's own must not stop the run, even in a
  // sticky folder.
  control.step([&] { holdRunFiles(program); });
  EXPECT_NE(program.runFilesLock, nullptr);
  std::fflush(stderr);
  testing::internal::CaptureStderr();
  control.step([&] { keepEarlierRunFiles(program); });
  EXPECT_TRUE(
      testing::internal::GetCapturedStderr().starts_with("mevrak: kept from an earlier run: dmm1.tmp as "));
  EXPECT_FALSE(std::filesystem::exists(kSampleFileName));
}

TEST_F(ResultsFileTest, InASharedFolderOnlyTheUsersOwnJoinFileIsStale) {
  if (::geteuid() != 0) GTEST_SKIP() << "only root can give a file to another user";
  ASSERT_EQ(::chmod(".", 01777), 0);
  const uid_t other = 65534;
  std::ofstream(".mevrak-join-Mine12") << "a whole copy";
  std::ofstream(".mevrak-join-Other1") << "another user's copy";
  ASSERT_EQ(::chown(".mevrak-join-Other1", other, other), 0);
  // `endingOf` is used here for the text it captures from standard error.
  Ending ending = endingOf([&] { control.step([&] { removeOldResults(program); }); });
  EXPECT_EQ(
      ending.standardError,
      "mevrak: removed .mevrak-join-Mine12, left by a run that ended while it made its results file (its "
      "readings are in the temporary files it left)\n");
  EXPECT_FALSE(std::filesystem::exists(".mevrak-join-Mine12"));
  // No lock protects this file; it stays because it belongs to another user.
  EXPECT_TRUE(std::filesystem::exists(".mevrak-join-Other1"));
}

TEST_F(ResultsFileTest, InAFolderOfItsOwnALinkAtATemporaryNameIsTakenAwayAsBefore) {
  std::ofstream("victim") << "precious";
  std::filesystem::create_symlink("victim", kSampleFileName);
  // The folder is not sticky here, so the same link that ends the run in a shared folder is simply
  // removed. The removal takes the link itself and leaves its target.
  control.step([&] { holdRunFiles(program); });
  control.step([&] { keepEarlierRunFiles(program); });
  EXPECT_FALSE(std::filesystem::is_symlink(kSampleFileName));
  EXPECT_EQ(fileBytes("victim"), "precious");
}

TEST_F(ResultsFileTest, PlantedLinkAtATemporaryNameIsRefused) {
  std::ofstream("victim") << "precious";
  std::filesystem::create_symlink("victim", kHeaderFileName);
  takeReadings({1.0f});
  // The header file's deletion removes the link itself; a link planted again right before the open would be
  // refused, never followed.
  writeResultsFile(program);
  EXPECT_EQ(fileBytes("victim"), "precious");
  // The sample name is free again after the join, so the second link can be put there. This time
  // nothing deletes it before the open, which must refuse it.
  std::filesystem::remove(kHeaderFileName);
  std::filesystem::create_symlink("victim", kSampleFileName);
  control.step([&] { openOutChannel(program, kSampleFileName, LineSync::everyLine); });
  // Either outcome of a refusal will do: no file object at all, or one that is not open.
  EXPECT_FALSE(program.outFile && program.outFile->isOpen());
  EXPECT_EQ(fileBytes("victim"), "precious");
}

}  // namespace
}  // namespace mevrak
