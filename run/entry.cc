/*
 * Builds the objects of a run in the order they depend on each other and turns the run's outcome
 * into an exit status. runMevrak settles priority, descriptors and console first, so that a fatal
 * report has somewhere to go, and then hands over to runWired. That builds the clock, serial line,
 * files and tick thread around one Program and starts the run sequence. The tick thread advances
 * the timer and wakes the main thread through the Wakeup they share. A ProgramEnd thrown further
 * down carries the status back to runMevrak.
 */
#include "run/entry.h"

#include <cstdlib>
#include <cstring>
#include <exception>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/error_line.h"
#include "core/exit_status.h"
#include "core/program.h"
#include "find/instrument_search.h"
#include "graph/graphics_display.h"
#include "graph/graphics_screen.h"
#include "graph/plot_screen.h"
#include "graph/screen_switch.h"
#include "link/serial_line.h"
#include "platform/broker/mosquitto_client.h"
#include "platform/clocks/polling_waiter.h"
#include "platform/clocks/posix_tick_clock.h"
#include "platform/clocks/real_time_priority.h"
#include "platform/clocks/system_wall_clock.h"
#include "platform/clocks/tick_thread.h"
#include "platform/clocks/wakeup.h"
#include "platform/display/display_choice.h"
#include "platform/display/live_displays.h"
#include "platform/files/posix_file_system.h"
#include "platform/serial/posix_serial_device.h"
#include "platform/systemd/journal_stream.h"
#include "platform/systemd/systemd_notify.h"
#include "platform/terminal/console_end.h"
#include "platform/terminal/error_lines.h"
#include "platform/terminal/posix_console_devices.h"
#include "platform/terminal/standard_descriptors.h"
#include "platform/terminal/terminal_session.h"
#include "publish/reading_publisher.h"
#include "results/reading_log.h"
#include "results/run_keeping.h"
#include "run/options.h"
#include "run/run_sequence.h"
#include "text/console.h"
#include "text/text_file.h"

namespace mevrak {

Program::Program(RunControl& control, SampleTimer& timer, TickClock& tickClock, Console& console,
                 SerialLine& line, WallClock& wallClock, LoopWaiter& waiter, FileSystem& files)
    : control(control),
      timer(timer),
      tickClock(tickClock),
      console(console),
      line(line),
      wallClock(wallClock),
      waiter(waiter),
      files(files) {
  // The control gets the address of this object's own receiver list, so a Program must stay where
  // it was built.
  control.setReceivers(&receivers);
}

// The control outlives the program in runWired; without this it would keep a pointer to a list
// that is gone.
Program::~Program() { control.setReceivers(nullptr); }

namespace {

// A variable that is set but empty gives an empty text, not nullopt, so the features can tell the
// two apart.
std::optional<std::string> environmentText(const char* name) {
  const char* value = std::getenv(name);
  return value ? std::optional<std::string>(value) : std::nullopt;
}

/// The broker's settings: MEVRAK_MQTT and the variables beside it.
BrokerEnvironment brokerEnvironment() {
  return {environmentText("MEVRAK_MQTT"), environmentText("MEVRAK_MQTT_CAFILE"),
          environmentText("MEVRAK_MQTT_USER"), environmentText("MEVRAK_MQTT_PASSWORD"),
          environmentText("MEVRAK_MQTT_DISCOVERY")};
}

/// Everything past the console and the step control, which the fatal report needs; a failure to build any of
/// it (the tick thread) reaches that report.
void runWired(RunControl& control, SampleTimer& timer, Console& console, GraphView& graph, ConsoleEnd& end,
              const Wakeup& wakeup, const std::vector<std::string>& arguments, Timing timing) {
  // The order of these locals matters: later ones hold on to earlier ones, and they are destroyed
  // in reverse, the program first.
  PosixTickClock clock;
  PosixSerialDevice device(clock);
  // The key descriptor is asked for whenever the device calls this, not fixed now.
  device.setStopWakeSources(wakeup, [&console] { return console.keyDescriptor(); });
  device.setAutoSearch([](const std::string& variable) {
    return findInstrumentFor(variable, environmentText("MEVRAK_FIND_DEVICES"));
  });
  SerialLine line(device, clock);
  SystemWallClock wallClock;
  PollingWaiter waiter(console, wakeup, clock);
  PosixFileSystem files;
  Program program(control, timer, clock, console, line, wallClock, waiter, files);
  program.realTimePriority = timing == Timing::realTimePriority;
  end.channels = &program.channels;
  try {
    // Declared inside the try block, so a failure to start the thread gets the fatal report, and
    // the thread object is gone before the locals above that it uses.
    TickThread ticks(
        clock, [&timer] { return timer.nextDueTick(); },
        [&timer, &wakeup](std::uint64_t tick) {
          // The main thread is woken only when advanceTo returns true, not on every tick.
          if (timer.advanceTo(tick)) wakeup.notify();
        });
    // Once the timer is switched on, the next due tick may differ from the one the thread is
    // waiting for, so it has to look again.
    control.setTimerSwitchedOnHook([&ticks] { ticks.reschedule(); });
    // The tick thread took the main thread's policy when it was made.
    if (program.realTimePriority) {
      // Lowers both threads: the tick thread and the one that calls this.
      program.leaveRealTimePriority = [&ticks] {
        ticks.runAtOrdinaryPriority();
        runAtOrdinaryPriority();
      };
    }
    // Every feature that takes the readings, one a line, in the order they take them.
    const std::vector<ReceiverOpener> openers = {
        [](Program& run) { return openServiceNotifier(run); },
        [](Program& run) { return openReadingLog(run, environmentText("MEVRAK_CSV")); },
        [&](Program& run) {
          // This opener refers to graph and wakeup of the enclosing call, so the list must not be
          // used after runWired returns. The setting is passed as a plain pointer, null when the
          // variable is not set.
          return openLiveView(run, std::getenv("MEVRAK_LIVE"), graph.display, wakeup,
                              [&run](const std::string& path) { return pictureClash(run, path); });
        },
        [](Program& run) { return openPublisher(run, brokerEnvironment(), MosquittoClient::make); },
        [](Program& run) { return openRunKeeping(run, environmentText("MEVRAK_KEEP")); },
    };
    runSequence(program, graph, arguments, openers);
  } catch (const std::exception&) {
    // Nothing but a numbered error may leave a step; anything else is an internal condition and gets the
    // fatal report.
    control.setTimerSwitchedOnHook(nullptr);
    // The hook is cleared first because it refers to ticks, which was destroyed when the exception
    // left the try block.
    control.fatalErrorReport(error::internalFault, 0);
  }
}

}  // namespace

int runMevrak(int argc, char** argv) {
  std::vector<std::string> arguments(argv + 1, argv + argc);
  // First of all, while the package's capability allows it: the priority of a logging run, then no capability
  // at all.
  StartUpTiming startUp = takeStartUpTiming(
      asksForLogging(commandTextFrom(arguments)) && !wantsVersion(arguments) ? RunKind::logging
                                                                             : RunKind::other);
  if (startUp.capabilitiesKept) {
    // The run must not go on holding what it was given.
    writeErrorLine(std::string("the capabilities cannot be given up: ") +
                   std::strerror(startUp.capabilitiesKept->code));
    // A plain return is enough: no console device has been built yet, so there is no terminal
    // session to restore.
    return static_cast<int>(ExitStatus::fatalError);
  }
  Timing timing = startUp.timing;
  // Has to come before anything opens a file: POSIX hands out the lowest free number, so with
  // descriptor 2 closed the next file opened could receive the error lines.
  openMissingStandardDescriptors();
  setErrorLinePriorities(standardErrorIsJournal());
  installFatalSignalRestore();
  PosixConsoleDevices devices;
  GraphicsScreen graphics;
  GraphAhead graphAhead = GraphAhead::no;
  // "-G" gives afterLogging and "-O" gives alone; "-G -O" is alone too, as "-O" rules out logging.
  if (asksForGraph(commandTextFrom(arguments)))
    graphAhead = asksForLogging(commandTextFrom(arguments)) ? GraphAhead::afterLogging : GraphAhead::alone;
  std::unique_ptr<GraphicsDisplay> display =
      displayFromEnvironment({devices.screenTerminalFd(), devices.keyboardTerminalFd()}, graphAhead);
  ScreenSwitch screen(devices.screen(), graphics, *display);
  Console console(screen, devices.keys(), devices.redirectedOutput());
  ErrorLines errorLines(console,
                        devices.standardErrorOnScreen() ? ErrorPlacement::onTheGrid : ErrorPlacement::asItIs);
  GraphView graph{graphics, *display};
  SampleTimer timer;
  SignalStopSignals stopSignals;
  ConsoleEnd end(console, devices.session(), stopSignals);
  RunControl control(timer, end, stopSignals);
  // Filled only inside the try block below, when the control exists and can report a failure to
  // make it.
  std::optional<Wakeup> wakeup;
  int status = 0;
  try {
    try {
      wakeup.emplace();
    } catch (const std::exception&) {
      // This call must leave by an exception: the code after the handler dereferences wakeup,
      // which is still empty here.
      control.fatalErrorReport(error::internalFault, 0);
    }
    end.wakeup = &*wakeup;
    // Comes after the wakeup is made, as the signal handling is given it to work with.
    installStopSignals(*wakeup);
    runWired(control, timer, console, graph, end, *wakeup, arguments, timing);
  } catch (const ProgramEnd& end) {
    // This end is the caught ProgramEnd, which hides the ConsoleEnd of the same name. When nothing
    // is thrown the status stays 0.
    status = end.status;
  }
  // Reached both after a normal return and after a ProgramEnd.
  devices.session().restore();
  return status;
}

}  // namespace mevrak
