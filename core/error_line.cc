#include "core/error_line.h"

#include <atomic>
#include <cstdio>
#include <mutex>
#include <thread>
#include <utility>
#include <vector>

#include "core/printable_text.h"

namespace mevrak {

namespace {

void writeToStderr(std::string_view line) {
  std::fwrite(line.data(), 1, line.size(), stderr);
  std::fputc('\n', stderr);
  std::fflush(stderr);
}

struct ErrorLineState {
  std::mutex mutex;
  std::string name = "mevrak";
  ErrorLineWriter writer;
  /// The thread that set `writer`: the only one that calls it.
  std::thread::id writerThread;
  std::vector<std::string> waiting;
  /// `waiting` is not empty: a look that takes no lock.
  std::atomic<bool> anyWaiting{false};
};

ErrorLineState& state() {
  static ErrorLineState shared;
  return shared;
}

/// The writer and the lines that wait, taken under the lock by the writer's thread.
struct Turn {
  ErrorLineWriter writer;
  std::vector<std::string> waiting;
};

Turn takeTurn(ErrorLineState& shared) {
  shared.anyWaiting.store(false, std::memory_order_relaxed);
  return {shared.writer, std::exchange(shared.waiting, {})};
}

}  // namespace

const std::string& errorLineName() {
  ErrorLineState& shared = state();
  std::lock_guard lock(shared.mutex);
  return shared.name;
}

void setErrorLineName(std::string name) {
  ErrorLineState& shared = state();
  std::lock_guard lock(shared.mutex);
  shared.name = std::move(name);
}

namespace {

std::atomic<bool>& prioritiesShown() {
  static std::atomic<bool> shown{false};
  return shown;
}

}  // namespace

void setErrorLinePriorities(bool shown) { prioritiesShown().store(shown, std::memory_order_relaxed); }

std::string errorLineFor(std::string_view text, LinePriority priority) {
  // The paths and settings a line names come from outside.
  std::string line = printableText(errorLineName() + ": " + std::string(text));
  if (!prioritiesShown().load(std::memory_order_relaxed)) return line;
  return "<" + std::to_string(static_cast<int>(priority)) + ">" + line;
}

void writeErrorLine(std::string_view text, LinePriority priority) {
  std::string line = errorLineFor(text, priority);
  ErrorLineState& shared = state();
  std::unique_lock lock(shared.mutex);
  if (!shared.writer) {
    // Under the lock, so that lines of two threads never mix.
    writeToStderr(line);
    return;
  }
  if (std::this_thread::get_id() != shared.writerThread) {
    shared.waiting.push_back(std::move(line));
    shared.anyWaiting.store(true, std::memory_order_release);
    return;
  }
  // The writer's own thread writes without the lock: the writer may say a line itself.
  Turn turn = takeTurn(shared);
  lock.unlock();
  for (const std::string& before : turn.waiting) turn.writer(before);
  turn.writer(line);
}

bool errorLinesWaiting() { return state().anyWaiting.load(std::memory_order_acquire); }

void writeWaitingErrorLines() {
  ErrorLineState& shared = state();
  std::unique_lock lock(shared.mutex);
  if (!shared.writer || std::this_thread::get_id() != shared.writerThread) return;
  Turn turn = takeTurn(shared);
  lock.unlock();
  for (const std::string& line : turn.waiting) turn.writer(line);
}

void setErrorLineWriter(ErrorLineWriter writer) {
  // What waits for the writer going away is written by it first.
  writeWaitingErrorLines();
  ErrorLineState& shared = state();
  std::lock_guard lock(shared.mutex);
  // Lines said in between, and any whose writer's thread is not this one, go out by the default, so that none
  // is lost.
  for (const std::string& line : std::exchange(shared.waiting, {})) writeToStderr(line);
  shared.anyWaiting.store(false, std::memory_order_relaxed);
  shared.writer = std::move(writer);
  shared.writerThread = std::this_thread::get_id();
}

}  // namespace mevrak
