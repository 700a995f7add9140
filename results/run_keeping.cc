/*
 * Keeps the results file and the CSV file of a run under names made from a template and the run's
 * start time. `openRunKeeping` tries the template before the run starts and ends the program when
 * it cannot be used. After that `loggingStarted` notes the time and the state of the results file,
 * readings are counted, and `programEnding` decides what this run made and has it linked or
 * copied. Without a `loggingStarted` call or a reading, nothing is kept.
 */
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
#include "results/file_join.h"
#include "results/reading_log.h"

namespace mevrak {

namespace {

/// Makes every folder of `folder` that is missing, as mkdir -p does.
void makeFolders(FileSystem& files, const std::string& folder) {
  // `folder` must not be empty, because its first character is read below. For "/a/b" the loop
  // looks at "/a" and then "/a/b".
  if (folder == "." || folder == "/") return;
  std::size_t end = folder.front() == '/' ? 1 : 0;
  while (end != std::string::npos) {
    end = folder.find('/', end + 1);
    std::string part = folder.substr(0, end);
    // A doubled slash gives a part such as "a/", which was dealt with as "a".
    if (part.empty() || part.back() == '/') continue;
    FileKind kind = files.status(part).kind;
    if (kind == FileKind::directory) continue;
    // "/." follows a link to a folder, as the files made in it will.
    if (kind == FileKind::symbolicLink && files.status(part + "/.").kind == FileKind::directory) continue;
    if (kind != FileKind::none) throw FileSystemError(error::pathFileAccessError, "mkdir", ENOTDIR);
    try {
      files.makeDirectory(part);
    } catch (const FileSystemError& failure) {
      // Another process may have made the folder since the look above, which serves just as well.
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
  // Opened outside the `try`: when the name is already taken, EEXIST goes to the caller and the
  // clean-up below cannot delete a file that is not ours.
  std::unique_ptr<FileHandle> copy = files.openForWriting(to, LinkPolicy::refuse, CreateMode::createNew);
  try {
    copyInto(files, from, *copy, LinkPolicy::follow);
    // A full disk may show only here, while the cut copy can still be removed.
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
    // EEXIST is passed on, because `keep` answers it with the next number.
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

void RunKeeper::loggingStarted(const RunOptions& options, const RunInfo& /*info*/) {
  startedAt_ = wallClock_.now();
  resultsPath_ = options.resultsFileName();
  try {
    resultsBefore_ = files_.status(resultsPath_);
  } catch (const FileSystemError&) {
    // A look that fails does not stop the run; the comparison at the end then works with a default
    // status.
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
  // Done again although `openRunKeeping` made folders: that was for the time of the check, and a
  // template with time fields may give another folder for the start time.
  makeFolders(files_, directoryOf(base));
  for (int number = 1;; ++number) {
    std::string name = number == 1 ? base : base + "-" + std::to_string(number);
    std::string results = name + ".TXT";
    std::string csv = name + ".csv";
    // Both files carry the same number. If only "run.csv" is taken, the pair becomes "run-2.TXT"
    // and "run-2.csv".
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
    // The numbered names lie in the same folder as `base`, so one sync covers both.
    syncDirectoryOf(files_, base);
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
    // A new results file replaces the old one and so has another inode. The same device and inode
    // as at the start mean that this run made none, and an earlier run's file is not kept as its
    // own.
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
  std::string folder = directoryOf(made.name);
  try {
    makeFolders(program.files, folder);
  } catch (const FileSystemError& failure) {
    refuseTheRun(program, *templateText,
                 "folder " + folder + " cannot be made: " + std::strerror(failure.systemError()));
  }
  try {
    std::string probe;
    // A trial file shows before the first reading whether the folder can be written.
    program.files.createUnique(folder, ".mevrak-keep-", probe)->close();
    program.files.remove(probe);
  } catch (const FileSystemError& failure) {
    refuseTheRun(program, *templateText,
                 "folder " + folder + " cannot be written: " + std::strerror(failure.systemError()));
  }
  // The receivers are searched when the run ends, so a log added after this call is found too.
  // `program` is held by reference and must outlive the keeper.
  auto csvPath = [&program] {
    for (const std::unique_ptr<ReadingReceiver>& receiver : program.receivers) {
      if (auto* log = dynamic_cast<ReadingLog*>(receiver.get())) return log->path();
    }
    return std::string();
  };
  return std::make_unique<RunKeeper>(program.files, program.wallClock, *templateText, csvPath);
}

}  // namespace mevrak
