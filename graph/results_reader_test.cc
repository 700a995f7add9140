/*
 * Feeds byte strings, held in a fake file system, to ResultsReader and checks the error numbers,
 * the header fields, the current reading and where the position was left. In most tests `open`
 * puts the bytes under the default name and replaces the reader, then `headerErrors` and
 * `readings` run the bare operations and go on after an error as the program does. The reader's
 * header starts from marker values, so a field no read reached can be told from one that was read.
 * Position is checked indirectly: a further field is read and its text compared. The tests of
 * steps, traps, signals and timers call the step versions or set the fixture's control state
 * instead.
 */
#include "graph/results_reader.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "core/fake_file_system.h"
#include "tests/kit/program_fixture.h"
#include "text/number_format.h"

namespace mevrak {
namespace {

using namespace std::string_literals;

constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();

// File order matters here: each step begins where the one before stopped, so a swapped pair would
// read the wrong fields. The six entries are also why a file without errors gives six zeros.
constexpr HeaderStep kHeaderSteps[] = {HeaderStep::identity,   HeaderStep::times,    HeaderStep::counts,
                                       HeaderStep::statistics, HeaderStep::settings, HeaderStep::reserved};

/// The lines, each followed by CR LF.
std::string lines(std::initializer_list<std::string> texts) {
  std::string bytes;
  for (const std::string& text : texts) bytes += text + "\r\n";
  return bytes;
}

const std::string kGoodFile = lines({
    "\"0.96\",\"TEKTRONIX,THS720P,0,CF:91.1CT FV:v1.00\"",
    "\"12-22-2026\",\"09:30:15\",\"12-22-2026\",\"09:30:45\"",
    "3,10",
    "   1.2000,   1.2500,   1.3000",
    "\":DMM:FUNCTION DCV;AUTORANGE 1, MODE \"\"",
    "Reserved1",
    "Reserved2",
    "Reserved3",
    "   1.2000",
    "   1.2500",
    "   1.3000",
});

/// What an operation gave: its error number and the current reading after it.
struct Outcome {
  // 0 when the operation raised nothing.
  int error;
  // After a failed read this is still the earlier reading, since the reader assigns it on success
  // alone.
  float reading;
  /// A NaN reading is the same as another NaN.
  bool operator==(const Outcome& other) const {
    // NaN compares unequal to itself, so without the second test two lists that both hold a failed
    // reading could not match.
    return error == other.error &&
           (reading == other.reading || (std::isnan(reading) && std::isnan(other.reading)));
  }
};

// GoogleTest finds this by argument-dependent lookup and uses it to print an outcome when a
// comparison fails.
void PrintTo(const Outcome& outcome, std::ostream* out) {
  *out << "{" << outcome.error << ", " << outcome.reading << "}";
}

class ResultsReaderTest : public ProgramFixture {
 protected:
  ResultsReaderTest() {
    // Starting values that no file holds, so a field that was not read shows.
    program.info = {"v0", "id0", "dmm0", "sd0", "st0", "pd0", "pt0"};
    // The last three become the header's minimum, mean and maximum, so -7, -8 and -9 mark
    // statistics that were never read.
    program.stats = {0, 0, -7.0f, -8.0f, -9.0f};
  }

  /// A reader whose file under the default name holds `bytes`, opened.
  ResultsReader& open(std::string bytes) {
    // Nothing is read while opening, so a case's first bytes come in with its first field.
    // Replacing the reader destroys the earlier one, which closes its file and releases its
    // channel; loops over cases depend on that.
    files.files["MEVRAK.TXT"] = std::move(bytes);
    reader.emplace(program, files);
    // The channel has to be chosen before `openFile`, which registers the file under the chosen
    // number.
    reader->chooseResultsChannel();
    EXPECT_EQ(errorOf([&] { reader->openFile(); }), 0);
    return *reader;
  }

  // One number per step, 0 for success. A failed step does not stop the later ones, which carry on
  // from wherever it left the position.
  std::vector<int> headerErrors() {
    std::vector<int> errors;
    for (HeaderStep step : kHeaderSteps) errors.push_back(errorOf([&] { reader->readHeader(step); }));
    return errors;
  }

  // Uses `readNext`, not `readReading`, so that an error comes back here instead of going to the
  // trap. The reading is noted after each attempt, failed ones included.
  std::vector<Outcome> readings(int count) {
    std::vector<Outcome> outcomes;
    for (int i = 0; i < count; ++i) {
      int error = errorOf([&] { reader->readNext(); });
      outcomes.push_back({error, reader->reading()});
    }
    return outcomes;
  }

  FakeFileSystem files;
  // Declared behind `files` so that it is destroyed first: its destructor may still have a file to
  // close there.
  std::optional<ResultsReader> reader;
};

TEST_F(ResultsReaderTest, FileAsWrittenGivesItsValuesThroughTheSteps) {
  files.files["MEVRAK.TXT"] = kGoodFile;
  // Occupies channel 1, so the lowest free one is 2.
  program.channels.open(1, {});
  ResultsReader results(program, files);
  results.openResults();
  EXPECT_EQ(results.resultsChannel(), 2);
  EXPECT_TRUE(program.channels.isOpen(2));
  results.readResultsHeader();
  std::vector<float> values;
  for (int x = 1; x <= results.header().sampleCount; ++x) {
    results.readReading();
    values.push_back(results.reading());
  }
  results.closeResults();

  const ResultsHeader& header = results.header();
  EXPECT_EQ(header.version, "0.96");
  EXPECT_EQ(header.instrumentId, "TEKTRONIX,THS720P,0,CF:91.1CT FV:v1.00");
  EXPECT_EQ(header.startDate, "12-22-2026");
  EXPECT_EQ(header.startTime, "09:30:15");
  EXPECT_EQ(header.stopDate, "12-22-2026");
  EXPECT_EQ(header.stopTime, "09:30:45");
  EXPECT_EQ(header.sampleCount, 3);
  EXPECT_EQ(header.intervalSeconds, 10);
  EXPECT_EQ(header.minValue, 1.2f);
  EXPECT_EQ(header.meanValue, 1.25f);
  EXPECT_EQ(header.maxValue, 1.3f);
  EXPECT_EQ(header.dmmSettings, "\":DMM:FUNCTION DCV;AUTORANGE 1, MODE \"\"");
  EXPECT_EQ(values, (std::vector<float>{1.2f, 1.25f, 1.3f}));
  // The steps hand their errors to the trap rather than to the caller, so a failure in any of them
  // would show here.
  EXPECT_EQ(control.lastError(), 0);
  EXPECT_FALSE(program.channels.isOpen(2));
  EXPECT_EQ(files.openHandles, 0);
}

TEST_F(ResultsReaderTest, StartingValuesComeFromTheRunAndTheOptions) {
  program.info = {"0.96", "", "", "", "", "", ""};
  program.stats = {};
  // 100 and 10 are the sample limit and interval the options hold when nothing sets them; later
  // tests expect the same two numbers for counts that were not read.
  EXPECT_EQ(ResultsReader(program, files).header(),
            (ResultsHeader{"0.96", "", "", "", "", "", 100, 10, 0.0f, 0.0f, 0.0f, ""}))
      << "graph only";

  // The run's texts have the settings third, the header has them last, which is why "SET" moves to
  // the end below.
  program.info = {"0.96", "ID", "SET", "a", "b", "c", "d"};
  program.options.sampleLimit = 7;
  program.options.intervalSeconds = 2;
  program.stats = {5, 5, -1.5f, 6.0f, 3.0f};
  EXPECT_EQ(ResultsReader(program, files).header(),
            (ResultsHeader{"0.96", "ID", "a", "b", "c", "d", 7, 2, -1.5f, 6.0f, 3.0f, "SET"}))
      << "after a run the mean starts as the sum";
}

TEST_F(ResultsReaderTest, MissingFileIs53ThenEveryRead52AndClosingIsSilent) {
  ResultsReader results(program, files);
  ResultsHeader starting = results.header();
  // The first step succeeds and picks channel 1; the second fails before it registers the file, so
  // the number is chosen but the channel stays closed. Closing then returns at once and leaves 53
  // as the last error.
  results.openResults();
  EXPECT_EQ(control.lastError(), error::fileNotFound);
  EXPECT_EQ(results.resultsChannel(), 1);
  EXPECT_FALSE(program.channels.isOpen(1));
  results.closeResults();
  EXPECT_EQ(control.lastError(), error::fileNotFound);

  for (HeaderStep step : kHeaderSteps)
    EXPECT_EQ(errorOf([&] { results.readHeader(step); }), error::badFileNumber);
  EXPECT_EQ(errorOf([&] { results.readNext(); }), error::badFileNumber);
  results.readResultsHeader();
  results.readReading();
  EXPECT_EQ(control.lastError(), error::badFileNumber);
  EXPECT_EQ(results.header(), starting);
  EXPECT_EQ(results.reading(), 0.0f);
}

TEST_F(ResultsReaderTest, EndOfTheProgramClosesTheOpenFile) {
  open(kGoodFile);
  EXPECT_EQ(files.openHandles, 1);
  // Runs the callback that `openFile` registered, which is the reader's own `closeFile`. That
  // takes the input out of the reader before releasing the channel, so a later close finds nothing
  // to do.
  program.channels.closeAll();
  EXPECT_EQ(files.openHandles, 0);
  EXPECT_FALSE(reader->isOpen());
  EXPECT_EQ(errorOf([&] { reader->readNext(); }), error::badFileNumber);
  EXPECT_EQ(errorOf([&] { reader->closeFile(); }), 0);
}

TEST_F(ResultsReaderTest, PercentMinimumShiftsEveryLaterField) {
  open(lines({"\"0.96\",\"ID\"", "\"a\",\"b\",\"c\",\"d\"", "3,10", "%12345.5996,   1.2500,   1.3000",
              "\"SETTINGS\"", "Reserved1", "Reserved2", "Reserved3", "%12345.5996", "   1.2500",
              "   1.3000"}));
  EXPECT_EQ(headerErrors(), (std::vector<int>{0, 0, 0, error::typeMismatch, 0, 0}));
  EXPECT_EQ(reader->header().minValue, -7.0f);
  EXPECT_EQ(reader->header().meanValue, -8.0f);
  EXPECT_EQ(reader->header().maxValue, -9.0f);
  EXPECT_EQ(reader->header().dmmSettings, "   1.2500,   1.3000");
  EXPECT_EQ(readings(3), (std::vector<Outcome>{{0, 0.0f}, {error::typeMismatch, 0.0f}, {0, 1.25f}}))
      << "Reserved3 reads as 0, then each reading from the line before";
}

TEST_F(ResultsReaderTest, FileEndingInsideTheHeaderGives62FromThereOn) {
  // The lone 5 is a complete count, because the end of data ends a field too. The interval then
  // finds nothing and raises 62, and as the end is never consumed, so does each later step.
  open(lines({"\"0.96\",\"ID\"", "\"a\",\"b\",\"c\",\"d\""}) + "5");
  EXPECT_EQ(headerErrors(), (std::vector<int>{0, 0, error::inputPastEnd, error::inputPastEnd,
                                              error::inputPastEnd, error::inputPastEnd}));
  EXPECT_EQ(reader->header().stopTime, "d");
  EXPECT_EQ(reader->header().sampleCount, 5);
  EXPECT_EQ(reader->header().intervalSeconds, 10) << "starting value";
  EXPECT_EQ(reader->header().dmmSettings, "dmm0");
  EXPECT_EQ(readings(2), (std::vector<Outcome>{{error::inputPastEnd, 0.0f}, {error::inputPastEnd, 0.0f}}));
}

TEST_F(ResultsReaderTest, FieldCutByADiskErrorKeepsItsPreviousValue) {
  // The first field and its comma take 7 bytes, so byte 12 lies inside the second text. A text is
  // copied to the header once its field is complete, so the identity keeps its starting value.
  files.readFailureAt["MEVRAK.TXT"] = 12;
  open("\"0.96\",\"TEKTRONIX,THS720P\"\r\n");
  EXPECT_EQ(errorOf([&] { reader->readHeader(HeaderStep::identity); }), error::deviceIoError);
  EXPECT_EQ(reader->header().version, "0.96");
  EXPECT_EQ(reader->header().instrumentId, "id0");
}

TEST_F(ResultsReaderTest, FieldBeyondTheLongestTextIsCutAndStillConsumed) {
  // Small pieces make the limit apply across many appends: 32 pieces of 1000 characters are kept,
  // the next gives 767, and the remaining 7233 characters are consumed and dropped.
  files.readChunk = 1000;
  open(std::string(40000, 'x') + ",\"ID\"\r\n" + std::string(40000, 'y') + "\r\nZ");
  EXPECT_EQ(errorOf([&] { reader->readHeader(HeaderStep::identity); }), 0);
  EXPECT_EQ(reader->header().version, std::string(ResultsReader::kLongestText, 'x'));
  EXPECT_EQ(reader->header().instrumentId, "ID");
  // The steps are called out of file order here: settings takes the long second line, and then "Z"
  // in the start date shows that the dropped part was consumed.
  EXPECT_EQ(errorOf([&] { reader->readHeader(HeaderStep::settings); }), 0);
  EXPECT_EQ(reader->header().dmmSettings, std::string(ResultsReader::kLongestText, 'y'));
  EXPECT_EQ(errorOf([&] { reader->readHeader(HeaderStep::times); }), error::inputPastEnd);
  EXPECT_EQ(reader->header().startDate, "Z");
}

// The identity step reads two fields from the bytes, then the times step reads the start date.
// "v0", "id0" and "sd0" stand for fields that were not reached.
struct TextCase {
  const char* name;
  std::string bytes;
  std::string version;
  std::string instrumentId;
  int error;
  /// The field that follows: where the position was left.
  std::string startDate;
};

TEST_F(ResultsReaderTest, TextFields) {
  // Text cut short by the end of data is still stored, and the next field raises 62; with spaces
  // alone the first field itself raises, so "v0" stays. In "other character after quote" the x is
  // not consumed by the quoted field and begins the second one, which leaves y for the start date.
  // The NUL case needs the s suffix, as a plain literal would end at its first NUL.
  const TextCase cases[] = {
      {"quoted keeps commas", "\"0.96\",\"A,B,C\"\r\n\"D\"", "0.96", "A,B,C", 0, "D"},
      {"quoted keeps line ends", "\"a\r\nb\",\"c\"\r\n\"D\"", "a\r\nb", "c", 0, "D"},
      {"unquoted trimmed", "  0.96 ,\t ID  \r\nD", "0.96", "ID", 0, "D"},
      {"inner and trailing tabs stay", "a\tb\t ,c\r\nD", "a\tb\t", "c", 0, "D"},
      {"line feed ends a line", "\"0.96\",\"ID\"\nD", "0.96", "ID", 0, "D"},
      {"line feed ends unquoted fields", "a\nb\nD", "a", "b", 0, "D"},
      {"line feed and carriage return are one line end", "a\n\rb\n\rD", "a", "b", 0, "D"},
      {"line feed at a field's start ends it empty", "a,\nD", "a", "", 0, "D"},
      {"carriage return alone ends", "a\rb\rD", "a", "b", 0, "D"},
      {"spaces then comma after quote", "\"a\"   ,\"b\"  \r\nD", "a", "b", 0, "D"},
      {"other character after quote", "\"a\"x,y", "a", "x", 0, "y"},
      {"empty fields", ",\r\nD", "", "", 0, "D"},
      {"NUL bytes ignored", "\"0.\0\"\0,\0\"I\0D\"\r\n\0D"s, "0.", "ID", 0, "D"},
      {"0x1A ends the data", "\"0.96\x1A\",\"ID\"", "0.96", "id0", error::inputPastEnd, "sd0"},
      {"unclosed quote", "\"abc,def\r\nmore", "abc,def\r\nmore", "id0", error::inputPastEnd, "sd0"},
      {"only spaces", "   ", "v0", "id0", error::inputPastEnd, "sd0"},
      {"empty file", "", "v0", "id0", error::inputPastEnd, "sd0"},
  };
  for (const TextCase& c : cases) {
    SCOPED_TRACE(c.name);
    open(c.bytes);
    EXPECT_EQ(errorOf([&] { reader->readHeader(HeaderStep::identity); }), c.error);
    (void)errorOf([&] { reader->readHeader(HeaderStep::times); });
    // The times step's own error is dropped: in each case the data runs out at the start date or
    // right behind it.
    EXPECT_EQ(reader->header().version, c.version);
    EXPECT_EQ(reader->header().instrumentId, c.instrumentId);
    EXPECT_EQ(reader->header().startDate, c.startDate);
  }
}

struct LineCase {
  const char* name;
  std::string bytes;
  std::string dmmSettings;
  int error;
  std::string version;  ///< the text field that follows
};

TEST_F(ResultsReaderTest, SettingsLine) {
  // These lines are the first of their file, so no line end has been noted and a line feed stays
  // in the value. In "a\nb\n\rc\rX" the carriage return directly behind the second line feed is
  // kept as well, and the one behind c ends the line.
  const LineCase cases[] = {
      {"quotes and commas stay", "\"DMM:VDC, AUTO\"\r\nReserved1", "\"DMM:VDC, AUTO\"", 0, "Reserved1"},
      {"nothing skipped", "  a, \"b\" \r\nX", "  a, \"b\" ", 0, "X"},
      {"line feeds stay", "a\nb\n\rc\rX", "a\nb\n\rc", 0, "X"},
      {"settings behind an instrument's line feed", "\"\n:DMM:FUNCTION DCV\"\r\nX", "\"\n:DMM:FUNCTION DCV\"",
       0, "X"},
      {"empty line", "\r\nX", "", 0, "X"},
      {"no line end", "abc", "abc", 0, "v0"},
      {"NUL and 0x1A", "a\0b\x1A\r\nX"s, "ab", 0, "v0"},
      {"end of data", "", "dmm0", error::inputPastEnd, "v0"},
  };
  for (const LineCase& c : cases) {
    SCOPED_TRACE(c.name);
    open(c.bytes);
    EXPECT_EQ(errorOf([&] { reader->readHeader(HeaderStep::settings); }), c.error);
    (void)errorOf([&] { reader->readHeader(HeaderStep::identity); });
    EXPECT_EQ(reader->header().dmmSettings, c.dmmSettings);
    EXPECT_EQ(reader->header().version, c.version);
  }
}

// Doubles hold both the 32-bit counts and the float statistics exactly, so one list serves both
// steps.
struct NumberCase {
  std::string bytes;
  HeaderStep step;
  int error;
  std::vector<double> values;  ///< sampleCount and intervalSeconds, or minimum, mean and maximum
};

TEST_F(ResultsReaderTest, NumberFieldsStoredOneByOne) {
  // Halves round to the even number: 2.5 gives 2 and 3.5 gives 4. A failure stops the step, so
  // "2147483648,5", one above the largest count, leaves the interval at 10 although a good 5
  // follows. A double quote is an ordinary character in a number field, so the quoted 100 reads as
  // 0.
  const NumberCase cases[] = {
      {"3,10\r\n", HeaderStep::counts, 0, {3, 10}},
      {"2.5,3.5", HeaderStep::counts, 0, {2, 4}},
      {"-2147483648,2147483647", HeaderStep::counts, 0, {-2147483648.0, 2147483647}},
      {"5%,1&", HeaderStep::counts, 0, {5, 1}},
      {"7,%5", HeaderStep::counts, error::typeMismatch, {7, 10}},
      {"2147483648,5", HeaderStep::counts, error::overflow, {100, 10}},
      {"\"100\",Reserved3", HeaderStep::counts, 0, {0, 0}},
      {"   1.2000,   1.2500,   1.3000", HeaderStep::statistics, 0, {1.2f, 1.25f, 1.3f}},
      {"1,2,%3", HeaderStep::statistics, error::typeMismatch, {1, 2, -9}},
      {"1,1E39,2", HeaderStep::statistics, error::overflow, {1, -8, -9}},
      {"1,1E400,2", HeaderStep::statistics, error::overflow, {1, -8, -9}},
      {"% 990.0000E+09,,%-990.0000E+09", HeaderStep::statistics, error::typeMismatch, {-7, -8, -9}},
  };
  for (const NumberCase& c : cases) {
    SCOPED_TRACE(c.bytes);
    open(c.bytes);
    EXPECT_EQ(errorOf([&] { reader->readHeader(c.step); }), c.error);
    // Set once all three values are stored; a failure at the maximum alone leaves it false.
    EXPECT_EQ(reader->statisticsRead(), c.step == HeaderStep::statistics && c.error == 0);
    const ResultsHeader& header = reader->header();
    if (c.step == HeaderStep::counts) {
      EXPECT_EQ(std::vector<double>({double(header.sampleCount), double(header.intervalSeconds)}), c.values);
    } else {
      std::vector<double> expected;
      for (double value : c.values) expected.push_back(float(value));
      EXPECT_EQ(std::vector<double>({header.minValue, header.meanValue, header.maxValue}), expected);
    }
  }
}

TEST_F(ResultsReaderTest, StatisticsWithoutAGoodReadingReadAsNaN) {
  open("NaN,NaN,NaN\r\n");
  EXPECT_EQ(errorOf([&] { reader->readHeader(HeaderStep::statistics); }), 0);
  const ResultsHeader& header = reader->header();
  EXPECT_TRUE(std::isnan(header.minValue) && std::isnan(header.meanValue) && std::isnan(header.maxValue));
}

struct ReadingCase {
  const char* name;
  std::string bytes;
  std::vector<Outcome> outcomes;
};

TEST_F(ResultsReaderTest, Readings) {
  // In "1\r\r2" the byte behind the second carriage return is a 2, so each return ends a line and
  // an empty line reads as 0 between them. In "2\r\r\0\n3" the NUL is passed over when looking
  // ahead, so those three bytes are one line end. In "1.2\0000" the octal escape takes three
  // digits, which leaves a NUL followed by the character 0.
  const ReadingCase cases[] = {
      {"lines, then past the end keeps the last",
       "   1.2000\r\n  -0.5000\r\n",
       {{0, 1.2f}, {0, -0.5f}, {error::inputPastEnd, -0.5f}}},
      {"last line without line end",
       "   1.2000\r\n   1.3000",
       {{0, 1.2f}, {0, 1.3f}, {error::inputPastEnd, 1.3f}}},
      {"empty line reads 0", "   1.2000\r\n\r\n   1.3000\r\n", {{0, 1.2f}, {0, 0.0f}, {0, 1.3f}}},
      {"line of spaces reads 0", "   \r\n   2", {{0, 0.0f}, {0, 2.0f}}},
      {"0x1A ends the data",
       "   1.2000\r\n\x1A   1.3000\r\n",
       {{0, 1.2f}, {error::inputPastEnd, 1.2f}, {error::inputPastEnd, 1.2f}}},
      {"NUL bytes ignored", "   1.2\0000\r\n\0\0   2\r\n"s, {{0, 1.2f}, {0, 2.0f}}},
      {"percent line fails, next line read",
       "   1.2000\r\n%12345.5996\r\n   1.3000\r\n",
       {{0, 1.2f}, {error::typeMismatch, 1.2f}, {0, 1.3f}}},
      {"NaN is a failed reading",
       "   1.2000\r\nNaN\r\n      NaN\r\n   1.3000\r\nNaNs\r\n",
       {{0, 1.2f}, {0, kNaN}, {0, kNaN}, {0, 1.3f}, {0, 0.0f}}},
      {"a failed first reading", "NaN\r\n", {{0, kNaN}, {error::inputPastEnd, kNaN}}},
      {"NaN in any letter case is a failed reading",
       "   1.2000\r\nNaN\r\n      nan\r\nNAN\r\n   1.3000\r\n",
       {{0, 1.2f}, {0, kNaN}, {0, kNaN}, {0, kNaN}, {0, 1.3f}}},
      {"NaN only as the whole field", "NaNa\r\n-NaN\r\n", {{0, 0.0f}, {0, 0.0f}}},
      {"number texts beyond the picture",
       " 10000\r\n .000001\r\n-12345.67\r\n 1.234568E+11\r\n",
       {{0, 10000.0f}, {0, 0.000001f}, {0, -12345.67f}, {0, 1.234568e11f}}},
      {"CR CR LF ends one line, in pieces of every size too",
       "1\r\r\n2\r\r\n\r\r\n 3\r\r\n",
       {{0, 1.0f}, {0, 2.0f}, {0, 0.0f}, {0, 3.0f}, {error::inputPastEnd, 3.0f}}},
      {"two CRs without a LF are two line ends",
       "1\r\r2\r\r\0\n3"s,
       {{0, 1.0f}, {0, 0.0f}, {0, 2.0f}, {0, 3.0f}, {error::inputPastEnd, 3.0f}}},
      {"line feeds end readings",
       "1\n2\n\r3\n",
       {{0, 1.0f}, {0, 2.0f}, {0, 3.0f}, {error::inputPastEnd, 3.0f}}},
      {"comma and space end a number",
       "1,2 3  ,4\r\n5",
       {{0, 1.0f}, {0, 2.0f}, {0, 3.0f}, {0, 4.0f}, {0, 5.0f}}},
      {"quote and word are no number", "\"5\",Reserved3\r\n6", {{0, 0.0f}, {0, 0.0f}, {0, 6.0f}}},
      {"type marks",
       "5!\r\n5%\r\n7\r\n2.5%\r\n70000&\r\n",
       {{0, 5.0f}, {0, 5.0f}, {0, 7.0f}, {error::typeMismatch, 7.0f}, {0, 70000.0f}}},
      {"out of range",
       "3\r\n1E39\r\n-1E39\r\n1E400\r\n",
       {{0, 3.0f}, {error::overflow, 3.0f}, {error::overflow, 3.0f}, {error::overflow, 3.0f}}},
  };
  // One or two bytes at a time put refills inside line ends, so the look-ahead for CR CR LF has to
  // fetch more without losing the byte it stands on. Lines are then seldom whole in the buffer, so
  // the field rules must give the same outcomes as the common-line pass.
  for (std::size_t chunk : {std::size_t{0}, std::size_t{1}, std::size_t{2}}) {
    files.readChunk = chunk;
    for (const ReadingCase& c : cases) {
      SCOPED_TRACE(std::string(c.name) + ", read " + std::to_string(chunk) + " bytes at a time");
      open(c.bytes);
      EXPECT_EQ(readings(static_cast<int>(c.outcomes.size())), c.outcomes);
    }
  }
}

TEST_F(ResultsReaderTest, ANumberOfReadingsThatIsNoWholeNumberIsDamaged) {
  struct Case {
    const char* counts;
    int error;
    std::int32_t count;
    bool damaged;
  };
  // Damage is judged by the text, not the value: "3.0" gives 3 but is damaged by its point, while
  // "-2" is a sign and digits and is not. Where the read fails, the count stays at 100.
  const Case cases[] = {
      {"3,10", 0, 3, false}, {"-2,10", 0, -2, false}, {"99999999999999999999,10", error::overflow, 100, true},
      {"1x,10", 0, 1, true}, {"3.0,10", 0, 3, true},  {"%3,10", error::typeMismatch, 100, true},
  };
  program.options.sampleLimit = 100;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.counts);
    open(std::string(c.counts) + "\r\n");
    EXPECT_EQ(errorOf([&] { reader->readHeader(HeaderStep::counts); }), c.error);
    EXPECT_EQ(reader->header().sampleCount, c.count);
    EXPECT_EQ(reader->countDamaged(), c.damaged);
  }
  open("");
  EXPECT_EQ(errorOf([&] { reader->readHeader(HeaderStep::counts); }), error::inputPastEnd);
  EXPECT_FALSE(reader->countDamaged()) << "a file that ends has no count to damage";
}

TEST_F(ResultsReaderTest, LongFileGoesThroughTheBufferInPieces) {
  constexpr int kCount = 20000;  // about 220 KB: several buffers
  std::string bytes = kGoodFile;
  std::vector<Outcome> expected;
  for (int k = 0; k < kCount; ++k) {
    // Runs from -625 to 624.9375 in steps of 1/16, so four decimals write each value without
    // rounding and the comparison can be exact.
    float value = static_cast<float>(k - kCount / 2) * 0.0625f;  // in the picture, exact
    bytes += pictureText("####.####", value, NumberKind::Real32) + "\r\n";
    expected.push_back({0, value});
  }
  expected.push_back({error::inputPastEnd, expected.back().reading});
  // Each line is 11 bytes and 4099 is no multiple of 11, so the pieces end at changing places
  // within the lines.
  files.readChunk = 4099;
  open(bytes);
  EXPECT_EQ(headerErrors(), std::vector<int>(6, 0));
  // Passes the three readings of the good file, so that the next one is the first generated value.
  for (int i = 0; i < 3; ++i) (void)errorOf([&] { reader->readNext(); });
  EXPECT_EQ(readings(kCount + 1), expected);
}

// A file whose CR LF line ends an editor or dos2unix made into LF alone (or LF CR) reads as the file the
// program wrote.
TEST_F(ResultsReaderTest, InAFileOfLineFeedLineEndsALineFeedEndsTheSettingsLine) {
  open("\"0.96\",\"ID\"\n\"a \"b\" c\"\nX");
  // This step has to come first: it meets the file's first line end, a line feed alone, and that
  // is what makes the settings step stop at one.
  EXPECT_EQ(errorOf([&] { reader->readHeader(HeaderStep::identity); }), 0);
  EXPECT_EQ(errorOf([&] { reader->readHeader(HeaderStep::settings); }), 0);
  EXPECT_EQ(reader->header().dmmSettings, "\"a \"b\" c\"");
  EXPECT_EQ(errorOf([&] { reader->readHeader(HeaderStep::identity); }), error::inputPastEnd);
  EXPECT_EQ(reader->header().version, "X");
}

TEST_F(ResultsReaderTest, LineFeedLineEndsReadAsTheFileTheProgramWrote) {
  auto readAll = [&](const std::string& bytes) {
    open(bytes);
    EXPECT_EQ(headerErrors(), std::vector<int>(6, 0));
    return std::pair(reader->header(), readings(4));
  };
  std::string crlf = kGoodFile + "NaN\r\n";
  auto expected = readAll(crlf);
  EXPECT_EQ(expected.second, (std::vector<Outcome>{{0, 1.2f}, {0, 1.25f}, {0, 1.3f}, {0, kNaN}}));
  for (std::string lineEnd : {"\n", "\n\r", "\r\r\n"}) {
    SCOPED_TRACE(lineEnd == "\n" ? "LF" : lineEnd == "\n\r" ? "LF CR" : "CR CR LF");
    std::string changed;
    for (char c : crlf) {
      if (c == '\n') continue;
      // Each CR becomes the whole new line end and each LF is dropped, so every CR LF pair is
      // replaced exactly once.
      changed += c == '\r' ? lineEnd : std::string(1, c);
    }
    EXPECT_EQ(readAll(changed), expected);
  }
}

struct ShapeCase {
  const char* name;
  std::string bytes;
  bool identityLine;
};

TEST_F(ResultsReaderTest, FirstLineOfEveryResultsFileIsTwoQuotedTexts) {
  // The first text must end at a comma and the second at a line end or the end of data. So "one
  // text" fails at its first field, "three texts" at the comma behind its second, and "text
  // behind" at the x.
  const ShapeCase cases[] = {
      {"as written", "\"0.96\",\"TEKTRONIX,THS 720P\"\r\n\"a\"", true},
      {"line feed alone", "\"0.96\",\"ID\"\n", true},
      {"empty texts, end of data", "\"\",\"\"", true},
      {"spaces around", "  \"0.96\" , \"ID\"  \r\n", true},
      {"sample file", "   1.0000\r\n   2.0000\r\n", false},
      {"unquoted", "0.96,ID\r\n", false},
      {"one text", "\"0.96\"\r\n\"ID\"\r\n", false},
      {"three texts", "\"0.96\",\"ID\",\"x\"\r\n", false},
      {"unclosed", "\"0.96\",\"ID\r\n", false},
      {"text behind", "\"0.96\",\"ID\"x\r\n", false},
      {"empty", "", false},
  };
  for (const ShapeCase& c : cases) {
    SCOPED_TRACE(c.name);
    open(c.bytes);
    (void)errorOf([&] { reader->readHeader(HeaderStep::identity); });
    EXPECT_EQ(reader->identityLineFound(), c.identityLine);
  }
}

struct FailureCase {
  const char* name;
  std::string bytes;
  int number;
  std::string field;
  std::int64_t readingLines;
};

TEST_F(ResultsReaderTest, FirstFailedFieldIsNamedAndTheEndOfTheReadingsIsNoFailure) {
  const std::string identity = "\"0.96\",\"ID\"\r\n\"a\",\"b\",\"c\",\"d\"\r\n";
  const std::string rest = "\"S\"\r\nReserved1\r\nReserved2\r\nReserved3\r\n";
  const FailureCase cases[] = {
      {"good", kGoodFile, 0, "", 3},
      {"count", identity + "%5,1\r\n1,1,1\r\n" + rest, error::typeMismatch, "the number of readings (line 3)",
       1},
      {"maximum", identity + "3,1\r\n1,1,1E39\r\n" + rest + "1\r\n", error::overflow, "the maximum (line 4)",
       1},
      {"ends in the header", identity + "3,1\r\n", error::inputPastEnd, "the minimum (line 4)", 0},
      {"reading", identity + "3,1\r\n1,1,1\r\n" + rest + "1\r\n%2\r\n1E39\r\n", error::typeMismatch,
       "reading 2 (line 10)", 3},
  };
  for (const FailureCase& c : cases) {
    SCOPED_TRACE(c.name);
    open(c.bytes);
    (void)headerErrors();
    while (!reader->pastEnd()) (void)errorOf([&] { reader->readNext(); });
    EXPECT_EQ(reader->firstFailure().number, c.number);
    EXPECT_EQ(reader->firstFailure().field, c.field);
    // Reading lines that failed count too; an attempt past the end does not.
    EXPECT_EQ(reader->readingLines(), c.readingLines);
    EXPECT_TRUE(reader->noMoreReadings());
  }
}

TEST_F(ResultsReaderTest, AStopSignalEndsTheProgramBetweenThePiecesOfALongRead) {
  files.readChunk = 4096;
  // A megabyte of NULs is passed over within one read, which takes many pieces. As `readNext` is
  // called without a step, the signal can be noticed between pieces alone.
  open(std::string(1 << 20, '\0') + "1\r\n");
  stopSignals.signal = 15;
  try {
    reader->readNext();
    ADD_FAILURE() << "the read went on to the end";
  } catch (const ProgramEnd&) {
  }
}

TEST_F(ResultsReaderTest, AReadingStepMeetsWhatIsDueAtTheStepBoundary) {
  open(kGoodFile);
  EXPECT_EQ(headerErrors(), std::vector<int>(6, 0));
  std::vector<float> seenBySamplingStep;
  timer.handler = [&] { seenBySamplingStep.push_back(reader->reading()); };
  timer.running = true;
  // With a timer event due, the reading may not take the short way past the step: the handler has
  // to run first, and it still sees the starting value 0.
  timer.fired = true;
  reader->readReading();
  EXPECT_EQ(seenBySamplingStep, std::vector<float>{0.0f}) << "delivered before the reading";
  EXPECT_EQ(reader->reading(), 1.2f);
  reader->readReading();
  EXPECT_EQ(seenBySamplingStep.size(), 1u);
  stopSignals.signal = 15;
  EXPECT_THROW(reader->readReading(), ProgramEnd);
  EXPECT_EQ(reader->reading(), 1.25f) << "the stop comes first";
}

struct NameCase {
  std::vector<std::string> present;
  std::string resultsName;
  int error;
  std::string opened;
};

TEST_F(ResultsReaderTest, NameDifferingOnlyInCaseIsUsedWhenItIsTheOnlyOne) {
  // An exact name is opened without looking for others. Otherwise the search stays in the file's
  // own directory, and two candidates count as none. In "mevrak.txt/inside" the one match is a
  // directory, so the second open gives its own error; a directory that cannot be listed is
  // reported as 53.
  const NameCase cases[] = {
      {{"mevrak.txt"}, "MEVRAK.TXT", 0, "mevrak.txt"},
      {{"MEVRAK.TXT", "mevrak.txt"}, "MEVRAK.TXT", 0, "MEVRAK.TXT"},
      {{"mevrak.txt", "Mevrak.TXT"}, "MEVRAK.TXT", error::fileNotFound, ""},
      {{"data/Mevrak.Txt", "mevrak.txt"}, "data/MEVRAK.TXT", 0, "data/Mevrak.Txt"},
      {{"other/mevrak.txt", "MEVRAK.TX"}, "MEVRAK.TXT", error::fileNotFound, ""},
      {{"mevrak.txt/inside"}, "MEVRAK.TXT", error::pathFileAccessError, ""},
      {{"x"}, "nodir/MEVRAK.TXT", error::fileNotFound, ""},
  };
  for (const NameCase& c : cases) {
    SCOPED_TRACE(c.resultsName + " among " + c.present.front());
    FakeFileSystem names;
    for (const std::string& path : c.present) names.files[path] = "\"" + path + "\"";
    program.options.resultsName = c.resultsName;
    ResultsReader results(program, names);
    EXPECT_EQ(errorOf([&] { results.openFile(); }), c.error);
    EXPECT_EQ(names.opened,
              c.opened.empty() ? std::vector<std::string>{} : std::vector<std::string>{c.opened});
  }
}

TEST_F(ResultsReaderTest, OtherOpenFailureKeepsItsNumberWithoutFallback) {
  files.files["mevrak.txt"] = kGoodFile;
  // Only 53 starts the search for another letter case, so the lower-case file that would match is
  // not opened.
  files.openFailures["MEVRAK.TXT"] = error::permissionDenied;
  ResultsReader results(program, files);
  EXPECT_EQ(errorOf([&] { results.openFile(); }), error::permissionDenied);
  EXPECT_TRUE(files.opened.empty());
}

// Every prefix of a good file: values or clean 62s, and once the data ran out every later read runs out too.
TEST_F(ResultsReaderTest, EveryTruncationGivesValuesOrPastTheEnd) {
  // Copied out, because each later `open` replaces the reader this header belongs to.
  const ResultsHeader full = [&] {
    open(kGoodFile);
    (void)headerErrors();
    return reader->header();
  }();
  // A text may be its starting value, when it was not reached, or any leading part of the full
  // one, the empty text included.
  auto isPrefix = [](const std::string& text, const std::string& of, const std::string& start) {
    return text == start || of.compare(0, text.size(), text) == 0;
  };
  for (std::size_t size = 0; size <= kGoodFile.size(); ++size) {
    SCOPED_TRACE(size);
    open(kGoodFile.substr(0, size));
    std::vector<int> errors = headerErrors();
    // One more than the file holds, so even the untruncated file runs out at the last read.
    for (const Outcome& outcome : readings(4)) errors.push_back(outcome.error);
    bool ranOut = false;
    for (int number : errors) {
      if (ranOut)
        EXPECT_EQ(number, error::inputPastEnd);
      else
        EXPECT_TRUE(number == 0 || number == error::inputPastEnd) << number;
      ranOut = ranOut || number == error::inputPastEnd;
    }
    const ResultsHeader& header = reader->header();
    EXPECT_TRUE(isPrefix(header.version, full.version, "v0")) << header.version;
    EXPECT_TRUE(isPrefix(header.instrumentId, full.instrumentId, "id0")) << header.instrumentId;
    EXPECT_TRUE(isPrefix(header.stopTime, full.stopTime, "pt0")) << header.stopTime;
    EXPECT_TRUE(isPrefix(header.dmmSettings, full.dmmSettings, "dmm0")) << header.dmmSettings;
  }
}

}  // namespace
}  // namespace mevrak
