#include "graph/results_reader.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <functional>
#include <limits>
#include <span>
#include <string_view>
#include <vector>

#include "core/file_system.h"
#include "core/numbered_error.h"
#include "core/program.h"
#include "graph/reading_line.h"
#include "text/number_format.h"

namespace mevrak {

namespace {

/// The bytes at which a run of field text stops. NUL and 0x1A always stop it, since they are never part of a
/// value.
class StopBytes {
 public:
  constexpr explicit StopBytes(std::string_view bytes) {
    for (char c : bytes) stops_[static_cast<unsigned char>(c)] = true;
    stops_[0] = true;
    stops_[0x1A] = true;
  }
  bool operator()(unsigned char byte) const { return stops_[byte]; }

 private:
  bool stops_[256] = {};
};

/// Adds text while it is below the longest one the program keeps; the rest of a longer field is consumed and
/// dropped.
void keep(std::string& text, const char* bytes, std::size_t size) {
  std::size_t room = ResultsReader::kLongestText - std::min(text.size(), ResultsReader::kLongestText);
  text.append(bytes, std::min(size, room));
}

void keep(std::string& text, char c) { keep(text, &c, 1); }

}  // namespace

/// The results file as a stream of bytes with the one position that every read shares. The data ends at the
/// end of the file or at the first byte 0x1A, which is never consumed, so every later read meets the end too.
/// NUL bytes are passed over wherever they stand.
class ResultsInput {
 public:
  static constexpr int kEndOfData = -1;

  /// `betweenPieces` runs before each further piece of the file is read, so that a read that goes on for long
  /// (a huge run of NULs) can still be stopped.
  ResultsInput(std::unique_ptr<FileHandle> file, std::function<void()> betweenPieces)
      : file_(std::move(file)),
        buffer_(new char[ResultsReader::kBufferSize]),
        next_(buffer_.get()),
        end_(next_),
        betweenPieces_(std::move(betweenPieces)) {}

  /// The byte at the position (NULs passed over), or kEndOfData.
  int peek() {
    for (;;) {
      if (next_ == end_ && !refill()) return kEndOfData;
      unsigned char byte = static_cast<unsigned char>(*next_);
      if (byte == kEndOfDataMark) return kEndOfData;
      if (byte != 0) return byte;
      ++next_;
    }
  }
  /// Moves past the byte that `peek` or `takeRun` gave.
  void advance() { ++next_; }

  /// The byte behind the one `peek` gives (NULs passed over), or kEndOfData; nothing is consumed. A run of
  /// NULs that fills the buffer reads as 0.
  int peekSecond() {
    if (peek() == kEndOfData) return kEndOfData;
    for (std::size_t offset = 1;; ++offset) {
      while (next_ + offset == end_) {
        if (offset == ResultsReader::kBufferSize) return 0;
        if (!refillKeeping()) return kEndOfData;
      }
      unsigned char byte = static_cast<unsigned char>(next_[offset]);
      if (byte == kEndOfDataMark) return kEndOfData;
      if (byte != 0) return byte;
    }
  }

  /// A common reading line at the position, taken whole from the buffer; false, with nothing consumed, for
  /// any other.
  bool takeReadingLine(float& reading) {
    ReadingLine line = scanReadingLine(next_, end_);
    if (line.length == 0) return false;
    // Every line is at least one byte and its line end.
    if (!lineEndKnown()) noteLineEnd(next_[line.length - 2] == '\r' ? '\r' : '\n');
    next_ += line.length;
    reading = line.kind == ReadingLineKind::value ? line.value : std::numeric_limits<float>::quiet_NaN();
    return true;
  }
  /// The common reading lines at the position, up to `into`'s size: how many were taken.
  std::size_t takeReadingLines(std::span<float> into) {
    std::size_t taken = 0;
    while (taken < into.size() && takeReadingLine(into[taken])) ++taken;
    return taken;
  }

  /// The bytes consumed so far, NULs included.
  std::uint64_t position() const { return before_ + static_cast<std::uint64_t>(next_ - buffer_.get()); }

  /// Adds the bytes up to the next stop byte to `text` and gives that byte, not consumed, or kEndOfData.
  /// Whole runs at a time: this is where the bytes of a long file go through.
  int takeRun(std::string& text, const StopBytes& stops) {
    for (;;) {
      if (next_ == end_ && !refill()) return kEndOfData;
      const char* run = next_;
      while (next_ != end_ && !stops(static_cast<unsigned char>(*next_))) ++next_;
      keep(text, run, static_cast<std::size_t>(next_ - run));
      if (next_ == end_) continue;
      unsigned char byte = static_cast<unsigned char>(*next_);
      if (byte == kEndOfDataMark) return kEndOfData;
      if (byte != 0) return byte;
      ++next_;
    }
  }

  void close() { file_->close(); }

  /// The first line end of the file, carriage return or line feed, tells how its lines end: where it is a
  /// line feed alone (an editor or dos2unix rewrote the file), a line feed ends the settings line too.
  void noteLineEnd(int byte) {
    if (firstLineEnd_ == 0) firstLineEnd_ = byte;
  }
  bool lineFeedEndsLines() const { return firstLineEnd_ == '\n'; }
  bool lineEndKnown() const { return firstLineEnd_ != 0; }

 private:
  static constexpr unsigned char kEndOfDataMark = 0x1A;

  /// Moves the bytes not consumed yet to the buffer's start and reads more behind them; false at the end of
  /// the file.
  bool refillKeeping() {
    if (endOfFile_) return false;
    if (betweenPieces_) betweenPieces_();
    auto kept = static_cast<std::size_t>(end_ - next_);
    before_ = position();
    std::memmove(buffer_.get(), next_, kept);
    next_ = buffer_.get();
    end_ = next_ + kept;
    std::size_t count = file_->readSome(buffer_.get() + kept, ResultsReader::kBufferSize - kept);
    if (count == 0) {
      endOfFile_ = true;
      return false;
    }
    end_ += count;
    return true;
  }

  bool refill() {
    if (endOfFile_) return false;
    if (betweenPieces_) betweenPieces_();
    std::size_t count = file_->readSome(buffer_.get(), ResultsReader::kBufferSize);
    if (count == 0) {
      endOfFile_ = true;
      return false;
    }
    before_ = position();
    next_ = buffer_.get();
    end_ = next_ + count;
    return true;
  }

  std::unique_ptr<FileHandle> file_;
  std::unique_ptr<char[]> buffer_;
  const char* next_;
  const char* end_;
  /// The bytes of the buffers before this one.
  std::uint64_t before_ = 0;
  bool endOfFile_ = false;
  int firstLineEnd_ = 0;
  std::function<void()> betweenPieces_;
};

namespace {

constexpr int kEndOfData = ResultsInput::kEndOfData;
constexpr StopBytes kClosingQuote{"\""};
constexpr StopBytes kTextEnds{",\r\n"};
constexpr StopBytes kNumberEnds{", \r\n"};
constexpr StopBytes kLineEnds{"\r\n"};

void skipSpaces(ResultsInput& in) {
  while (in.peek() == ' ') in.advance();
}

/// A field starts behind its spaces; finding only the end of data there is reading past the end.
void startField(ResultsInput& in) {
  skipSpaces(in);
  if (in.peek() == kEndOfData) raiseError(error::inputPastEnd);
}

/// Where a field stopped, once what ends it is consumed.
enum class FieldEnd { comma, lineEnd, endOfData, other };

/// The line end at the position: a carriage return with a line feed directly behind it, or a line feed (one
/// not behind a carriage return, since that pair is taken whole) with a carriage return directly behind it.
/// Two carriage returns and a line feed are one line end too: a text-mode copy makes them of a carriage
/// return and a line feed.
FieldEnd consumeLineEnd(ResultsInput& in) {
  int first = in.peek();
  in.noteLineEnd(first);
  in.advance();
  int next = in.peek();
  if (first == '\r' && next == '\r' && in.peekSecond() == '\n') {
    in.advance();
    in.peek();
    in.advance();
  } else if (next == (first == '\r' ? '\n' : '\r')) {
    in.advance();
  }
  return FieldEnd::lineEnd;
}

/// Consumes the comma or line end at the position, if one is there.
FieldEnd consumeFieldEnd(ResultsInput& in) {
  int c = in.peek();
  if (c == ',') {
    in.advance();
    return FieldEnd::comma;
  }
  if (c == '\r' || c == '\n') return consumeLineEnd(in);
  return c == kEndOfData ? FieldEnd::endOfData : FieldEnd::other;
}

/// Behind a closing quote or a space: spaces, then a comma or a line end is consumed; anything else begins
/// the next field.
FieldEnd finishAfterQuoteOrSpace(ResultsInput& in) {
  skipSpaces(in);
  return consumeFieldEnd(in);
}

/// Every character up to the next double quote, line ends included; without a closing quote, up to the end of
/// data, and false.
bool readQuotedText(ResultsInput& in, std::string& text, FieldEnd& end) {
  in.advance();
  end = FieldEnd::endOfData;
  if (in.takeRun(text, kClosingQuote) == kEndOfData) return false;
  in.advance();
  end = finishAfterQuoteOrSpace(in);
  return true;
}

/// Up to a comma or a line end. Tabs and spaces in front and spaces behind are not part of the value.
FieldEnd readUnquotedText(ResultsInput& in, std::string& text) {
  in.takeRun(text, kTextEnds);
  FieldEnd end = consumeFieldEnd(in);
  std::size_t first = text.find_first_not_of(" \t");
  if (first == std::string::npos) {
    text.clear();
    return end;
  }
  text.erase(text.find_last_not_of(' ') + 1);
  text.erase(0, first);
  return end;
}

/// A text field; true when it was quoted, with its closing quote.
bool readTextField(ResultsInput& in, std::string& text, FieldEnd& end) {
  startField(in);
  text.clear();
  if (in.peek() == '"') return readQuotedText(in, text, end);
  end = readUnquotedText(in, text);
  return false;
}

/// Up to a comma, a space or a line end; a double quote is an ordinary character.
void readNumberText(ResultsInput& in, std::string& text) {
  startField(in);
  text.clear();
  if (in.takeRun(text, kNumberEnds) == ' ') {
    finishAfterQuoteOrSpace(in);
  } else {
    consumeFieldEnd(in);
  }
}

/// Every character up to the next carriage return, taken as it is; a line feed stays in the value, and so
/// does a carriage return directly behind one. In a file whose first line ends in a line feed alone, a line
/// feed ends the line as well.
void readLine(ResultsInput& in, std::string& text) {
  if (in.peek() == kEndOfData) raiseError(error::inputPastEnd);
  text.clear();
  for (int c = in.takeRun(text, kLineEnds);; c = in.takeRun(text, kLineEnds)) {
    if (c == '\n' && !in.lineFeedEndsLines()) {
      in.advance();
      keep(text, '\n');
      if (in.peek() == '\r') {
        in.advance();
        keep(text, '\r');
      }
      continue;
    }
    if (c != kEndOfData) consumeLineEnd(in);
    return;
  }
}

/// A text field into `into`; true when it was quoted and ended as `wanted` (or at the end of data, when that
/// is a line end).
bool readText(ResultsInput& in, std::string& field, std::string& into, FieldEnd wanted) {
  FieldEnd end = FieldEnd::other;
  bool quoted = readTextField(in, field, end);
  into = field;
  return quoted && (end == wanted || (wanted == FieldEnd::lineEnd && end == FieldEnd::endOfData));
}

std::int32_t readWhole(ResultsInput& in, std::string& field) {
  readNumberText(in, field);
  return roundToWhole(textToNumber(field), NumberKind::Int32);
}

/// A count as the program writes it: a sign or not, then digits alone.
bool isWholeNumberText(std::string_view text) {
  if (!text.empty() && (text[0] == '-' || text[0] == '+')) text.remove_prefix(1);
  return !text.empty() && std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
}

bool equalIgnoringAsciiCase(std::string_view a, std::string_view b) {
  auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (lower(a[i]) != lower(b[i])) return false;
  }
  return true;
}

/// A number field's value. The failed-reading text, in any letter case, is no value: NaN, which the graph
/// leaves out.
float realOf(const std::string& field) {
  if (equalIgnoringAsciiCase(field, ResultsReader::kFailedReading))
    return std::numeric_limits<float>::quiet_NaN();
  return toReal32(textToNumber(field));
}

float readReal(ResultsInput& in, std::string& field) {
  readNumberText(in, field);
  return realOf(field);
}

/// The one name in the file's directory that differs from it only in letter case (files copied from a DOS
/// disk often arrive in lower case); 53 when there is none or more than one.
std::string onlyCaseMatch(FileSystem& files, const std::string& path) {
  std::size_t slash = path.rfind('/');
  std::string prefix = slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
  std::string directory = slash == std::string::npos ? "." : slash == 0 ? "/" : path.substr(0, slash);
  std::string_view name = std::string_view(path).substr(prefix.size());
  std::vector<std::string> names;
  try {
    names = files.list(directory);
  } catch (const FileSystemError&) {
    throw FileSystemError(error::fileNotFound, "open", ENOENT);
  }
  const std::string* match = nullptr;
  for (const std::string& candidate : names) {
    if (!equalIgnoringAsciiCase(candidate, name)) continue;
    if (match != nullptr) throw FileSystemError(error::fileNotFound, "open", ENOENT);
    match = &candidate;
  }
  if (match == nullptr) throw FileSystemError(error::fileNotFound, "open", ENOENT);
  return prefix + *match;
}

}  // namespace

std::string failureText(const ResultsReader::Failure& failure) {
  if (failure.number == error::inputPastEnd) return "the file ends before " + failure.field;
  return failure.field + " could not be read (" + std::string(errorMessage(failure.number)) + ")";
}

std::vector<std::string> readingsTrouble(const ResultsReader& reader, const std::string& name) {
  std::vector<std::string> lines;
  if (reader.firstFailure().reading) lines.push_back(name + ": " + failureText(reader.firstFailure()));
  std::int32_t count = reader.header().sampleCount;
  if (reader.pastEnd() && reader.readingLines() < count) {
    lines.push_back(name + " holds " + std::to_string(reader.readingLines()) + " readings, not the " +
                    std::to_string(count) + " its header counts; the line ends at the last one");
  }
  return lines;
}

ResultsHeader startingHeader(const RunInfo& info, const RunOptions& options, const SampleStats& stats) {
  ResultsHeader header;
  header.version = info.version;
  header.instrumentId = info.instrumentId;
  header.startDate = info.startDate;
  header.startTime = info.startTime;
  header.stopDate = info.stopDate;
  header.stopTime = info.stopTime;
  header.sampleCount = options.sampleLimit;
  header.intervalSeconds = options.intervalSeconds;
  header.minValue = stats.minValue;
  header.meanValue = stats.sumValue;
  header.maxValue = stats.maxValue;
  header.dmmSettings = info.dmmSettings;
  return header;
}

ResultsReader::ResultsReader(Program& program, FileSystem& files)
    : program_(program),
      files_(files),
      header_(startingHeader(program.info, program.options, program.stats)) {}

ResultsReader::~ResultsReader() { closeFile(); }

void ResultsReader::openResults() {
  program_.step([&] { chooseResultsChannel(); });
  program_.step([&] { openFile(); });
}

void ResultsReader::readResultsHeader() {
  program_.step([&] { readHeader(HeaderStep::identity); });
  program_.step([&] { readHeader(HeaderStep::times); });
  program_.step([&] { readHeader(HeaderStep::counts); });
  program_.step([&] { readHeader(HeaderStep::statistics); });
  program_.step([&] { readHeader(HeaderStep::settings); });
  program_.step([&] { readHeader(HeaderStep::reserved); });
}

void ResultsReader::readReading() {
  // A common line raises nothing: while the step boundary has nothing to do, it needs no step.
  if (program_.control.stepBoundaryIsQuiet() && takeCommonLine()) return;
  program_.step([&] { readNext(); });
}

void ResultsReader::closeResults() {
  program_.step([&] { closeFile(); });
}

void ResultsReader::chooseResultsChannel() { resultsChannel_ = program_.channels.lowestFree(); }

void ResultsReader::openFile() {
  closeFile();
  std::string path = program_.options.resultsFileName();
  std::unique_ptr<FileHandle> file;
  try {
    file = files_.openForReading(path, LinkPolicy::follow);
  } catch (const FileSystemError& failure) {
    if (failure.number() != error::fileNotFound) throw;
    file = files_.openForReading(onlyCaseMatch(files_, path), LinkPolicy::follow);
  }
  input_ = std::make_unique<ResultsInput>(std::move(file), [this] { program_.control.endOnStopSignal(); });
  pastEnd_ = false;
  readingLines_ = 0;
  program_.channels.open(resultsChannel_, [this] { closeFile(); });
}

void ResultsReader::readHeader(HeaderStep step) {
  ResultsInput& in = input();
  try {
    readFields(in, step);
  } catch (const NumberedError& failure) {
    if (failure.number() == error::inputPastEnd) pastEnd_ = true;
    if (firstFailure_.number == 0) {
      firstFailure_ = {failure.number(), std::string(fieldName_) + " (line " +
                                             std::to_string(static_cast<int>(step) + 1) + ")"};
    }
    throw;
  }
}

void ResultsReader::readFields(ResultsInput& in, HeaderStep step) {
  auto named = [this](const char* name) { fieldName_ = name; };
  switch (step) {
    case HeaderStep::identity: {
      named("the version");
      bool quoted = readText(in, field_, header_.version, FieldEnd::comma);
      named("the instrument identity");
      identityLine_ = readText(in, field_, header_.instrumentId, FieldEnd::lineEnd) && quoted;
      break;
    }
    case HeaderStep::times:
      named("the start date");
      readText(in, field_, header_.startDate, FieldEnd::comma);
      named("the start time");
      readText(in, field_, header_.startTime, FieldEnd::comma);
      named("the stop date");
      readText(in, field_, header_.stopDate, FieldEnd::comma);
      named("the stop time");
      readText(in, field_, header_.stopTime, FieldEnd::lineEnd);
      break;
    case HeaderStep::counts:
      named("the number of readings");
      try {
        header_.sampleCount = readWhole(in, field_);
      } catch (const NumberedError& failure) {
        countDamaged_ = failure.number() != error::inputPastEnd;
        throw;
      }
      countDamaged_ = !isWholeNumberText(field_);
      named("the interval");
      header_.intervalSeconds = readWhole(in, field_);
      break;
    case HeaderStep::statistics:
      named("the minimum");
      header_.minValue = readReal(in, field_);
      named("the mean");
      header_.meanValue = readReal(in, field_);
      named("the maximum");
      header_.maxValue = readReal(in, field_);
      statisticsRead_ = true;
      break;
    case HeaderStep::settings:
      named("the DMM settings");
      readLine(in, field_);
      header_.dmmSettings = field_;
      break;
    case HeaderStep::reserved: {
      named("the reserved lines");
      FieldEnd end = FieldEnd::other;
      for (int line = 0; line < 3; ++line) readTextField(in, field_, end);
      break;
    }
  }
}

void ResultsReader::readNext() {
  if (takeCommonLine()) return;
  ResultsInput& in = input();
  try {
    readNumberText(in, field_);
  } catch (const NumberedError& failure) {
    if (failure.number() == error::inputPastEnd) {
      pastEnd_ = true;
    } else {
      noteReadingFailure(failure.number(), readingLines_ + 1);
    }
    throw;
  }
  ++readingLines_;
  try {
    reading_ = realOf(field_);
  } catch (const NumberedError& failure) {
    noteReadingFailure(failure.number(), readingLines_);
    throw;
  }
}

void ResultsReader::noteReadingFailure(int number, std::int64_t reading) {
  if (firstFailure_.number != 0) return;
  firstFailure_ = {
      number, "reading " + std::to_string(reading) + " (line " + std::to_string(reading + kHeaderLines) + ")",
      true};
}

void ResultsReader::closeFile() {
  if (!input_) return;
  std::unique_ptr<ResultsInput> input = std::move(input_);
  program_.channels.release(resultsChannel_);
  try {
    input->close();
  } catch (const FileSystemError&) {
    // Nothing was written, so a refused close loses nothing.
  }
}

std::uint64_t ResultsReader::position() const { return input_ ? input_->position() : 0; }

bool ResultsReader::takeCommonLine() {
  if (!takesCommonLines() || !input_->takeReadingLine(reading_)) return false;
  ++readingLines_;
  return true;
}

std::size_t ResultsReader::takeCommonReadings(std::span<float> into) {
  if (!takesCommonLines() || !program_.control.stepBoundaryIsQuiet()) return 0;
  std::size_t taken = input_->takeReadingLines(into);
  readingLines_ += static_cast<std::int64_t>(taken);
  if (taken > 0) reading_ = into[taken - 1];
  return taken;
}

ResultsInput& ResultsReader::input() {
  if (!input_) raiseError(error::badFileNumber);
  return *input_;
}

std::string resultsFileFound(FileSystem& files, const std::string& path) {
  try {
    if (files.status(path).kind != FileKind::none) return path;
    return onlyCaseMatch(files, path);
  } catch (const FileSystemError&) {
    return path;
  }
}

}  // namespace mevrak
