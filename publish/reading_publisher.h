#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>

#include "core/reading_receiver.h"
#include "core/wall_clock.h"
#include "publish/broker_client.h"
#include "publish/broker_settings.h"
#include "publish/publish_messages.h"
#include "publish/publish_queue.h"

namespace mevrak {

struct Program;

/// Readings the queue keeps while the broker is away: over a day at -I1.
inline constexpr std::size_t kReadingsKeptForTheBroker = 100'000;
/// How long the end of the program waits for the broker's acknowledgements.
inline constexpr std::chrono::seconds kAcknowledgementWait{5};
/// How often that wait looks for a key or a stop signal that ends it.
inline constexpr std::chrono::milliseconds kInterruptCheck{50};

/// Sends each reading to an MQTT broker as a JSON message on the topic, the run's state, retained, on
/// TOPIC/run, and the bench's availability, retained, on TOPIC/status (with Home Assistant's discovery when
/// asked for). The sampling path only queues; the client connects when logging starts.
class ReadingPublisher : public ReadingReceiver {
 public:
  /// The program's end waits at most `acknowledgementWait` for the broker.
  ReadingPublisher(BrokerSettings settings, WallClock& wallClock, BrokerClientMaker makeClient,
                   std::size_t readingBound = kReadingsKeptForTheBroker,
                   std::chrono::steady_clock::duration acknowledgementWait = kAcknowledgementWait);
  /// A publisher that was not finished drops its connection: the broker then sends the last will, "offline"
  /// on TOPIC/status.
  ~ReadingPublisher() override;
  ReadingPublisher(const ReadingPublisher&) = delete;
  ReadingPublisher& operator=(const ReadingPublisher&) = delete;

  void loggingStarted(const RunOptions& options, const RunInfo& info) override;
  void readingTaken(const TakenReading& reading, const ReadingPlace& place) override;
  void loggingEnded(RunEnd end, const RunInfo& info, const SampleStats& stats) override;
  /// Finishes within the acknowledgement wait; `readingsNotPublished` when some readings were not
  /// acknowledged.
  ExitStatus programEnding() override;

  /// Waits at most `bound` for the broker to acknowledge what is queued, or until `interrupted` (asked a few
  /// times a second) says so, ends the connection in order and says on standard error how many readings it
  /// did not acknowledge; gives that number. A run stopped by a key or a signal while no connection stands
  /// does not wait.
  std::int64_t finish(std::chrono::steady_clock::duration bound,
                      const std::function<bool()>& interrupted = nullptr);
  PublishQueue& queue() { return queue_; }
  /// What ends the program's wait for the broker before its bound.
  void setWaitInterruption(std::function<bool()> interrupted) { interrupted_ = std::move(interrupted); }

 private:
  BrokerSettings settings_;
  WallClock& wallClock_;
  BrokerClientMaker makeClient_;
  std::chrono::steady_clock::duration acknowledgementWait_;
  PublishQueue queue_;
  std::unique_ptr<BrokerClient> client_;
  RunDescription run_;
  std::int32_t readingsTaken_ = 0;
  bool stopped_ = false;
  std::function<bool()> interrupted_;
};

/// Reads the broker's settings from `environment` and makes the run's publisher, before the instrument is
/// touched; null when no broker is asked for. A setting that cannot be used ends the program with a line on
/// standard error and the exit status for a refused run. The program's end waits for the broker's
/// acknowledgements and gives its own exit status when some are missing; it waits at most
/// `acknowledgementWait`.
std::unique_ptr<ReadingReceiver> openPublisher(
    Program& program, const BrokerEnvironment& environment, BrokerClientMaker makeClient,
    std::chrono::steady_clock::duration acknowledgementWait = kAcknowledgementWait);

}  // namespace mevrak
