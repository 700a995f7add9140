/*
 * Carries out the program's last steps on the real console by passing each on to the console, the
 * channels or the terminal session. Channels and wakeup are null until set from outside, and code
 * that uses them allows for that.
 */
#include "platform/terminal/console_end.h"

#include <span>

#include "core/channels.h"
#include "core/stop_signals.h"
#include "platform/clocks/wakeup.h"
#include "platform/system_call.h"
#include "platform/terminal/terminal_session.h"
#include "text/console.h"

namespace mevrak {

void ConsoleEnd::closeAllChannels() {
  if (channels) channels->closeAll();
}

void ConsoleEnd::writeReportLine(std::string_view line) {
  console_.printItem("", Separator::lineEnd);
  console_.printItem(line, Separator::lineEnd);
}

bool ConsoleEnd::interactive() { return !console_.inputRedirected() && !console_.outputRedirected(); }

void ConsoleEnd::waitForKeyToReturn() {
  console_.printItem("", Separator::lineEnd);
  console_.printItem("Hit any key to return to system", Separator::none);
  sys::sleepFor(timespec{0, 200'000'000});  // lets a key still held from before go by
  console_.emptyKeyboard();
  int wakeDescriptor = wakeup ? wakeup->descriptor() : -1;
  // Empty without a wakeup, so the -1 is not handed to the wait.
  std::span<const int> extra(&wakeDescriptor, wakeup ? 1 : 0);
  // A wait may end without a key; then a stop signal or the end of the keys also ends the loop.
  while (console_.waitForKey(extra).empty() && !console_.keysEnded() && stopSignals_.pending() == 0) {
    if (wakeup) wakeup->drain();
  }
  console_.printItem("", Separator::lineEnd);
}

void ConsoleEnd::restoreTerminal() { session_.restore(); }

}  // namespace mevrak
