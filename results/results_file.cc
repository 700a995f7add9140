#include "results/results_file.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>
#include <string_view>

#include "core/error_line.h"
#include "core/printable_text.h"
#include "core/program.h"
#include "core/sample_timer.h"
#include "core/wall_clock.h"
#include "results/file_join.h"
#include "text/console.h"
#include "text/number_format.h"

namespace mevrak {

namespace {

constexpr const char* kReadingPicture = "####.####";

TextFile& outFile(Program& program) {
  if (!program.outFile || !program.outFile->isOpen()) raiseError(error::badFileNumber);
  return *program.outFile;
}

/// A value in the picture "####.####"; where the picture cannot hold it (its overflow mark, or a value other
/// than zero that it shows as zero) the value's number text instead, so that what was measured can be read
/// back.
std::string valueText(double value, NumberKind kind) {
  std::string text = pictureText(kReadingPicture, value, kind);
  bool showsAsZero = text.find_first_of("123456789") == std::string::npos;
  if (text.starts_with('%') || (value != 0 && showsAsZero)) return numberText(value, kind);
  return text;
}

void writeLine(Program& program, const std::string& text) {
  TextFile& file = outFile(program);
  file.write(text);
  file.endLine();
}

std::string inCurrentDirectory(Program& program, const char* name) {
  std::string directory = program.files.currentDirectory();
  if (directory.empty()) return name;
  return directory.back() == '/' ? directory + name : directory + "/" + name;
}

/// "YYYYMMDD-HHMMSS": the part of a kept file's name that tells when it was kept.
std::string stampText(const LocalTime& time) {
  char text[32];
  std::snprintf(text, sizeof text, "%04d%02d%02d-%02d%02d%02d", time.year, time.month, time.day, time.hour,
                time.minute, time.second);
  return text;
}

/// Moves a temporary file that holds anything to a name of its own, "dmm1-", `stamp`, "-" and six letters,
/// which is first made new so that it cannot be another's; the path it now has, or "" when there was nothing
/// to keep.
std::string keepIfItHoldsAnything(Program& program, const char* name, const std::string& stamp) {
  FileStatus found = program.files.status(name);
  if (found.kind != FileKind::regularFile || found.size == 0) return "";
  std::string directory = program.files.currentDirectory();
  std::string_view base(name);
  std::string prefix = std::string(base.substr(0, base.find('.'))) + "-" + stamp + "-";
  std::string kept;
  program.files.createUnique(directory.empty() ? "." : directory, prefix, kept)->close();
  try {
    program.files.rename(name, kept);
  } catch (const NumberedError&) {
    program.files.remove(kept);
    throw;
  }
  return kept;
}

/// No reading is ever lost: the run's files stay and standard error says where (or that there is none); the
/// header file is named only when it is whole.
void reportKeptReadings(Program& program, bool headerWhole) {
  program.control.noteExitStatus(ExitStatus::resultsNotMade);
  std::string line = "results file " + program.options.resultsFileName() + " not written (" +
                     reasonFor(program.control.lastError(), program.control.lastSystemError()) + "); ";
  if (program.stats.sampleCount > 0) {
    line += "the readings are kept in " + inCurrentDirectory(program, kSampleFileName);
    if (headerWhole) line += ", the header in " + inCurrentDirectory(program, kHeaderFileName);
  } else {
    line += "no reading was kept";
    if (headerWhole) line += ", the header is in " + inCurrentDirectory(program, kHeaderFileName);
  }
  writeErrorLine(line, LinePriority::error);
}

/// The messages that only -V shows.
void sayWhenVerbose(Program& program, const std::string& line) {
  if (program.options.verbose) program.console.printLine(line);
}

/// A reading as a Real32 in the picture, or its number text (see valueText).
std::string readingText(float value) { return valueText(value, NumberKind::Real32); }

/// A text for a quoted field: a double quote inside would end the field early, so it is written as an
/// apostrophe, and standard error says so.
std::string quotedField(const std::string& text, const char* what) {
  if (text.find('"') == std::string::npos) return listText(text);
  std::string mended = text;
  std::replace(mended.begin(), mended.end(), '"', '\'');
  writeErrorLine(std::string("a double quote in the ") + what +
                 " is written as an apostrophe in the results file");
  return listText(mended);
}

/// Header line 1: version and instrument identity.
std::string identityLine(const RunInfo& info) {
  return listText(info.version) + "," + quotedField(info.instrumentId, "instrument's identity");
}

/// Header line 2: start date and time, stop date and time.
std::string timesLine(const RunInfo& info) {
  return listText(info.startDate) + "," + listText(info.startTime) + "," + listText(info.stopDate) + "," +
         listText(info.stopTime);
}

/// Header line 3: number of readings and interval.
std::string countLine(const SampleStats& stats, const RunOptions& options) {
  return listNumber(stats.sampleCount, NumberKind::Int32) + "," +
         listNumber(options.intervalSeconds, NumberKind::Int32);
}

/// A minimum or maximum; without a single measurement there is none.
std::string extremeText(const SampleStats& stats, float value) {
  return stats.measuredCount == 0 ? std::string(kFailedReadingText) : readingText(value);
}

/// The mean of the readings measured, as a Real64, as valueText writes it: of the Real32 sum while it held,
/// else of the Real64 sum.
std::string meanText(const SampleStats& stats) {
  if (stats.measuredCount == 0) return kFailedReadingText;
  double sum = stats.sumOverflowed ? stats.sumReal64 : static_cast<double>(stats.sumValue);
  return valueText(divideReal64(sum, stats.measuredCount), NumberKind::Real64);
}

/// The writes of the header file. A failure of any of them leaves the header not whole, and only a whole
/// header is joined. A value that cannot be computed (the mean of no readings) fails before its write begins,
/// and the header stays whole: that line is then shorter, by the file's rules.
class HeaderWrites {
 public:
  explicit HeaderWrites(Program& program) : program_(program) {}
  void open() {
    noting([&] { openOutChannel(program_, kHeaderFileName, LineSync::whenBufferFull); });
  }
  void line(const std::string& text) {
    noting([&] { writeLine(program_, text); });
  }
  /// Text that leaves the line open.
  void part(const std::string& text) {
    noting([&] { outFile(program_).write(text); });
  }
  void close() {
    noting([&] { closeOutChannel(program_); });
  }
  bool whole() const { return whole_; }

 private:
  template <class Write>
  void noting(Write&& write) {
    try {
      write();
    } catch (const NumberedError&) {
      whole_ = false;
      throw;
    }
  }

  Program& program_;
  bool whole_ = true;
};

/// Header file, then sample file, into the results file; true once it is made. A header file that is not
/// whole is never joined: the results file would replace the earlier one with a broken header.
bool joinRunFiles(Program& program, bool headerWhole) {
  if (!headerWhole) return false;
  joinFiles(program.files, {kHeaderFileName, kSampleFileName}, program.options.resultsFileName());
  return true;
}

void keepReadingsUnlessMade(Program& program, bool resultsMade, bool headerWhole) {
  if (!resultsMade) reportKeptReadings(program, headerWhole);
}

void sayDeletingWhenMade(Program& program, bool resultsMade) {
  if (resultsMade) sayWhenVerbose(program, "Deleting temporary files ...");
}

void deleteWhenMade(Program& program, bool resultsMade, const char* name) {
  if (resultsMade) deleteFile(program.files, name);
}

/// Why `name` cannot be the results file, or "" when it can: it is checked where the file will be made,
/// before any reading is taken.
std::string whyResultsCannotBeMade(Program& program, const std::string& name) {
  if (name.empty()) return "no name given";
  if (name.find(' ') != std::string::npos) return "a blank in the name";
  if (isBadFileName(name)) return "a character no file name may hold";
  try {
    const FileKind kind = name.back() == '/' ? FileKind::directory : program.files.status(name).kind;
    if (kind == FileKind::directory) return "it is a folder";
    // The rename that makes the results file would take away what stands there.
    if (kind != FileKind::none && kind != FileKind::regularFile)
      return std::string("it is ") + kindText(kind) + ", not a regular file";
    checkJoinCanBeMade(program.files, name);
  } catch (const NumberedError& failure) {
    return reasonFor(failure.number(), failure.systemError());
  }
  return "";
}

[[noreturn]] void refuseTheRun(Program& program, const std::string& line) {
  writeErrorLine(line, LinePriority::error);
  program.control.noteExitStatus(ExitStatus::refused);
  program.control.endProgram();
}

void refuseResultsThatCannotBeMade(Program& program, const std::string& name) {
  std::string reason = whyResultsCannotBeMade(program, name);
  if (reason.empty()) return;
  refuseTheRun(program, "results file " + name + " cannot be made (" + reason + "); no run starts");
}

/// What a run killed while it made its results file left beside it.
void removeStaleJoinsBeside(Program& program, const std::string& name) {
  for (const std::string& path : removeStaleJoins(program.files, name)) {
    writeErrorLine("removed " + path +
                   ", left by a run that ended while it made its results file (its readings are in the "
                   "temporary files it left)");
  }
}

/// What a temporary name holds that a run in a shared directory (sticky bit) must not take away: "a symbolic
/// link", "a file of another user"; "" when nothing, or when the directory is the user's alone.
std::string othersAt(Program& program, const char* name) {
  try {
    if (!program.files.status(".").sticky) return "";
    FileStatus found = program.files.status(name);
    if (found.kind == FileKind::none) return "";
    if (found.kind == FileKind::symbolicLink) return "a symbolic link";
    if (!found.ownedByUser) return "a file of another user";
  } catch (const NumberedError&) {
    // What cannot be looked at is left to the opens, which refuse what stands there.
  }
  return "";
}

/// A run is refused rather than take away what another user left at a temporary name.
void leaveOthersRunFilesAlone(Program& program) {
  for (const char* name : {kSampleFileName, kHeaderFileName}) {
    std::string found = othersAt(program, name);
    if (found.empty()) continue;
    refuseTheRun(program, inCurrentDirectory(program, name) + " is " + found +
                              " in a shared folder; it is left as it is and no run starts");
  }
}

/// A run that took no reading has nothing to put in place of an earlier file; a caller must not take that
/// file for this run's.
void leaveEarlierResults(Program& program) {
  writeErrorLine("no reading was taken; the earlier results file " + program.options.resultsFileName() +
                 " is left as it was");
  program.control.noteExitStatus(ExitStatus::resultsNotMade);
  deleteFile(program.files, kSampleFileName);
}

}  // namespace

void closeOutChannel(Program& program) {
  if (!program.outFile) return;
  program.outFile->close();
  program.outFile.reset();
  program.channels.release(program.outChannel);
}

void holdRunFiles(Program& program) {
  std::string directory = program.files.currentDirectory();
  try {
    program.runFilesLock = program.files.lockDirectory(directory.empty() ? "." : directory);
  } catch (const NumberedError& failure) {
    if (failure.systemError() == EWOULDBLOCK) {
      writeErrorLine("another run is logging in " + (directory.empty() ? "." : directory) +
                         " and holds its temporary files there; this one ends",
                     LinePriority::error);
      program.control.noteExitStatus(ExitStatus::refused);
      program.control.endProgram();
    }
  }
  leaveOthersRunFilesAlone(program);
}

void removeOldResults(Program& program) {
  std::string name = program.options.resultsFileName();
  refuseResultsThatCannotBeMade(program, name);
  removeStaleJoinsBeside(program, name);
  if (program.files.status(name).kind == FileKind::none) raiseError(error::fileNotFound);
}

void openOutChannel(Program& program, const std::string& name, LineSync sync) {
  auto file = std::make_unique<TextFile>(
      TextFile::create(program.files, name, LinkPolicy::refuse, sync, CreateMode::createNew));
  program.outFile = std::move(file);
  program.channels.open(program.outChannel, [&program] {
    if (program.outFile) program.outFile->close();
  });
}

void keepEarlierRunFiles(Program& program) {
  leaveOthersRunFilesAlone(program);
  std::string stamp = stampText(program.wallClock.now());
  std::string kept;
  for (const char* name : {kSampleFileName, kHeaderFileName}) {
    std::string keptAs = keepIfItHoldsAnything(program, name, stamp);
    if (!keptAs.empty()) kept += (kept.empty() ? "" : ", ") + std::string(name) + " as " + keptAs;
  }
  if (!kept.empty()) writeErrorLine("kept from an earlier run: " + kept, LinePriority::note);
  deleteFile(program.files, kSampleFileName);
}

void openSampleFile(Program& program) {
  try {
    openOutChannel(program, kSampleFileName, LineSync::everyLine);
  } catch (const NumberedError& failure) {
    writeErrorLine("cannot create " + inCurrentDirectory(program, kSampleFileName) + " (" +
                       reasonFor(failure.number(), failure.systemError()) +
                       "); no reading could be kept, so none is taken",
                   LinePriority::error);
    program.control.noteExitStatus(ExitStatus::resultsNotMade);
    program.control.endProgram();
  }
}

void writeSampleLine(Program& program, float value) {
  try {
    outFile(program).writeWholeLine(readingText(value));
  } catch (const NumberedError& failure) {
    program.console.printLine("Reading not kept: " + reasonFor(failure.number(), failure.systemError()));
    throw;
  }
}

void writeFailedSampleLine(Program& program) { writeLine(program, kFailedReadingText); }

void writeResultsFile(Program& program) {
  const RunOptions& options = program.options;
  const RunInfo& info = program.info;
  const SampleStats& stats = program.stats;
  bool resultsMade = false;
  bool earlierKept = false;
  HeaderWrites header(program);

  program.step([&] {
    earlierKept =
        stats.sampleCount == 0 && program.files.status(options.resultsFileName()).kind != FileKind::none;
  });
  program.step([&] {
    if (earlierKept) leaveEarlierResults(program);
  });
  if (earlierKept) return;
  // A refused interval took no reading by its nature: there is nothing to write.
  if (!intervalAccepted(options.intervalSeconds)) {
    program.step([&] { deleteFile(program.files, kSampleFileName); });
    return;
  }

  program.step([&] { sayWhenVerbose(program, "Gathering additional information ..."); });
  program.step([&] { deleteFile(program.files, kHeaderFileName); });
  program.step([&] { program.outChannel = program.channels.lowestFree(); });
  program.step([&] { header.open(); });
  program.step([&] { header.line(identityLine(info)); });
  program.step([&] { header.line(timesLine(info)); });
  program.step([&] { header.line(countLine(stats, options)); });
  program.step([&] { header.part(extremeText(stats, stats.minValue)); });
  program.step([&] { header.part(","); });
  program.step([&] { header.part(meanText(stats)); });
  program.step([&] { header.part(","); });
  program.step([&] { header.line(extremeText(stats, stats.maxValue)); });
  program.step([&] { header.line(quotedField(info.dmmSettings, "DMM settings")); });
  program.step([&] { header.line("Reserved1"); });
  program.step([&] { header.line("Reserved2"); });
  program.step([&] { header.line("Reserved3"); });
  program.step([&] { header.close(); });
  program.step([&] {
    sayWhenVerbose(program, "Combining files, saving result in " + printableText(options.resultsName));
  });
  program.step([&] { resultsMade = joinRunFiles(program, header.whole()); });
  program.step([&] { keepReadingsUnlessMade(program, resultsMade, header.whole()); });
  program.step([&] { sayDeletingWhenMade(program, resultsMade); });
  program.step([&] { deleteWhenMade(program, resultsMade, kSampleFileName); });
  program.step([&] { deleteWhenMade(program, resultsMade, kHeaderFileName); });
}

}  // namespace mevrak
