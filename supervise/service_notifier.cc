/*
 * Turns the events of a logging run into messages for the service manager. loggingStarted must
 * come first: it sends the ready message, settles the watchdog time and sets ready_, without which
 * takeStopKey and programEnding send nothing. readingTaken and takeStopKey share lastKeepAlive_,
 * so a keep-alive that goes out with a reading puts off the next one due from polling.
 */
#include "supervise/service_notifier.h"

#include <algorithm>
#include <utility>

#include "core/tick_clock.h"
#include "results/reading_log.h"

namespace mevrak {

namespace {

constexpr std::int64_t kNanosecondsPerMicrosecond = 1000;
constexpr std::uint64_t kMicrosecondsPerSecond = 1'000'000;

}  // namespace

std::string readingStatusText(const TakenReading& reading, const ReadingPlace& place, std::int32_t limit) {
  // A limit of 0 or less is shown as 1, so the text never reads "of 0".
  std::string text = "reading " + std::to_string(place.number) + " of " + std::to_string(std::max(limit, 1));
  if (reading.measured())
    return text + ", last " + shortestReadingText(reading.value) + (place.kept ? "" : ", not kept");
  return text + ", last none: " + std::string(readingStatusField(reading, place));
}

ServiceNotifier::ServiceNotifier(std::unique_ptr<ServiceManager> manager, TickClock& clock,
                                 std::optional<std::uint64_t> watchdogMicroseconds)
    : manager_(std::move(manager)), clock_(clock), watchdogMicroseconds_(watchdogMicroseconds) {}

ExitStatus ServiceNotifier::programEnding() {
  if (ready_) manager_->notify("STOPPING=1");
  return ExitStatus::done;
}

void ServiceNotifier::loggingStarted(const RunOptions& options, const RunInfo& /*info*/) {
  limit_ = options.sampleLimit;
  std::string message = "READY=1\nSTATUS=logging, no reading yet of " + std::to_string(std::max(limit_, 1));
  if (watchdogMicroseconds_) {
    // An interval of 10 s needs 2 * (10 + 1) s = 22,000,000 microseconds. The cast comes before
    // the addition and the product, so both are done in 64 bits and a long interval cannot
    // overflow 32.
    std::uint64_t needed =
        2 * (static_cast<std::uint64_t>(std::max(options.intervalSeconds, 1)) + 1) * kMicrosecondsPerSecond;
    if (*watchdogMicroseconds_ < needed) {
      // Stored as well as sent, because takeStopKey derives its quarter from this value and must
      // follow the time the manager was told.
      watchdogMicroseconds_ = needed;
      message += "\nWATCHDOG_USEC=" + std::to_string(needed);
    }
  }
  manager_->notify(message);
  ready_ = true;
  lastKeepAlive_ = clock_.monotonicNanoseconds();
}

void ServiceNotifier::readingTaken(const TakenReading& reading, const ReadingPlace& place) {
  std::string message = "STATUS=" + readingStatusText(reading, place, limit_);
  if (watchdogMicroseconds_) {
    message += "\nWATCHDOG=1";
    lastKeepAlive_ = clock_.monotonicNanoseconds();
  }
  manager_->notify(message);
}

bool ServiceNotifier::takeStopKey() {
  if (ready_ && watchdogMicroseconds_) {
    // 4,000,000 microseconds give a quarter of 1,000,000,000 ns, the unit of the monotonic clock.
    const std::int64_t quarter =
        static_cast<std::int64_t>(*watchdogMicroseconds_) * kNanosecondsPerMicrosecond / 4;
    if (clock_.monotonicNanoseconds() - lastKeepAlive_ >= quarter) keepAlive();
  }
  return false;
}

void ServiceNotifier::loggingEnded(RunEnd end, const RunInfo& /*info*/, const SampleStats& stats) {
  const char* how = end == RunEnd::done ? "done" : end == RunEnd::stopped ? "stopped" : "instrument lost";
  manager_->notify("STATUS=logging " + std::string(how) + " after " + std::to_string(stats.sampleCount) +
                   " readings kept; writing the results file");
}

void ServiceNotifier::keepAlive() {
  manager_->notify("WATCHDOG=1");
  lastKeepAlive_ = clock_.monotonicNanoseconds();
}

}  // namespace mevrak
