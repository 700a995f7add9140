#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "core/reading_receiver.h"

namespace mevrak {

class TickClock;

/// The service manager that started the program (systemd), as its notification protocol reaches it: one
/// message of NAME=value lines at a time.
class ServiceManager {
 public:
  virtual ~ServiceManager() = default;
  virtual void notify(const std::string& message) = 0;
};

/// Tells the service manager how the run goes: READY=1 once logging has started, a STATUS= line with each
/// reading, the keep-alive WATCHDOG=1 after each reading and, while the instrument is away or a read waits,
/// every quarter of the watchdog's time at the least; STOPPING=1 at the end.
class ServiceNotifier : public ReadingReceiver {
 public:
  /// `watchdogMicroseconds`: the time the manager waits for a keep-alive; none when it waits for none.
  ServiceNotifier(std::unique_ptr<ServiceManager> manager, TickClock& clock,
                  std::optional<std::uint64_t> watchdogMicroseconds);
  ServiceNotifier(const ServiceNotifier&) = delete;
  ServiceNotifier& operator=(const ServiceNotifier&) = delete;

  /// A watchdog too short for the interval between two readings is lengthened to twice the interval and a
  /// second (WATCHDOG_USEC=), so that a quiet wait for the next reading is not taken for a hung run.
  void loggingStarted(const RunOptions& options, const RunInfo& info) override;
  void readingTaken(const TakenReading& reading, const ReadingPlace& place) override;
  /// Called from the key-polling loop and the waits of a reading: the keep-alive when it is due. Takes no
  /// key.
  bool takeStopKey() override;
  void loggingEnded(RunEnd end, const RunInfo& info, const SampleStats& stats) override;
  /// STOPPING=1, once logging has started: the program ends.
  ExitStatus programEnding() override;

 private:
  void keepAlive();

  std::unique_ptr<ServiceManager> manager_;
  TickClock& clock_;
  std::optional<std::uint64_t> watchdogMicroseconds_;
  bool ready_ = false;
  std::int32_t limit_ = 0;
  std::int64_t lastKeepAlive_ = 0;
};

/// The status line of a reading: "reading 3 of 100, last 1.25", or with the status word of a reading that
/// failed ("last none: instrument_lost"); one the sample file refused says so.
std::string readingStatusText(const TakenReading& reading, const ReadingPlace& place, std::int32_t limit);

}  // namespace mevrak
