#include "results/run_keeping.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>
#include <utility>
#include <vector>

#include "core/error_line.h"
#include "core/file_system.h"
#include "core/program.h"
#include "results/reading_log.h"

namespace mevrak {

namespace {

std::string digits(int value, int width) {
  char text[16];
  std::snprintf(text, sizeof text, "%0*d", width, value);
  return text;
}

bool isLeapYear(int year) { return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0; }

/// The day of the year, 1 for the first of January.
int dayOfYear(const LocalTime& time) {
  static constexpr int kDaysBefore[] = {0, 31, 59, 90, 120, 151, 181, 212, 243, 273, 304, 334};
  int month = time.month >= 1 && time.month <= 12 ? time.month : 1;
  return kDaysBefore[month - 1] + time.day + (month > 2 && isLeapYear(time.year) ? 1 : 0);
}

/// The text of one field letter; nullopt for a letter that is no field.
std::optional<std::string> fieldText(char letter, const LocalTime& time) {
  switch (letter) {
    case 'Y':
      return digits(time.year, 4);
    case 'y':
      return digits(time.year % 100, 2);
    case 'm':
      return digits(time.month, 2);
    case 'd':
      return digits(time.day, 2);
    case 'H':
      return digits(time.hour, 2);
    case 'M':
      return digits(time.minute, 2);
    case 'S':
      return digits(time.second, 2);
    case 'j':
      return digits(dayOfYear(time), 3);
    case 'F':
      return digits(time.year, 4) + "-" + digits(time.month, 2) + "-" + digits(time.day, 2);
    case 'T':
      return digits(time.hour, 2) + ":" + digits(time.minute, 2) + ":" + digits(time.second, 2);
    case '%':
      return "%";
    default:
      return std::nullopt;
  }
}

std::string folderOf(const std::string& path) {
  auto slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  return slash == 0 ? "/" : path.substr(0, slash);
}

/// Makes every folder of `folder` that is missing, as mkdir -p does.
void makeFolders(FileSystem& files, const std::string& folder) {
  if (folder == "." || folder == "/") return;
  std::size_t end = folder.front() == '/' ? 1 : 0;
  while (end != std::string::npos) {
    end = folder.find('/', end + 1);
    std::string part = folder.substr(0, end);
    if (part.empty() || part.back() == '/') continue;
    FileKind kind = files.status(part).kind;
    if (kind == FileKind::directory) continue;
    // "/." follows a link to a folder, as the files made in it will.
    if (kind == FileKind::symbolicLink && files.status(part + "/.").kind == FileKind::directory) continue;
    if (kind != FileKind::none) throw FileSystemError(error::pathFileAccessError, "mkdir", ENOTDIR);
    try {
      files.makeDirectory(part);
    } catch (const FileSystemError& failure) {
      if (failure.systemError() != EEXIST) throw;
    }
  }
}

/// A link where the file system can make one; EEXIST is raised as it comes.
bool linkCannotBeMade(int systemError) {
  return systemError == EXDEV || systemError == EPERM || systemError == EMLINK || systemError == ENOTSUP ||
         systemError == ENOSYS;
}

void copyFile(FileSystem& files, const std::string& from, const std::string& to) {
  std::unique_ptr<FileHandle> source = files.openForReading(from, LinkPolicy::follow);
  std::unique_ptr<FileHandle> copy = files.openForWriting(to, LinkPolicy::refuse, CreateMode::createNew);
  try {
    std::vector<char> buffer(64 * 1024);
    while (std::size_t got = source->readSome(buffer.data(), buffer.size())) {
      std::size_t written = 0;
      copy->writeAll(buffer.data(), got, written);
    }
    copy->sync();
    copy->close();
  } catch (const FileSystemError&) {
    // A copy cut short is no kept file.
    copy->close();
    files.remove(to);
    throw;
  }
}

void keepAs(FileSystem& files, const std::string& from, const std::string& to) {
  try {
    files.hardLink(from, to);
  } catch (const FileSystemError& failure) {
    if (!linkCannotBeMade(failure.systemError())) throw;
    copyFile(files, from, to);
  }
}

bool nameTaken(FileSystem& files, const std::string& path) {
  return files.status(path).kind != FileKind::none;
}

[[noreturn]] void refuseTheRun(Program& program, const std::string& templateText, const std::string& reason) {
  writeErrorLine("MEVRAK_KEEP=" + templateText + " cannot be used (" + reason + "); no run starts",
                 LinePriority::error);
  program.control.noteExitStatus(ExitStatus::refused);
  program.control.endProgram();
}

}  // namespace

TemplateName nameFromTemplate(std::string_view templateText, const LocalTime& time) {
  TemplateName made;
  for (std::size_t i = 0; i < templateText.size(); ++i) {
    if (templateText[i] != '%') {
      made.name += templateText[i];
      continue;
    }
    if (i + 1 == templateText.size()) return {"", "%"};
    std::optional<std::string> field = fieldText(templateText[i + 1], time);
    if (!field) return {"", std::string(templateText.substr(i, 2))};
    made.name += *field;
    ++i;
  }
  return made;
}

void RunKeeper::loggingStarted(const RunOptions& options, const RunInfo& /*info*/) {
  startedAt_ = wallClock_.now();
  resultsPath_ = options.resultsFileName();
  try {
    resultsBefore_ = files_.status(resultsPath_);
  } catch (const FileSystemError&) {
    resultsBefore_ = {};
  }
}

void RunKeeper::readingTaken(const TakenReading& /*reading*/, const ReadingPlace& /*place*/) { ++readings_; }

std::vector<std::string> RunKeeper::keep(const std::string& resultsPath, bool resultsMade,
                                         const std::string& csvPath) {
  if (readings_ == 0 || !startedAt_) return {};
  bool keepCsv = !csvPath.empty() && files_.status(csvPath).kind == FileKind::regularFile;
  if (!resultsMade && !keepCsv) return {};
  std::string base = nameFromTemplate(template_, *startedAt_).name;
  makeFolders(files_, folderOf(base));
  for (int number = 1;; ++number) {
    std::string name = number == 1 ? base : base + "-" + std::to_string(number);
    std::string results = name + ".TXT";
    std::string csv = name + ".csv";
    if ((resultsMade && nameTaken(files_, results)) || (keepCsv && nameTaken(files_, csv))) continue;
    try {
      if (resultsMade) keepAs(files_, resultsPath, results);
    } catch (const FileSystemError& failure) {
      if (failure.systemError() == EEXIST) continue;
      throw;
    }
    try {
      if (keepCsv) keepAs(files_, csvPath, csv);
    } catch (const FileSystemError& failure) {
      if (failure.systemError() != EEXIST) throw;
      // Taken between the look and the link: both go to the next number.
      if (resultsMade) files_.remove(results);
      continue;
    }
    try {
      files_.openDirectory(folderOf(base))->sync();
    } catch (const FileSystemError&) {
    }
    std::vector<std::string> kept;
    if (resultsMade) kept.push_back(results);
    if (keepCsv) kept.push_back(csv);
    return kept;
  }
}

ExitStatus RunKeeper::programEnding() {
  if (!startedAt_) return ExitStatus::done;
  try {
    FileStatus now = files_.status(resultsPath_);
    bool resultsMade = now.kind == FileKind::regularFile &&
                       (resultsBefore_.kind == FileKind::none || now.device != resultsBefore_.device ||
                        now.inode != resultsBefore_.inode);
    std::vector<std::string> kept = keep(resultsPath_, resultsMade, csvPath_ ? csvPath_() : "");
    if (kept.size() == 1) writeErrorLine("kept as " + kept[0], LinePriority::note);
    if (kept.size() == 2) writeErrorLine("kept as " + kept[0] + " and " + kept[1], LinePriority::note);
  } catch (const FileSystemError& failure) {
    writeErrorLine("this run's files could not be kept (" +
                   std::string(std::strerror(failure.systemError())) + ")");
    return ExitStatus::resultsNotMade;
  }
  return ExitStatus::done;
}

std::unique_ptr<ReadingReceiver> openRunKeeping(Program& program,
                                                const std::optional<std::string>& templateText) {
  if (!templateText || templateText->empty()) return nullptr;
  TemplateName made = nameFromTemplate(*templateText, program.wallClock.now());
  if (!made.badField.empty()) refuseTheRun(program, *templateText, made.badField + " is no time field");
  if (made.name.back() == '/') refuseTheRun(program, *templateText, "it names a folder, not a file");
  std::string folder = folderOf(made.name);
  try {
    makeFolders(program.files, folder);
  } catch (const FileSystemError& failure) {
    refuseTheRun(program, *templateText,
                 "folder " + folder + " cannot be made: " + std::strerror(failure.systemError()));
  }
  try {
    std::string probe;
    program.files.createUnique(folder, ".mevrak-keep-", probe)->close();
    program.files.remove(probe);
  } catch (const FileSystemError& failure) {
    refuseTheRun(program, *templateText,
                 "folder " + folder + " cannot be written: " + std::strerror(failure.systemError()));
  }
  auto csvPath = [&program] {
    for (const std::unique_ptr<ReadingReceiver>& receiver : program.receivers) {
      if (auto* log = dynamic_cast<ReadingLog*>(receiver.get())) return log->path();
    }
    return std::string();
  };
  return std::make_unique<RunKeeper>(program.files, program.wallClock, *templateText, csvPath);
}

}  // namespace mevrak
