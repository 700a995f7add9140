#include "results/results_file.h"

#include <cstdio>
#include <string>

#include "core/program.h"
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

/// No reading is ever lost: the run's files stay and standard error says where.
void reportKeptReadings(Program& program) {
  program.control.noteExitStatus(ExitStatus::resultsNotMade);
  std::fprintf(stderr,
               "mevrak: results file %s not written (%s); the readings are kept in %s, the header in %s\n",
               program.options.resultsFileName().c_str(),
               std::string(errorMessage(program.control.lastError())).c_str(),
               inCurrentDirectory(program, kSampleFileName).c_str(),
               inCurrentDirectory(program, kHeaderFileName).c_str());
  std::fflush(stderr);
}

/// The messages that only -V shows.
void sayWhenVerbose(Program& program, const std::string& line) {
  if (program.options.verbose) program.console.printLine(line);
}

/// A reading in the picture "####.####", as a Real32.
std::string readingText(float value) { return pictureText(kReadingPicture, value, NumberKind::Real32); }

/// Header line 1: version and instrument identity.
std::string identityLine(const RunInfo& info) {
  return listText(info.version) + "," + listText(info.instrumentId);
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

/// The mean in the reading picture, as a Real64.
std::string meanText(const SampleStats& stats) {
  return pictureText(kReadingPicture, divideReal64(stats.sumValue, stats.sampleCount), NumberKind::Real64);
}

/// Header file, then sample file, into the results file; true once it is made.
bool joinRunFiles(Program& program) {
  joinFiles(program.files, {kHeaderFileName, kSampleFileName}, program.options.resultsFileName());
  return true;
}

void keepReadingsUnlessMade(Program& program, bool resultsMade) {
  if (!resultsMade) reportKeptReadings(program);
}

void sayDeletingWhenMade(Program& program, bool resultsMade) {
  if (resultsMade) sayWhenVerbose(program, "Deleting temporary files ...");
}

void deleteWhenMade(Program& program, bool resultsMade, const char* name) {
  if (resultsMade) deleteFile(program.files, name);
}

}  // namespace

void closeOutChannel(Program& program) {
  if (!program.outFile) return;
  program.outFile->close();
  program.outFile.reset();
  program.channels.release(program.outChannel);
}

void removeOldResults(Program& program) {
  std::string name = program.options.resultsFileName();
  if (isBadFileName(name)) raiseError(error::badFileName);
  if (program.files.status(name).kind == FileKind::none) raiseError(error::fileNotFound);
}

void openOutChannel(Program& program, const std::string& name, LineSync sync) {
  auto file = std::make_unique<TextFile>(TextFile::create(program.files, name, LinkPolicy::refuse, sync));
  program.outFile = std::move(file);
  program.channels.open(program.outChannel, [&program] {
    if (program.outFile) program.outFile->close();
  });
}

void writeSampleLine(Program& program, float value) { writeLine(program, readingText(value)); }

void writeResultsFile(Program& program) {
  const RunOptions& options = program.options;
  const RunInfo& info = program.info;
  const SampleStats& stats = program.stats;
  bool resultsMade = false;

  program.step([&] { sayWhenVerbose(program, "Gathering additional information ..."); });
  program.step([&] { deleteFile(program.files, kHeaderFileName); });
  program.step([&] { program.outChannel = program.channels.lowestFree(); });
  program.step([&] { openOutChannel(program, kHeaderFileName, LineSync::whenBufferFull); });
  program.step([&] { writeLine(program, identityLine(info)); });
  program.step([&] { writeLine(program, timesLine(info)); });
  program.step([&] { writeLine(program, countLine(stats, options)); });
  program.step([&] { outFile(program).write(readingText(stats.minValue)); });
  program.step([&] { outFile(program).write(","); });
  program.step([&] { outFile(program).write(meanText(stats)); });
  program.step([&] { outFile(program).write(","); });
  program.step([&] { writeLine(program, readingText(stats.maxValue)); });
  program.step([&] { writeLine(program, listText(info.dmmSettings)); });
  program.step([&] { writeLine(program, "Reserved1"); });
  program.step([&] { writeLine(program, "Reserved2"); });
  program.step([&] { writeLine(program, "Reserved3"); });
  program.step([&] { closeOutChannel(program); });
  program.step([&] { sayWhenVerbose(program, "Combining files, saving result in " + options.resultsName); });
  program.step([&] { resultsMade = joinRunFiles(program); });
  program.step([&] { keepReadingsUnlessMade(program, resultsMade); });
  program.step([&] { sayDeletingWhenMade(program, resultsMade); });
  program.step([&] { deleteWhenMade(program, resultsMade, kSampleFileName); });
  program.step([&] { deleteWhenMade(program, resultsMade, kHeaderFileName); });
}

}  // namespace mevrak
