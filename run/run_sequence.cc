#include "run/run_sequence.h"

#include <cstdio>

#include "acquire/logging_run.h"
#include "acquire/logging_state.h"
#include "acquire/sampling_step.h"
#include "core/error_line.h"
#include "core/program.h"
#include "graph/graphics_display.h"
#include "graph/plot_screen.h"
#include "link/instrument_dialogue.h"
#include "results/results_file.h"
#include "run/build_facts.h"
#include "run/graph_file.h"
#include "run/options.h"
#include "text/console.h"

namespace mevrak {

namespace {

inline constexpr const char* kVersion = "0.96";

/// Reads the options; "-?" or "-H" prints the usage text and ends here.
void readOptionsStep(Program& program, const std::vector<std::string>& arguments) {
  std::string commandText = commandTextFrom(arguments);
  if (wantsUsage(commandText)) {
    for (const std::string& line : usageLines(program.info.version)) {
      program.step([&] { program.console.printLine(line); });
    }
    program.step([&] { program.control.endProgram(); });
  }
  if (wantsVersion(arguments)) {
    for (const std::string& line : versionLines(program.info.version)) {
      program.step([&] { program.console.printLine(line); });
    }
    program.step([&] { program.control.endProgram(); });
  }
  program.options = readOptions(commandText);
  for (const std::string& note : optionNotes(arguments, program.options)) writeErrorLine(note);
  for (const std::string& note : ignoredWordNotes(arguments)) writeErrorLine(note);
}

/// The timer stays unarmed, and the user hears why. Such a run takes no reading and ends only by a key: where
/// none can come (input redirected), it ends here, and either way its status says it was refused.
void refuseInterval(Program& program) {
  writeErrorLine("sampling interval " + std::to_string(program.options.intervalSeconds) +
                     " s refused (1 to 86,400 s); no reading will be taken",
                 LinePriority::error);
  program.control.noteExitStatus(ExitStatus::refused);
  if (program.console.inputRedirected()) program.control.endProgram();
}

/// A graph asked for that cannot be shown as the display setting says is refused before anything is done.
void refuseUnusableDisplay(Program& program, GraphView& graph) {
  if (!program.options.graphOnly && !program.options.graphAfter) return;
  std::string refusal = graph.display.refusal();
  if (refusal.empty()) {
    // After logging, the files the receivers write count too: looked at once they are open.
    if (program.options.graphOnly) refuseImageOverOwnFiles(program, graph.display);
    return;
  }
  writeErrorLine(refusal, LinePriority::error);
  program.control.noteExitStatus(ExitStatus::refused);
  program.control.endProgram();
}

/// The graph of the results file, when there is one to draw; a display that cannot show it says why before
/// the screen is set up.
void showGraphOfResults(Program& program, GraphView& graph) {
  bool drawable = false;
  program.step([&] { drawable = resultsFileToDraw(program); });
  program.step([&] {
    if (drawable) graph.display.canShow();
  });
  program.step([&] {
    if (drawable) showGraph(program, graph);
  });
  program.step([&] {
    if (graph.display.presentFailed()) program.control.noteExitStatus(ExitStatus::resultsNotMade);
  });
}

/// Which timing the logging run got, for a verbose run: on standard error, so that the console's lines stay
/// as they are.
void sayTiming(Program& program) {
  if (!program.options.verbose) return;
  writeErrorLine(program.realTimePriority ? "timing: real-time priority"
                                          : "timing: ordinary priority; see Timing in the README");
}

/// Real-time priority is the logging run's alone: the graph view runs at ordinary priority.
void showGraphAfterLogging(Program& program, GraphView& graph) {
  if (program.leaveRealTimePriority) program.leaveRealTimePriority();
  showGraphOfResults(program, graph);
}

}  // namespace

void runSequence(Program& program, GraphView& graph, const std::vector<std::string>& arguments,
                 const std::vector<ReceiverOpener>& openers) {
  const RunOptions& options = program.options;
  LoggingState logging;
  program.step([&] { program.control.resetEventDelivery(); });
  program.step([&] { program.info.version = kVersion; });
  program.step([&] { readOptionsStep(program, arguments); });
  program.step([&] { program.control.installTrap(); });
  program.step([&] {
    armSampleTimer(program.timer, options.intervalSeconds,
                   [&program, &logging] { samplingStep(program, logging); });
  });
  program.step([&] { refuseUnusableDisplay(program, graph); });
  program.step([&] {
    if (!program.timer.handler && !options.graphOnly) refuseInterval(program);
  });
  program.step([&] {
    if (!options.graphOnly) return;
    program.step([&] { showGraphOfResults(program, graph); });
    program.step([&] { program.control.endProgram(); });
  });
  program.step([&] { program.control.setStopSignalMode(StopSignalMode::endBeforeLogging); });
  program.step([&] { holdRunFiles(program); });
  for (const ReceiverOpener& open : openers) {
    program.step([&] {
      if (auto receiver = open(program)) program.receivers.push_back(std::move(receiver));
    });
  }
  program.step([&] {
    if (options.graphAfter && graph.display.refusal().empty())
      refuseImageOverOwnFiles(program, graph.display);
  });
  program.step([&] { removeOldResults(program); });
  program.step([&] { setUpInstrument(program); });
  program.step([&] { sayTiming(program); });
  program.step([&] { runLogging(program, logging); });
  program.step([&] { writeResultsFile(program); });
  program.step([&] { program.control.setStopSignalMode(StopSignalMode::endProgram); });
  program.step([&] { closeSerialLine(program); });
  program.step([&] {
    // A results file that could not be made has no graph, nor has an older one of that name, nor has a run
    // whose interval was refused.
    if (options.graphAfter && intervalAccepted(options.intervalSeconds) &&
        program.control.exitStatus() != ExitStatus::resultsNotMade) {
      showGraphAfterLogging(program, graph);
    }
  });
  program.control.stepBoundary();
  program.control.endProgram();
}

}  // namespace mevrak
