/*
 * Takes due readings and stop signals at step boundaries, traps numbered errors and ends the
 * program by throwing ProgramEnd. A timer firing moves from the timer's flag to `queued_` and on
 * to `deliver`, which runs the handler; a firing noticed while that handler runs waits in
 * `pending_`. The ordinary and the fatal end meet in `endKeepingError`, which closes the channels
 * before it restores the terminal.
 */
#include "core/run_control.h"

#include <csignal>
#include <cstdio>
#include <string>
#include <utility>

#include "core/error_line.h"

namespace mevrak {

namespace {

std::string signalName(int signal) {
  switch (signal) {
    case SIGTERM:
      return "SIGTERM";
    case SIGHUP:
      return "SIGHUP";
    case SIGINT:
      return "SIGINT";
  }
  return "signal " + std::to_string(signal);
}

}  // namespace

void RunControl::takeWhatIsDue() {
  writeWaitingErrorLines();
  // The exchange clears the flag as it reads it, so several firings between two boundaries merge
  // into one.
  bool fired = timer_.fired.exchange(false, std::memory_order_acq_rel);
  if (!fired && !queued_ && stopSignals_.pending() == 0) return;
  if (ended_) return;
  if (stopSignals_.pending() != 0 && stopSignalMode_ == StopSignalMode::endProgram) endProgram();
  if (stopSignals_.pending() != 0 && stopSignalMode_ == StopSignalMode::endBeforeLogging)
    endStoppedBeforeLogging();
  if (fired && timer_.running.load(std::memory_order_acquire)) {
    if (inSamplingStep_) {
      pending_ = true;
    } else if (timer_.handler) {
      queued_ = true;
    }
  }
  // While an error is being handled the occurrence stays queued, and a later boundary delivers it.
  if (queued_ && !inErrorHandler_ && !inSamplingStep_) deliver();
}

void RunControl::deliver() {
  queued_ = false;
  inSamplingStep_ = true;
  // Resets the flag even when the handler leaves by an exception; left set, it would block every
  // later delivery.
  struct Leave {
    RunControl& control;
    ~Leave() { control.inSamplingStep_ = false; }
  } leave{*this};
  timer_.handler();
  // Three firings during one handler give one more delivery, at a later boundary, and none if the
  // handler switched the timer off.
  if (timer_.running.load(std::memory_order_acquire) && pending_) queued_ = true;
  pending_ = false;
}

void RunControl::trap(int number, const std::source_location& where, int systemError) {
  currentError_ = number;
  if (!trapInstalled_ || inErrorHandler_ || number >= 256 || ended_)
    fatalErrorReport(number, locationOf(where));
  // Set before the boundaries below, so they deliver no reading; a stop signal can still end the
  // program there.
  inErrorHandler_ = true;
  stepBoundary();
  lastError_ = static_cast<std::int16_t>(currentError_);
  lastSystemError_ = systemError;
  stepBoundary();
  currentError_ = 0;
  inErrorHandler_ = false;
}

void RunControl::resetEventDelivery() {
  sampleTimerOff();
  timer_.handler = nullptr;
  timer_.periodTicks.store(0);
}

void RunControl::sampleTimerOn(std::uint64_t currentTick) {
  timer_.switchOn(currentTick);
  if (timerSwitchedOn_) timerSwitchedOn_();
}

void RunControl::sampleTimerOff() {
  timer_.switchOff();
  queued_ = false;
  pending_ = false;
}

void RunControl::endStoppedBeforeLogging() {
  int signal = stopSignals_.take();
  writeErrorLine("stopped by " + signalName(signal) + " before logging began; no reading was taken");
  noteExitStatus(stoppedBy(signal));
  endProgram();
}

void RunControl::endProgram() {
  // Once: the receivers of a program that has ended wait for nothing more.
  if (receivers_ && !ended_) {
    for (const auto& receiver : *receivers_) noteExitStatus(receiver->programEnding());
  }
  // With no current error, the shared end skips the key wait.
  currentError_ = 0;
  endKeepingError();
}

void RunControl::endKeepingError() {
  ended_ = true;
  writeWaitingErrorLines();
  services_.closeAllChannels();
  if (currentError_ != 0 && services_.interactive()) services_.waitForKeyToReturn();
  services_.restoreTerminal();
  throw ProgramEnd{static_cast<int>(exitStatus_)};
}

void RunControl::fatalErrorReport(int number, std::uint32_t location) {
  currentError_ = number;
  exitStatus_ = ExitStatus::fatalError;
  ended_ = true;
  std::string line;
  line += errorMessage(number);
  line += " in line 0 of module MEVRAK   at address ";
  line += locationText(location);
  writeWaitingErrorLines();
  services_.writeReportLine(line);
  endKeepingError();
}

std::string RunControl::locationText(std::uint32_t location) {
  char text[10];
  std::snprintf(text, sizeof text, "%04X:%04X", static_cast<unsigned>(location >> 16),
                static_cast<unsigned>(location & 0xFFFF));
  return text;
}

std::uint32_t RunControl::locationOf(const std::source_location& where) {
  // A stable value per step: the source line as offset, a hash of the file name as segment.
  std::uint32_t segment = 2166136261u;
  for (const char* c = where.file_name(); *c != '\0'; ++c)
    segment = (segment ^ static_cast<unsigned char>(*c)) * 16777619u;
  return ((segment ^ (segment >> 16)) & 0xFFFF) << 16 | (where.line() & 0xFFFF);
}

}  // namespace mevrak
