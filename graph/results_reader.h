#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "core/run_state.h"

namespace mevrak {

struct Program;
class FileSystem;
class ResultsInput;

/// The header values of one results file, as the graph view uses them.
struct ResultsHeader {
  std::string version;
  std::string instrumentId;
  std::string startDate;
  std::string startTime;
  std::string stopDate;
  std::string stopTime;
  std::int32_t sampleCount = 0;
  std::int32_t intervalSeconds = 0;
  float minValue = 0;
  float meanValue = 0;
  float maxValue = 0;
  std::string dmmSettings;

  bool operator==(const ResultsHeader&) const = default;
};

/// What each header field holds until a read replaces it: the run's texts, the command-line sample limit and
/// interval, the run's statistics (the mean starts as the sum).
ResultsHeader startingHeader(const RunInfo& info, const RunOptions& options, const SampleStats& stats);

/// The header steps, in file order.
enum class HeaderStep {
  identity,    ///< version, instrumentId
  times,       ///< startDate, startTime, stopDate, stopTime
  counts,      ///< sampleCount, intervalSeconds
  statistics,  ///< minValue, meanValue, maxValue
  settings,    ///< dmmSettings, the whole line
  reserved,    ///< three text fields, discarded
};

/// How a reading is read: lines as the program writes them in one pass, any other by the field-input rules;
/// or every line by those rules (to compare).
enum class ReadingPath { commonLineFirst, fieldRulesOnly };

/// Reads a results file back for the graph view: the header into a ResultsHeader, then one reading at a time.
/// Fields are taken in sequence by the program's field-input rules, with nothing checked about the file's
/// shape, so a short or damaged file still gives values to draw.
///
/// Readings are never stored: the file goes through one fixed buffer.
///
/// Every operation comes twice: as the program's step(s), where a failure goes to the error trap and the next
/// step follows, and as the bare operation that raises its numbered error (for callers that compose steps of
/// their own, and for tests).
class ResultsReader {
 public:
  static constexpr std::size_t kBufferSize = 64 * 1024;
  /// A field or line keeps at most this many characters; the rest of it is still consumed.
  static constexpr std::size_t kLongestText = 32767;
  /// The text a results file holds for a reading the instrument did not give, and for statistics of a run
  /// without a good reading, in any letter case ("nan" as numpy and pandas write it). It reads as NaN,
  /// without an error.
  static constexpr const char* kFailedReading = "NaN";
  /// The lines in front of the readings.
  static constexpr int kHeaderLines = 8;

  /// The header at its starting values from the program's run state; the file named by `resultsName` is not
  /// opened yet.
  ResultsReader(Program& program, FileSystem& files);
  ~ResultsReader();
  ResultsReader(const ResultsReader&) = delete;
  ResultsReader& operator=(const ResultsReader&) = delete;

  /// Two steps: choose `resultsChannel`, then open the file on it.
  void openResults();
  /// The six header steps, in order.
  void readResultsHeader();
  /// One step: the next number field into the current reading.
  void readReading();
  /// The common lines that come next, up to `into`'s size, taken at once while the step boundary has nothing
  /// to do: none of them can raise. Gives how many were taken; the current reading is the last of them. 0
  /// where `readReading` must read.
  std::size_t takeCommonReadings(std::span<float> into);
  /// One step: closes `resultsChannel`; a channel not open is passed over.
  void closeResults();

  /// The lowest channel number free now.
  void chooseResultsChannel();
  /// Opens the results file for reading: 53 when there is none (after the fallback to a single name that
  /// differs only in ASCII letter case), otherwise the file system's number.
  void openFile();
  /// One header step's fields, stored one by one: a failure at a field leaves the fields before it updated.
  /// 52 on a closed channel, 62 past the end of data, 13 for a type mark that does not fit, 6 out of range.
  void readHeader(HeaderStep step);
  /// The next reading; errors as for `readHeader`. A failed read leaves the current reading as it was.
  void readNext();
  /// Releases the file and its channel; never raises.
  void closeFile();

  const ResultsHeader& header() const { return header_; }
  /// The minimum, mean and maximum all came from the file, not from their starting values.
  bool statisticsRead() const { return statisticsRead_; }
  /// The number of readings in the header is damaged: too large, refused, or with text behind its digits that
  /// the field-input rules pass over.
  bool countDamaged() const { return countDamaged_; }
  /// The header's number of readings becomes `count`, the readings a pass over the file found, where its own
  /// is damaged.
  void countReadingsAs(std::int32_t count) { header_.sampleCount = count; }
  /// The current reading: 0 before the first read, NaN for a failed one.
  float reading() const { return reading_; }
  /// A read found no more data (error 62): none will come from here on.
  bool pastEnd() const { return pastEnd_; }
  /// No reading will come any more: the data has ended, or no file is open.
  bool noMoreReadings() const { return pastEnd_ || !input_; }
  /// The reading lines read so far, good or not.
  std::int64_t readingLines() const { return readingLines_; }
  /// Line 1 was as every results file has it: two quoted texts with a comma between them, then the line end.
  /// Known once the identity step ran.
  bool identityLineFound() const { return identityLine_; }

  /// The first field whose read failed, other than a reading past the end of data: its error number (0 while
  /// none failed) and which field it was ("the minimum (line 4)", "reading 17 (line 25)").
  struct Failure {
    int number = 0;
    std::string field;
    /// The field was a reading, not one of the header.
    bool reading = false;
  };
  const Failure& firstFailure() const { return firstFailure_; }
  /// 0 until chosen.
  int resultsChannel() const { return resultsChannel_; }
  bool isOpen() const { return input_ != nullptr; }
  /// The bytes of the file consumed so far; 0 while closed.
  std::uint64_t position() const;

  void setReadingPath(ReadingPath path) { path_ = path; }

 private:
  ResultsInput& input();
  void readFields(ResultsInput& in, HeaderStep step);
  void noteReadingFailure(int number, std::int64_t reading);
  /// The one place the common line is taken; false where the field-input rules must read.
  bool takeCommonLine();
  bool takesCommonLines() const { return path_ == ReadingPath::commonLineFirst && input_; }

  Program& program_;
  FileSystem& files_;
  ResultsHeader header_;
  bool statisticsRead_ = false;
  bool countDamaged_ = false;
  float reading_ = 0;
  bool pastEnd_ = false;
  bool identityLine_ = false;
  std::int64_t readingLines_ = 0;
  Failure firstFailure_;
  /// The field being read, for `firstFailure`.
  const char* fieldName_ = "";
  int resultsChannel_ = 0;
  ReadingPath path_ = ReadingPath::commonLineFirst;
  std::unique_ptr<ResultsInput> input_;
  /// One field's text, reused so that reading allocates nothing per field.
  std::string field_;
};

/// What standard error says of a field whose read failed: "the minimum (line
/// 4) could not be read (Type mismatch)", or, when the data ended before it, "the file ends before the
///    minimum (line 4)".
std::string failureText(const ResultsReader::Failure& failure);

/// After the readings are drawn, what standard error says of them: the first reading that could not be read,
/// and a file that holds fewer readings than its header counts. `name` names the file.
std::vector<std::string> readingsTrouble(const ResultsReader& reader, const std::string& name);

/// The file that the graph of `path` reads: `path`, or where nothing has that name, the one name beside it
/// that differs only in letter case; `path` when there is none.
std::string resultsFileFound(FileSystem& files, const std::string& path);

}  // namespace mevrak
