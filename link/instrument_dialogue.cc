#include "link/instrument_dialogue.h"

#include <string>

#include "core/error_line.h"
#include "core/printable_text.h"
#include "core/program.h"
#include "core/tick_clock.h"
#include "core/wall_clock.h"
#include "link/line_return.h"
#include "link/serial_line.h"
#include "text/console.h"
#include "text/number_format.h"
#include "text/time_text.h"

namespace mevrak {

namespace {

std::string portText(const Program& program) {
  return numberText(program.options.commPort, NumberKind::Int16);
}

void openLine(Program& program) {
  std::int16_t port = program.options.commPort;
  if (port != 1 && port != 2) return;
  program.line.openSerialLine(port);
  program.channels.open(program.comChannel, [&program] { program.line.closeSerialLine(); });
}

/// Standard error says which port was tried, and on which device.
void reportNotFound(const Program& program) {
  std::int16_t port = program.options.commPort;
  if (port != 1 && port != 2) {
    writeErrorLine("there is no port " + std::to_string(port) + ": -C takes 1 or 2, directly after the C",
                   LinePriority::error);
    return;
  }
  std::string name = program.line.portName(port);
  writeErrorLine("no THS 7xx found on port " + std::to_string(port) + (name.empty() ? "" : ", " + name),
                 LinePriority::error);
}

/// The settings' reply was lost with the line: the instrument is waited for as during logging, once a second,
/// until it is back (true: ask the settings again), another or none answers (the program ends as a lost
/// instrument) or a key ends the wait (false; the key ends the run). A stop signal gives the wait up, and the
/// step boundary after it ends the program.
bool awaitReturn(Program& program) {
  std::string since = truncatedTimeText(program.wallClock.now());
  program.line.releaseLostDevice();
  LineReturn lineReturn(program.line, program.tickClock);
  lineReturn.begin(program.info.instrumentId, LineReturn::AfterIdentity::nothing);
  auto sayAbsence = [&](const std::string& end) {
    writeErrorLine("instrument away " + since + " to " + timeText(program.wallClock.now()) + end +
                   ", before logging began");
  };
  for (;;) {
    if (program.control.stopSignalPending()) return false;
    if (program.stopKeyTaken || !program.console.pollKey().empty()) {
      program.stopKeyTaken = true;
      sayAbsence(" (the end of the run)");
      program.control.noteExitStatus(ExitStatus::instrumentLost);
      return false;
    }
    switch (LineReturn::Progress progress = lineReturn.advance()) {
      case LineReturn::Progress::away:
        break;
      case LineReturn::Progress::back:
        sayAbsence("");
        return true;
      case LineReturn::Progress::anotherInstrument:
      case LineReturn::Progress::noAnswer:
        sayAbsence("");
        writeErrorLine(lineReturn.notBackText(progress));
        program.line.abandonReopen();
        program.step([&] { closeSerialLine(program); });
        program.step([&] { program.control.noteExitStatus(ExitStatus::instrumentLost); });
        program.step([&] { program.control.endProgram(); });
        return false;
    }
    program.waiter.waitForEventUntil(lineReturn.nextTick());
  }
}

}  // namespace

bool namesThs7xx(std::string_view instrumentId) {
  return instrumentId.find("THS 7") != std::string_view::npos;
}

void closeSerialLine(Program& program) {
  program.line.closeSerialLine();
  program.channels.release(program.comChannel);
}

void setUpInstrument(Program& program) {
  const RunOptions& options = program.options;
  RunInfo& info = program.info;

  // A stop signal gives up any wait of the line, so the step boundary after it ends the program at once. A
  // key is kept for the logging run, which it ends, and not read again and again meanwhile.
  program.line.setStopCheck([&program] {
    if (!program.stopKeyTaken) program.stopKeyTaken = !program.console.pollKey().empty();
    return program.control.stopSignalPending();
  });
  program.step([&] { program.comChannel = program.channels.lowestFree(); });
  program.step([&] { openLine(program); });
  program.step([&] {
    // Another run has the port (its device said so): this one stays off it.
    if (!program.line.portHeldByAnother()) return;
    program.step([&] { program.control.noteExitStatus(ExitStatus::refused); });
    program.step([&] { program.control.endProgram(); });
  });
  program.step([&] {
    if (program.control.lastError() != error::deviceTimeout) return;
    program.step([&] { program.console.printLine("Cannot establish communication, check configuration."); });
    program.step(
        [&] { program.console.printLine("THS7XX settings : RS232 default, then change EOL to CR."); });
    program.step(
        [&] { program.console.printLine("Currently using PC comm port" + portText(program) + "."); });
    program.step([&] { program.control.noteExitStatus(ExitStatus::instrumentNotFound); });
    program.step([&] { program.control.endProgram(); });
  });
  program.step([&] {
    if (options.verbose)
      program.console.printLine("Establishing communication using commport" + portText(program) + " ...");
  });
  program.step([&] { program.line.sendCommand("*IDN?", Reply::expected); });
  program.step([&] { info.instrumentId = printableText(program.line.readReply()); });
  program.step([&] {
    if (!options.verbose) return;
    program.console.printItem("Instrument identified as ", Separator::none);
    program.console.printItem(info.instrumentId, Separator::lineEnd);
  });
  program.step([&] {
    if (namesThs7xx(info.instrumentId)) return;
    program.step([&] { program.console.printLine("No TEKTRONIX THS 7xx found, quitting program.."); });
    program.step([&] { reportNotFound(program); });
    program.step([&] { closeSerialLine(program); });
    program.step([&] { program.control.noteExitStatus(ExitStatus::instrumentNotFound); });
    program.step([&] { program.control.endProgram(); });
  });
  // Asked again each time the instrument comes back after it was lost here.
  for (bool settingsAsked = false; !settingsAsked;) {
    // A line right behind the identity (its line feed, or one nobody asked for) is no answer to the settings
    // query.
    program.step([&] { program.line.settle(); });
    program.step([&] { program.line.sendCommand(":VERBOSE 0;:HEADER 1;:DMM?", Reply::expected); });
    program.step([&] { info.dmmSettings = printableText(program.line.readReply()); });
    settingsAsked = true;
    program.step([&] {
      if (program.line.lastReadEnd() == ReadEnd::deviceLost) settingsAsked = !awaitReturn(program);
    });
  }
  program.step([&] { program.line.sendCommand(":HEADER 0", Reply::none); });
  program.step([&] {
    if (!options.verbose) return;
    program.console.printItem("THS DMM settings : ", Separator::none);
    program.console.printItem(info.dmmSettings, Separator::lineEnd);
  });
}

}  // namespace mevrak
