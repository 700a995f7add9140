#include "results/results_file.h"

#include <cstdio>
#include <filesystem>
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

/// A value in the picture "####.####"; where the picture cannot hold it (its
/// overflow mark, or a value other than zero that it shows as zero) the
/// value's number text instead, so that what was measured can be read back.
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

std::string inCurrentDirectory(const char* name) {
  std::error_code failure;
  std::filesystem::path directory = std::filesystem::current_path(failure);
  return failure ? std::string(name) : (directory / name).string();
}

/// No reading is ever lost: the run's files stay and standard error says where.
void reportKeptReadings(Program& program) {
  std::fprintf(stderr,
               "mevrak: results file %s not written (%s); the readings are kept in %s, the header in %s\n",
               program.options.resultsFileName().c_str(),
               std::string(errorMessage(program.control.lastError())).c_str(),
               inCurrentDirectory(kSampleFileName).c_str(), inCurrentDirectory(kHeaderFileName).c_str());
  std::fflush(stderr);
}

}  // namespace

void closeOutChannel(Program& program) {
  if (!program.outFile) return;
  program.outFile->close();
  program.outFile.reset();
  program.channels.release(program.outChannel);
}

void removeOldResults(Program& program) { deleteFile(program.options.resultsFileName()); }

void openOutChannel(Program& program, const std::string& name, LineSync sync) {
  auto file = std::make_unique<TextFile>(TextFile::create(name, LinkPolicy::refuse, sync));
  program.outFile = std::move(file);
  program.channels.open(program.outChannel, [&program] {
    if (program.outFile) program.outFile->close();
  });
}

void writeSampleLine(Program& program, float value) {
  writeLine(program, valueText(value, NumberKind::Real32));
}

void writeFailedSampleLine(Program& program) { writeLine(program, kFailedReadingText); }

void writeResultsFile(Program& program) {
  const RunOptions& options = program.options;
  const RunInfo& info = program.info;
  const SampleStats& stats = program.stats;
  bool resultsMade = false;

  program.step([&] {
    if (options.verbose) program.console.printLine("Gathering additional information ...");
  });
  program.step([&] { deleteFile(kHeaderFileName); });
  program.step([&] { program.outChannel = program.channels.lowestFree(); });
  program.step([&] { openOutChannel(program, kHeaderFileName, LineSync::whenBufferFull); });
  program.step([&] { writeLine(program, listText(info.version) + "," + listText(info.instrumentId)); });
  program.step([&] {
    writeLine(program, listText(info.startDate) + "," + listText(info.startTime) + "," +
                           listText(info.stopDate) + "," + listText(info.stopTime));
  });
  program.step([&] {
    writeLine(program, listNumber(stats.sampleCount, NumberKind::Int32) + "," +
                           listNumber(options.intervalSeconds, NumberKind::Int32));
  });
  program.step([&] { outFile(program).write(valueText(stats.minValue, NumberKind::Real32)); });
  program.step([&] { outFile(program).write(","); });
  program.step([&] {
    double mean = divideReal64(stats.sumValue, stats.measuredCount);
    outFile(program).write(valueText(mean, NumberKind::Real64));
  });
  program.step([&] { outFile(program).write(","); });
  program.step([&] { writeLine(program, valueText(stats.maxValue, NumberKind::Real32)); });
  program.step([&] { writeLine(program, listText(info.dmmSettings)); });
  program.step([&] { writeLine(program, "Reserved1"); });
  program.step([&] { writeLine(program, "Reserved2"); });
  program.step([&] { writeLine(program, "Reserved3"); });
  program.step([&] { closeOutChannel(program); });
  program.step([&] {
    if (options.verbose)
      program.console.printLine("Combining files, saving result in " + options.resultsName);
  });
  program.step([&] {
    joinFiles({kHeaderFileName, kSampleFileName}, options.resultsFileName());
    resultsMade = true;
  });
  program.step([&] {
    if (!resultsMade) reportKeptReadings(program);
  });
  program.step([&] {
    if (options.verbose && resultsMade) program.console.printLine("Deleting temporary files ...");
  });
  program.step([&] {
    if (resultsMade) deleteFile(kSampleFileName);
  });
  program.step([&] {
    if (resultsMade) deleteFile(kHeaderFileName);
  });
}

}  // namespace mevrak
