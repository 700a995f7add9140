#pragma once

#include <string_view>

#include "core/run_control.h"

namespace mevrak {

class Channels;
class Console;
class StopSignals;
class TerminalSession;
class Wakeup;

/// The end of the program on the real console and channels.
class ConsoleEnd : public EndServices {
 public:
  ConsoleEnd(Console& console, TerminalSession& session, StopSignals& stopSignals)
      : console_(console), session_(session), stopSignals_(stopSignals) {}

  void closeAllChannels() override;
  void writeReportLine(std::string_view line) override;
  bool interactive() override;
  void waitForKeyToReturn() override;
  void restoreTerminal() override;

  /// The channels to close once the program's state exists.
  Channels* channels = nullptr;
  /// Wakes the key wait for a stop signal, once it exists.
  const Wakeup* wakeup = nullptr;

 private:
  Console& console_;
  TerminalSession& session_;
  StopSignals& stopSignals_;
};

}  // namespace mevrak
