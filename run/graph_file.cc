/*
 * Decides, before a graph is drawn, whether its input can be drawn and whether its image may be
 * written. resultsFileToDraw tries the header step by step and either refuses the file or lets it
 * through with a line about the first bad field. refuseImageOverOwnFiles ends the program when the
 * image would land on a file the run needs.
 */
#include "run/graph_file.h"

#include <string>
#include <vector>

#include "core/error_line.h"
#include "core/file_system.h"
#include "core/program.h"
#include "graph/graphics_display.h"
#include "graph/results_reader.h"
#include "results/reading_log.h"

namespace mevrak {

namespace {

// Identity comes first because only that step can refuse the file; the later ones can at most add
// a failure to report.
constexpr HeaderStep kHeaderSteps[] = {HeaderStep::identity,   HeaderStep::times,    HeaderStep::counts,
                                       HeaderStep::statistics, HeaderStep::settings, HeaderStep::reserved};

// Returns false in every case, so that a caller can report and give up in one statement.
bool refuse(Program& program, const std::string& why) {
  writeErrorLine("no graph of " + program.options.resultsFileName() + ": " + why);
  program.control.noteExitStatus(ExitStatus::resultsNotMade);
  return false;
}

}  // namespace

bool resultsFileToDraw(Program& program) {
  ResultsReader reader(program, program.files);
  reader.chooseResultsChannel();
  try {
    reader.openFile();
  } catch (const NotRegularFileError& failure) {
    return refuse(program, std::string("it is ") + kindText(failure.found()) + ", not a regular file");
  } catch (const NumberedError& failure) {
    return refuse(program, reasonFor(failure.number(), failure.systemError()));
  }
  for (HeaderStep step : kHeaderSteps) {
    try {
      // An error here does not end the loop: the reader remembers its first failure, which is
      // reported after all steps.
      reader.readHeader(step);
    } catch (const NumberedError& failure) {
      // Nothing but blanks and NULs before the end of data: not even a first field.
      bool noFirstField =
          failure.number() == error::inputPastEnd && reader.firstFailure().field.starts_with("the version");
      if (step == HeaderStep::identity && noFirstField) return refuse(program, "the file is empty");
    }
    // Also checked when the step above raised an error, so a first line that failed to read is
    // judged here too.
    if (step == HeaderStep::identity && !reader.identityLineFound()) {
      return refuse(program,
                    "it is no results file (its first line is not the version and the instrument identity, "
                    "each in double quotes)");
    }
  }
  if (reader.firstFailure().number != 0) {
    writeErrorLine(program.options.resultsFileName() + ": " + failureText(reader.firstFailure()) +
                   "; the graph shows what could be read");
  }
  return true;
}

void refuseImageOverOwnFiles(Program& program, const GraphicsDisplay& display) {
  std::string image = display.imagePath();
  // No image path means that no file is written, so nothing can clash.
  if (image.empty()) return;
  std::vector<OwnFile> drawn;
  if (program.options.graphOnly)
    drawn.push_back({resultsFileFound(program.files, program.options.resultsFileName()), "the file drawn"});
  // The text returned says which file the image would replace; empty means none.
  std::string own = pictureClash(program, image, drawn);
  if (own.empty()) return;
  writeErrorLine("the graph image " + image + " cannot be written: it is " + own);
  program.control.noteExitStatus(ExitStatus::refused);
  program.control.endProgram();
}

}  // namespace mevrak
