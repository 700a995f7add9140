#include "results/reading_log.h"

#include <cerrno>
#include <charconv>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "core/error_line.h"
#include "core/program.h"

namespace mevrak {

namespace {

constexpr std::int64_t kNanosecondsPerMillisecond = 1'000'000;

std::string directoryOf(const std::string& path) {
  auto slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  return slash == 0 ? "/" : path.substr(0, slash);
}

/// A new name outlasts a power cut once its directory is synced. A directory
/// that cannot be opened for it leaves the rows' own syncs to do their work.
void syncDirectoryOf(FileSystem& files, const std::string& path) {
  try {
    files.openDirectory(directoryOf(path))->sync();
  } catch (const FileSystemError&) {
  }
}

/// The shortest text that reads back as the same Real32.
std::string shortestText(float value) {
  char text[32];
  char* end = std::to_chars(text, text + sizeof text, value).ptr;
  return std::string(text, end);
}

[[noreturn]] void refuseTheRun(Program& program, const FileSystemError& failure) {
  const char* name = program.readingLogName.c_str();
  if (failure.systemError() == EEXIST) {
    writeErrorLine("mevrak: CSV file " + std::string(name) + " exists; it is kept and no run starts");
  } else {
    writeErrorLine("mevrak: CSV file " + std::string(name) + " cannot be made (" +
                   std::strerror(failure.systemError()) + "); no run starts");
  }
  program.control.noteExitStatus(ExitStatus::refused);
  program.control.endProgram();
}

}  // namespace

std::unique_ptr<ReadingLog> ReadingLog::create(FileSystem& files, const std::string& path) {
  std::unique_ptr<FileHandle> file = files.openForWriting(path, LinkPolicy::refuse, CreateMode::createNew);
  // From here the file is ours: should the header fail, the log's end takes it away.
  std::unique_ptr<ReadingLog> log(new ReadingLog(files, path, std::move(file)));
  log->unwritten_ = kReadingLogHeader;
  log->writeOut();
  syncDirectoryOf(files, path);
  return log;
}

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
    unwritten_.erase(0, written);
    throw;
  }
  unwritten_.clear();
  file_->syncData();
}

std::string isoTimeText(const LocalTime& time) {
  int offsetMinutes = std::abs(time.utcOffsetSeconds) / 60;
  char text[48];
  std::snprintf(text, sizeof text, "%04d-%02d-%02dT%02d:%02d:%02d.%03d%c%02d:%02d", time.year, time.month,
                time.day, time.hour, time.minute, time.second, time.milliseconds,
                time.utcOffsetSeconds < 0 ? '-' : '+', offsetMinutes / 60, offsetMinutes % 60);
  return text;
}

std::string elapsedSecondsText(std::int64_t nanoseconds) {
  if (nanoseconds < 0) nanoseconds = 0;  // no reading is asked for before the timer is on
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
    case ReadingStatus::instrumentLost:
      return "instrument_lost";
  }
  return "";
}

std::string readingRow(const TakenReading& reading, std::int64_t elapsedNanoseconds) {
  std::string row = isoTimeText(reading.sentAt);
  row += ',';
  row += elapsedSecondsText(elapsedNanoseconds);
  row += ',';
  if (reading.measured()) row += shortestText(reading.value);
  row += ',';
  row += readingStatusWord(reading.status);
  row += '\n';
  return row;
}

void openReadingLog(Program& program) {
  if (program.readingLogName.empty()) return;
  try {
    program.receivers.push_back(ReadingLog::create(program.files, program.readingLogName));
  } catch (const FileSystemError& failure) {
    refuseTheRun(program, failure);
  }
}

void ReadingLog::readingTaken(const TakenReading& reading, const ReadingPlace& place) {
  try {
    writeRow(readingRow(reading, place.elapsedNanoseconds));
  } catch (const FileSystemError& failure) {
    if (!std::exchange(refusalSeen_, true)) {
      writeErrorLine("mevrak: CSV file " + path_ + " cannot be written (" +
                     std::strerror(failure.systemError()) + "); its rows wait until it can");
    }
    throw;
  }
}

}  // namespace mevrak
