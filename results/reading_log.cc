/*
 * Writes each reading as a CSV row as soon as it is taken. openReadingLog expands the name,
 * refuses one that stands for a file of the run, and has ReadingLog::create make the file with its
 * header; loggingStarted then settles the unit that readingTaken puts into the rows. Rows pass
 * through the buffer unwritten_, which keeps what a failed write left over for the next attempt.
 * Until a row has been asked for, the log's destructor removes the file again.
 */
#include "results/reading_log.h"

#include <cerrno>
#include <charconv>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>

#include "core/error_line.h"
#include "core/program.h"
#include "results/dmm_unit.h"
#include "results/file_join.h"
#include "results/results_file.h"
#include "text/time_text.h"

namespace mevrak {

namespace {

constexpr std::int64_t kNanosecondsPerMillisecond = 1'000'000;

// Says the reason, notes the status and ends the program, in that order, because endProgram does
// not come back.
[[noreturn]] void refuseTheRun(Program& program, const std::string& line) {
  writeErrorLine(line, LinePriority::error);
  program.control.noteExitStatus(ExitStatus::refused);
  program.control.endProgram();
}

[[noreturn]] void refuseTheRun(Program& program, const std::string& name, const FileSystemError& failure) {
  if (failure.systemError() == EEXIST)
    refuseTheRun(program, "CSV file " + name + " exists; it is kept and no run starts");
  refuseTheRun(program, "CSV file " + name + " cannot be made (" + std::strerror(failure.systemError()) +
                            "); no run starts");
}

/// Which file a name stands for: the file's device and inode where it exists, else its directory's and its
/// last part.
struct NamedFile {
  // When false, device and inode are those of the directory and base is the name in it; when true,
  // base stays empty, so two links to one file compare equal.
  bool exists = false;
  std::uint64_t device = 0;
  std::uint64_t inode = 0;
  std::string base;

  bool operator==(const NamedFile&) const = default;
};

// Gives none when the directory is absent or cannot be looked up.
std::optional<NamedFile> namedFile(FileSystem& files, const std::string& path) {
  try {
    FileStatus own = files.status(path);
    if (own.kind != FileKind::none) return NamedFile{true, own.device, own.inode, {}};
    auto slash = path.rfind('/');
    std::string base = slash == std::string::npos ? path : path.substr(slash + 1);
    // "/." follows a directory that is a link, as the open of the file will.
    FileStatus directory = files.status(directoryOf(path) + "/.");
    if (directory.kind != FileKind::directory) return std::nullopt;
    return NamedFile{false, directory.device, directory.inode, base};
  } catch (const FileSystemError&) {
    return std::nullopt;
  }
}

}  // namespace

// Returns what the name clashes with, or an empty string for no clash. Comparing identities rather
// than texts means that "./a.csv" and "a.csv" match even before the file exists.
std::string runFileNamed(Program& program, const std::string& name, const std::vector<OwnFile>& also) {
  std::optional<NamedFile> named = namedFile(program.files, name);
  if (!named) return "";
  std::string results = program.options.resultsFileName();
  std::vector<OwnFile> own = {{results, "the results file"},
                              {kSampleFileName, "a temporary file of the run"},
                              {kHeaderFileName, "a temporary file of the run"},
                              {".", "the directory the run locks"}};
  own.insert(own.end(), also.begin(), also.end());
  for (const OwnFile& each : own) {
    if (namedFile(program.files, each.path) == named) return each.what;
  }
  // The join's temporary file is made new beside the results file.
  std::optional<NamedFile> resultsDirectory = namedFile(program.files, directoryOf(results) + "/.");
  // For a name that does not exist yet, device and inode are its directory's, so this asks whether
  // it would be made beside the results file.
  bool besideResults = resultsDirectory && named->device == resultsDirectory->device &&
                       named->inode == resultsDirectory->inode;
  if (!named->exists && besideResults && isJoinFileName(named->base)) return "a temporary file of the run";
  return "";
}

// Adds the files that the program's receivers write to those the caller gives.
std::string pictureClash(Program& program, const std::string& path, const std::vector<OwnFile>& also) {
  std::vector<OwnFile> own = also;
  for (const auto& receiver : program.receivers) {
    if (std::optional<OwnFile> file = receiver->ownFile()) own.push_back(*file);
  }
  return runFileNamed(program, path, own);
}

std::unique_ptr<ReadingLog> ReadingLog::create(FileSystem& files, const std::string& path) {
  // With createNew an existing file is a failure, so nothing is overwritten; the EEXIST becomes
  // the "exists" message in refuseTheRun.
  std::unique_ptr<FileHandle> file = files.openForWriting(path, LinkPolicy::refuse, CreateMode::createNew);
  // From here the file is ours: should the header fail, the log's end takes it away.
  std::unique_ptr<ReadingLog> log(new ReadingLog(files, path, std::move(file)));
  log->unwritten_ = kReadingLogHeader;
  log->writeOut();
  syncDirectoryOf(files, path);
  return log;
}

// No exception may leave a destructor, so failures are dropped. The two steps have a try each, so
// that a failed close does not prevent the removal.
ReadingLog::~ReadingLog() {
  try {
    if (file_) file_->close();
  } catch (const FileSystemError&) {
  }
  try {
    if (!rowAsked_) files_.remove(path_);
  } catch (const FileSystemError&) {
  }
}

void ReadingLog::writeRow(std::string_view row) {
  // Set before the write: once a row was asked for, the file is kept even if that write fails.
  rowAsked_ = true;
  unwritten_ += row;
  writeOut();
}

/// Writes what waits and syncs it; on a refusal the part not written waits on.
void ReadingLog::writeOut() {
  std::size_t written = 0;
  try {
    file_->writeAll(unwritten_.data(), unwritten_.size(), written);
  } catch (const FileSystemError&) {
    // Drops only what reached the file. If 30 of 80 bytes were written, the other 50 wait and go
    // out ahead of the next row, so no row is doubled or cut.
    unwritten_.erase(0, written);
    throw;
  }
  // Emptied before the sync, so a failed sync does not cause the same bytes to be written again.
  unwritten_.clear();
  file_->syncData();
}

std::string shortestReadingText(float value) {
  char text[32];
  char* end = std::to_chars(text, text + sizeof text, value).ptr;
  return std::string(text, end);
}

std::string isoTimeText(const LocalTime& time) {
  // The sign is taken off first and printed separately: an offset of -12600 seconds is 210 minutes
  // and gives "-03:30".
  int offsetMinutes = std::abs(time.utcOffsetSeconds) / 60;
  char text[48];
  std::snprintf(text, sizeof text, "%04d-%02d-%02dT%02d:%02d:%02d.%03d%c%02d:%02d", time.year, time.month,
                time.day, time.hour, time.minute, time.second, time.milliseconds,
                time.utcOffsetSeconds < 0 ? '-' : '+', offsetMinutes / 60, offsetMinutes % 60);
  return text;
}

std::string elapsedSecondsText(std::int64_t nanoseconds) {
  if (nanoseconds < 0) nanoseconds = 0;  // no reading is asked for before the timer is on
  // Rounds to the nearest millisecond: 988'657'000 ns becomes 989 ms, printed as "0.989".
  std::int64_t milliseconds = (nanoseconds + kNanosecondsPerMillisecond / 2) / kNanosecondsPerMillisecond;
  char text[32];
  std::snprintf(text, sizeof text, "%lld.%03lld", static_cast<long long>(milliseconds / 1000),
                static_cast<long long>(milliseconds % 1000));
  return text;
}

std::string_view readingStatusWord(ReadingStatus status) {
  switch (status) {
    case ReadingStatus::ok:
      return "ok";
    case ReadingStatus::noReply:
      return "no_reply";
    case ReadingStatus::lineError:
      return "line_error";
    case ReadingStatus::noNumber:
      return "no_number";
    case ReadingStatus::outOfRange:
      return "out_of_range";
    case ReadingStatus::overload:
      return "overload";
    case ReadingStatus::instrumentLost:
      return "instrument_lost";
  }
  return "";
}

std::string_view readingStatusField(const TakenReading& reading, const ReadingPlace& place) {
  // A reading the results file will not hold is not "ok" here either.
  return place.kept ? readingStatusWord(reading.status) : kNotKeptWord;
}

std::string readingRow(const TakenReading& reading, const ReadingPlace& place, std::string_view unit) {
  std::string row = isoTimeText(reading.sentAt);
  row += ',';
  row += elapsedSecondsText(place.elapsedNanoseconds);
  row += ',';
  // A reading without a measurement leaves the field empty but keeps its comma, so the columns
  // stay in place.
  if (reading.measured()) row += shortestReadingText(reading.value);
  row += ',';
  row += readingStatusField(reading, place);
  row += ',';
  row += unit;
  row += '\n';
  return row;
}

// Returns null when no CSV file is asked for. A bad time field, a clash or a file that cannot be
// made ends the program before logging starts.
std::unique_ptr<ReadingReceiver> openReadingLog(Program& program, const std::optional<std::string>& setting) {
  if (!setting || setting->empty()) return nullptr;
  TemplateName made = nameFromTemplate(*setting, program.wallClock.now());
  if (!made.badField.empty()) {
    refuseTheRun(program, "CSV file " + *setting + " cannot be made (" + made.badField +
                              " is no time field); no run starts");
  }
  const std::string* name = &made.name;
  if (std::string own = runFileNamed(program, *name); !own.empty())
    refuseTheRun(program, "CSV file " + *name + " is " + own + "; no run starts");
  try {
    return ReadingLog::create(program.files, *name);
  } catch (const FileSystemError& failure) {
    refuseTheRun(program, *name, failure);
  }
}

void ReadingLog::loggingStarted(const RunOptions& options, const RunInfo& info) {
  (void)options;
  // An unknown unit leaves the column empty in every row of the run.
  unit_ = runUnit(info.dmmSettings).value_or("");
}

void ReadingLog::readingTaken(const TakenReading& reading, const ReadingPlace& place) {
  try {
    writeRow(readingRow(reading, place, unit_));
  } catch (const FileSystemError& failure) {
    // Only the first refusal is reported, even if writing works in between; each one is still
    // thrown on to the caller.
    if (!std::exchange(refusalSeen_, true)) {
      writeErrorLine("CSV file " + path_ + " cannot be written (" + std::strerror(failure.systemError()) +
                     "); its rows wait until it can");
    }
    throw;
  }
}

}  // namespace mevrak
