#include "graph/reading_line.h"

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core/fake_file_system.h"
#include "graph/results_reader.h"
#include "tests/kit/program_fixture.h"

namespace mevrak {
namespace {

using namespace std::string_literals;

/// What one read gave: its error, the current reading (its bits, so that a zero's sign counts) and the
/// position.
struct Read {
  int error;
  std::uint32_t reading;
  std::uint64_t position;
  // Lets whole vectors of reads be compared. The reading is held as bits, since as floats -0 would
  // equal 0.
  bool operator==(const Read&) const = default;
};

// GoogleTest finds this by its name and prints both lists with it when they differ.
void PrintTo(const Read& read, std::ostream* out) {
  *out << "{" << read.error << ", " << read.reading << ", " << read.position << "}";
}

class ReadingLineTest : public ProgramFixture {
 protected:
  /// Every read of `bytes` by the reader on `path` until the end of data.
  std::vector<Read> readAll(const std::string& bytes, ReadingPath path) {
    FakeFileSystem fake;
    fake.files["MEVRAK.TXT"] = bytes;
    ResultsReader reader(program, fake);
    reader.setReadingPath(path);
    reader.chooseResultsChannel();
    EXPECT_EQ(errorOf([&] { reader.openFile(); }), 0);
    std::vector<Read> reads;
    // The read that meets the end is recorded too, while other errors do not stop the loop. The
    // limit of ten ends it if a reader never gets to the end; the files here hold three lines or
    // so.
    for (int error = 0; error != error::inputPastEnd && reads.size() < 10;) {
      error = errorOf([&] { reader.readNext(); });
      reads.push_back({error, std::bit_cast<std::uint32_t>(reader.reading()), reader.position()});
    }
    reader.closeFile();
    return reads;
  }
};

TEST_F(ReadingLineTest, TakesTheLinesTheProgramWritesAsTheFieldRulesRead) {
  struct Case {
    std::string line;
    bool taken;
  };
  const Case cases[] = {
      {"   1.2000\r\n", true},
      {"  -0.5000\r\n", true},
      {"   0.0000\r\n", true},
      {"  -0.0000\r\n", true},  // zero without its sign
      {"9999.9999\r\n", true},
      {"-999.9999\r\n", true},
      {" 10000\r\n", true},
      {" .000001\r\n", true},
      {"-1.234568E+07\r\n", true},
      {" 1E-08\r\n", true},
      {" 9.9E+37\r\n", false},  // beyond one exact scaling
      {" 1.5E-21\r\n", true},
      {" 1.5E-22\r\n", false},
      {"NaN\r\n", true},
      {"   NaN\r\n", true},
      {"nan\r\n", false},
      {"NaNx\r\n", false},
      {"123456789012345\r\n", true},
      {"1234567890123456\r\n", false},
      {"   1.2000\n", true},
      {"  -0.0000\n", true},
      {" 10000\n", true},
      {"-1.234568E+07\n", true},
      {"NaN\n", true},
      {"   1.2000\n\r", false},  // one line end, as the field-input rules take it
      {"   1.2000\n\0"s, false},
      {"   1.2000\n\0\r"s, false},
      {" 10000\n\r", false},
      {"NaN\n\r", false},
      {"   1.2000\r", false},
      {"   1.2000\r\r\n", false},
      {"   1.2000 \r\n", false},
      {"   1.2000,2\r\n", false},
      {"  +1.2000\r\n", false},
      {"   1.2e+01\r\n", false},
      {"   1E5\r\n", false},
      {"   1E+\r\n", false},
      {"   1E+0005\r\n", false},
      {"   1.2%\r\n", false},
      {"   1.2.3\r\n", false},
      {"   1\t2\r\n", false},
      {"   1.2\0\r\n"s, false},
      {"   1.2\r\0\n"s, false},
      {"   1.2\x1A\r\n", false},
      {"   .\r\n", false},
      {"   -\r\n", false},
      {"   \r\n", false},
      {"&H10\r\n", false},
  };
  for (const Case& c : cases) {
    // The line as a file holds it: a reading behind it (a failed reading keeps the one before).
    std::string behind = c.line + "   7.5000\r\n";
    ReadingLine line = scanReadingLine(behind.data(), behind.data() + behind.size());
    EXPECT_EQ(line.length != 0, c.taken) << c.line;
    if (line.length != 0) {
      EXPECT_EQ(line.length, c.line.size()) << c.line;
    }
    std::string file = "   3.2500\r\n" + behind;
    EXPECT_EQ(readAll(file, ReadingPath::commonLineFirst), readAll(file, ReadingPath::fieldRulesOnly))
        << c.line;
  }
}

TEST_F(ReadingLineTest, NeverReadsPastTheBytesItIsGiven) {
  // A line feed alone is taken only with the byte behind it in view.
  for (const std::string line : {"  -1.234568E+07\r\n", "   1.2000\r\n", "   1.2000\nX", "NaN\nX"}) {
    for (std::size_t size = 0; size < line.size(); ++size) {
      std::vector<char> bytes(line.begin(), line.begin() + static_cast<std::ptrdiff_t>(size));
      EXPECT_EQ(scanReadingLine(bytes.data(), bytes.data() + bytes.size()).length, 0u) << line << size;
    }
  }
}

TEST_F(ReadingLineTest, ALineAcrossTheBufferEndReadsAsTheFieldRulesReadIt) {
  for (const std::string lineEnd : {"\r\n", "\n"}) {
    // Lines of 10 or 11 bytes cross every 64 KB buffer end at another place.
    std::string file;
    for (int k = 0; file.size() < 3 * ResultsReader::kBufferSize; ++k) {
      char line[32];
      std::snprintf(line, sizeof line, "%9.4f", (k % 2001 - 1000) * 0.37);
      file += (k % 97 == 0 ? "NaN" : line) + lineEnd;
    }
    FakeFileSystem fake;
    fake.files["MEVRAK.TXT"] = file;
    fake.readChunk = 4099;  // short reads end buffers at still other places
    ResultsReader fast(program, fake);
    ResultsReader full(program, fake);
    full.setReadingPath(ReadingPath::fieldRulesOnly);
    for (ResultsReader* reader : {&fast, &full}) {
      reader->chooseResultsChannel();
      reader->openFile();
    }
    for (int error = 0; error != error::inputPastEnd;) {
      error = errorOf([&] { fast.readNext(); });
      ASSERT_EQ(errorOf([&] { full.readNext(); }), error);
      ASSERT_EQ(std::bit_cast<std::uint32_t>(fast.reading()), std::bit_cast<std::uint32_t>(full.reading()));
      ASSERT_EQ(fast.position(), full.position());
    }
    EXPECT_EQ(fast.position(), file.size());
  }
}

TEST_F(ReadingLineTest, TakesTheLinesOfAFileOfEitherLineEndInRuns) {
  for (const std::string lineEnd : {"\r\n", "\n"}) {
    std::string file;
    for (const char* line : {"   1.0000", "NaN", " 10000", "  -2.5000"}) file += line + lineEnd;
    file += "   3.0000";  // the last line: no line end
    FakeFileSystem fake;
    fake.files["MEVRAK.TXT"] = file;
    ResultsReader reader(program, fake);
    reader.chooseResultsChannel();
    reader.openFile();
    // The first read fills the buffer; the rest are taken from it at once.
    ASSERT_EQ(errorOf([&] { reader.readNext(); }), 0);
    EXPECT_EQ(reader.reading(), 1.0f);
    float taken[8] = {};
    ASSERT_EQ(reader.takeCommonReadings(taken), 3u) << "line end " << lineEnd.size();
    EXPECT_TRUE(std::isnan(taken[0]));
    EXPECT_EQ(taken[1], 10000.0f);
    EXPECT_EQ(taken[2], -2.5f);
    EXPECT_EQ(reader.readingLines(), 4);
    EXPECT_EQ(errorOf([&] { reader.readNext(); }), 0);
    EXPECT_EQ(reader.reading(), 3.0f);
  }
}

}  // namespace
}  // namespace mevrak
