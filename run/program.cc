/*
 * Wires the program to the terminal, serial device and clocks, and holds what the run needs from
 * them: a waiter for the key-polling loop and the services used at the program's end. One Wakeup
 * joins these parts: the tick thread and the stop signals are given it, and both the loop's wait
 * and the final wait for a key watch its descriptor. runMevrak makes it before all its users, and
 * restores the terminal after the run's objects are gone.
 */
#include "run/program.h"

#include <poll.h>
#include <time.h>

#include <cerrno>
#include <exception>
#include <string>
#include <vector>

#include "acquire/time_text.h"
#include "link/serial_line.h"
#include "platform/posix_serial_device.h"
#include "platform/posix_terminal.h"
#include "platform/posix_tick_clock.h"
#include "platform/tick_thread.h"
#include "platform/wakeup.h"
#include "run/run_sequence.h"
#include "text/console.h"
#include "text/text_file.h"

namespace mevrak {

Program::Program(RunControl& control, SampleTimer& timer, TickClock& tickClock, Console& console,
                 SerialLine& line, WallClock& wallClock, LoopWaiter& waiter)
    : control(control),
      timer(timer),
      tickClock(tickClock),
      console(console),
      line(line),
      wallClock(wallClock),
      waiter(waiter) {}

Program::~Program() = default;

void closeOutChannel(Program& program) {
  // Does nothing without an open file, so a second call is harmless. The file is closed before its
  // channel number is released for reuse.
  if (!program.outFile) return;
  program.outFile->close();
  program.outFile.reset();
  program.channels.release(program.outChannel);
}

namespace {

/// The key-polling loop's wait: blocks until a key may be waiting, the tick
/// thread or a signal wakes the program.
class PollingWaiter : public LoopWaiter {
 public:
  PollingWaiter(Console& console, const Wakeup& wakeup) : console_(console), wakeup_(wakeup) {}
  void waitForEvent() override {
    // The wakeup stands first because the count below drops the last entry when there is no key
    // descriptor.
    pollfd descriptors[2] = {{wakeup_.descriptor(), POLLIN, 0}, {console_.keyDescriptor(), POLLIN, 0}};
    nfds_t count = descriptors[1].fd >= 0 ? 2 : 1;
    // The timeout of -1 waits without limit, and a wait broken by a signal is started again.
    while (::poll(descriptors, count, -1) < 0 && errno == EINTR) {
    }
    // Undrained, the descriptor would stay readable and the next wait would return at once. A
    // waiting key is left for the loop to read.
    if (descriptors[0].revents != 0) wakeup_.drain();
  }

 private:
  Console& console_;
  const Wakeup& wakeup_;
};

/// The end of the program on the real console and channels.
class ConsoleEnd : public EndServices {
 public:
  ConsoleEnd(Console& console, TerminalSession& session, const Wakeup& wakeup)
      : console_(console), session_(session), wakeup_(wakeup) {}

  void closeAllChannels() override {
    // The pointer is null until runMevrak has built the Program; before that there are no channels
    // to close.
    if (program) program->channels.closeAll();
  }
  void writeReportLine(std::string_view line) override {
    console_.printItem("", Separator::lineEnd);
    console_.printItem(line, Separator::lineEnd);
  }
  bool interactive() override { return !console_.inputRedirected() && !console_.outputRedirected(); }
  void waitForKeyToReturn() override {
    console_.printItem("", Separator::lineEnd);
    console_.printItem("Hit any key to return to system", Separator::none);
    timespec pause{0, 200'000'000};  // lets a key still held from before go by
    // An interrupted sleep writes the time left into pause, so the repeat finishes the 200 ms
    // instead of starting over. clock_nanosleep returns the error number itself and does not set
    // errno.
    while (clock_nanosleep(CLOCK_MONOTONIC, 0, &pause, &pause) == EINTR) {
    }
    // Keys typed up to now are thrown away, so the wait below needs a fresh one.
    console_.emptyKeyboard();
    // A wakeup ends the wait without a key. The loop then drains it and waits again, unless a stop
    // signal has arrived.
    int wakeDescriptor = wakeup_.descriptor();
    while (console_.waitForKey({&wakeDescriptor, 1}).empty() && stopSignal() == 0) wakeup_.drain();
    console_.printItem("", Separator::lineEnd);
  }
  void restoreTerminal() override { session_.restore(); }

  Program* program = nullptr;

 private:
  Console& console_;
  TerminalSession& session_;
  const Wakeup& wakeup_;
};

}  // namespace

int runMevrak(int argc, char** argv) {
  std::vector<std::string> arguments(argv + 1, argv + argc);
  installFatalSignalRestore();
  Wakeup wakeup;
  installStopSignals(wakeup);
  PosixConsoleDevices devices;
  Console console(devices.screen(), devices.keys(), devices.redirectedOutput());
  SampleTimer timer;
  ConsoleEnd end(console, devices.session(), wakeup);
  RunControl control(timer, end);
  // Set here because the console is built before the control the hook needs.
  console.setInputEndHook([&control] { control.endFromStepTwo(); });
  try {
    PosixTickClock clock;
    PosixSerialDevice device(clock);
    SerialLine line(device, clock);
    SystemWallClock wallClock;
    PollingWaiter waiter(console, wakeup);
    Program program(control, timer, clock, console, line, wallClock, waiter);
    end.program = &program;
    TickThread ticks(
        clock, [&timer] { return timer.nextDueTick(); },
        [&timer, &wakeup](std::uint64_t tick) {
          if (timer.advanceTo(tick)) wakeup.notify();
        });
    // Switching the timer on moves the next due tick, which the thread has to look up again.
    program.timerSwitchedOn = [&ticks] { ticks.reschedule(); };
    try {
      // Caught inside the outer try, so the Program still exists while the report runs and its
      // channels can be closed. A ProgramEnd thrown by the report passes to the outer handler.
      runSequence(program, arguments);
    } catch (const std::exception&) {
      // Nothing but a numbered error may leave a step; anything else is an
      // internal condition and gets the fatal report.
      control.fatalErrorReport(error::internalFault, 0);
    }
  } catch (const ProgramEnd&) {
  }
  devices.session().restore();
  return 0;
}

}  // namespace mevrak
