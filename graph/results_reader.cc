#include "graph/results_reader.h"

#include <algorithm>
#include <limits>
#include <string_view>
#include <vector>

#include "core/file_system.h"
#include "core/numbered_error.h"
#include "core/program.h"
#include "text/number_format.h"

namespace mevrak {

namespace {

/// The bytes at which a run of field text stops. NUL and 0x1A always stop
/// it, since they are never part of a value.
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

/// Adds text while it is below the longest one the program keeps; the rest
/// of a longer field is consumed and dropped.
void keep(std::string& text, const char* bytes, std::size_t size) {
  std::size_t room = ResultsReader::kLongestText - std::min(text.size(), ResultsReader::kLongestText);
  text.append(bytes, std::min(size, room));
}

void keep(std::string& text, char c) { keep(text, &c, 1); }

}  // namespace

/// The results file as a stream of bytes with the one position that every
/// read shares. The data ends at the end of the file or at the first byte
/// 0x1A, which is never consumed, so every later read meets the end too.
/// NUL bytes are passed over wherever they stand.
class ResultsInput {
 public:
  static constexpr int kEndOfData = -1;

  explicit ResultsInput(std::unique_ptr<FileHandle> file)
      : file_(std::move(file)), buffer_(new char[ResultsReader::kBufferSize]) {}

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

  /// Adds the bytes up to the next stop byte to `text` and gives that byte,
  /// not consumed, or kEndOfData. Whole runs at a time: this is where the
  /// bytes of a long file go through.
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

 private:
  static constexpr unsigned char kEndOfDataMark = 0x1A;

  bool refill() {
    if (endOfFile_) return false;
    std::size_t count = file_->readSome(buffer_.get(), ResultsReader::kBufferSize);
    if (count == 0) {
      endOfFile_ = true;
      return false;
    }
    next_ = buffer_.get();
    end_ = next_ + count;
    return true;
  }

  std::unique_ptr<FileHandle> file_;
  std::unique_ptr<char[]> buffer_;
  const char* next_ = nullptr;
  const char* end_ = nullptr;
  bool endOfFile_ = false;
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

/// A field starts behind its spaces; finding only the end of data there is
/// reading past the end.
void startField(ResultsInput& in) {
  skipSpaces(in);
  if (in.peek() == kEndOfData) raiseError(error::inputPastEnd);
}

/// The carriage return at the position, and a line feed directly behind it.
void consumeLineEnd(ResultsInput& in) {
  in.advance();
  if (in.peek() == '\n') in.advance();
}

/// A carriage return directly behind a line feed ends nothing.
bool takeCarriageReturnAfterLineFeed(ResultsInput& in) {
  if (in.peek() != '\r') return false;
  in.advance();
  return true;
}

/// Behind a closing quote or a space: spaces, then a comma or a line end is
/// consumed; anything else begins the next field.
void finishAfterQuoteOrSpace(ResultsInput& in) {
  skipSpaces(in);
  int c = in.peek();
  if (c == ',') {
    in.advance();
  } else if (c == '\r') {
    consumeLineEnd(in);
  }
}

/// Every character up to the next double quote, line ends included; without
/// a closing quote, up to the end of data.
void readQuotedText(ResultsInput& in, std::string& text) {
  in.advance();
  if (in.takeRun(text, kClosingQuote) == kEndOfData) return;
  in.advance();
  finishAfterQuoteOrSpace(in);
}

/// Up to a comma or a carriage return; line feeds are dropped, and so is a
/// carriage return directly behind one. Tabs and spaces in front and spaces
/// behind are not part of the value.
void readUnquotedText(ResultsInput& in, std::string& text) {
  for (int c = in.takeRun(text, kTextEnds);; c = in.takeRun(text, kTextEnds)) {
    if (c == '\n') {
      in.advance();
      takeCarriageReturnAfterLineFeed(in);
      continue;
    }
    if (c == ',') {
      in.advance();
    } else if (c == '\r') {
      consumeLineEnd(in);
    }
    break;
  }
  std::size_t first = text.find_first_not_of(" \t");
  if (first == std::string::npos) {
    text.clear();
    return;
  }
  text.erase(text.find_last_not_of(' ') + 1);
  text.erase(0, first);
}

void readTextField(ResultsInput& in, std::string& text) {
  startField(in);
  text.clear();
  if (in.peek() == '"') {
    readQuotedText(in, text);
  } else {
    readUnquotedText(in, text);
  }
}

/// Up to a comma, a space or a carriage return (not one directly behind a
/// line feed, which is dropped); a double quote is an ordinary character.
void readNumberText(ResultsInput& in, std::string& text) {
  startField(in);
  text.clear();
  for (int c = in.takeRun(text, kNumberEnds);; c = in.takeRun(text, kNumberEnds)) {
    if (c == '\n') {
      in.advance();
      keep(text, '\n');
      takeCarriageReturnAfterLineFeed(in);
      continue;
    }
    if (c == ',') {
      in.advance();
    } else if (c == ' ') {
      finishAfterQuoteOrSpace(in);
    } else if (c == '\r') {
      consumeLineEnd(in);
    }
    return;
  }
}

/// Every character up to the next carriage return, taken as it is; a
/// carriage return directly behind a line feed stays in the value.
void readLine(ResultsInput& in, std::string& text) {
  if (in.peek() == kEndOfData) raiseError(error::inputPastEnd);
  text.clear();
  for (int c = in.takeRun(text, kLineEnds);; c = in.takeRun(text, kLineEnds)) {
    if (c == '\n') {
      in.advance();
      keep(text, '\n');
      if (takeCarriageReturnAfterLineFeed(in)) keep(text, '\r');
      continue;
    }
    if (c == '\r') consumeLineEnd(in);
    return;
  }
}

void readText(ResultsInput& in, std::string& field, std::string& into) {
  readTextField(in, field);
  into = field;
}

std::int32_t readWhole(ResultsInput& in, std::string& field) {
  readNumberText(in, field);
  return roundToWhole(textToNumber(field), NumberKind::Int32);
}

/// The failed-reading text is no value: NaN, which the graph leaves out.
float readReal(ResultsInput& in, std::string& field) {
  readNumberText(in, field);
  if (field == ResultsReader::kFailedReading) return std::numeric_limits<float>::quiet_NaN();
  return toReal32(textToNumber(field));
}

bool equalIgnoringAsciiCase(std::string_view a, std::string_view b) {
  auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (lower(a[i]) != lower(b[i])) return false;
  }
  return true;
}

/// The one name in the file's directory that differs from it only in letter
/// case (files copied from a DOS disk often arrive in lower case); 53 when
/// there is none or more than one.
std::string onlyCaseMatch(FileSystem& files, const std::string& path) {
  std::size_t slash = path.rfind('/');
  std::string prefix = slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
  std::string directory = slash == std::string::npos ? "." : slash == 0 ? "/" : path.substr(0, slash);
  std::string_view name = std::string_view(path).substr(prefix.size());
  std::vector<std::string> names;
  try {
    names = files.list(directory);
  } catch (const FileSystemError&) {
    raiseError(error::fileNotFound);
  }
  const std::string* match = nullptr;
  for (const std::string& candidate : names) {
    if (!equalIgnoringAsciiCase(candidate, name)) continue;
    if (match != nullptr) raiseError(error::fileNotFound);
    match = &candidate;
  }
  if (match == nullptr) raiseError(error::fileNotFound);
  return prefix + *match;
}

}  // namespace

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
  input_ = std::make_unique<ResultsInput>(std::move(file));
  program_.channels.open(resultsChannel_, [this] { closeFile(); });
}

void ResultsReader::readHeader(HeaderStep step) {
  ResultsInput& in = input();
  switch (step) {
    case HeaderStep::identity:
      readText(in, field_, header_.version);
      readText(in, field_, header_.instrumentId);
      break;
    case HeaderStep::times:
      readText(in, field_, header_.startDate);
      readText(in, field_, header_.startTime);
      readText(in, field_, header_.stopDate);
      readText(in, field_, header_.stopTime);
      break;
    case HeaderStep::counts:
      header_.sampleCount = readWhole(in, field_);
      header_.intervalSeconds = readWhole(in, field_);
      break;
    case HeaderStep::statistics:
      header_.minValue = readReal(in, field_);
      header_.meanValue = readReal(in, field_);
      header_.maxValue = readReal(in, field_);
      statisticsRead_ = true;
      break;
    case HeaderStep::settings:
      readLine(in, field_);
      header_.dmmSettings = field_;
      break;
    case HeaderStep::reserved:
      for (int line = 0; line < 3; ++line) readTextField(in, field_);
      break;
  }
}

void ResultsReader::readNext() { reading_ = readReal(input(), field_); }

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

ResultsInput& ResultsReader::input() {
  if (!input_) raiseError(error::badFileNumber);
  return *input_;
}

}  // namespace mevrak
