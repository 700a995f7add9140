/*
 * Turns the events of a logging run into messages on a PublishQueue and, at the end, gives the
 * broker a bounded time to acknowledge them. loggingStarted describes the run, sets the greeting
 * and starts the client; readingTaken and loggingEnded only queue. programEnding calls finish,
 * whose count of missing readings becomes the exit status. openPublisher builds the object from
 * the environment and ties the final wait to the keyboard and the stop signals. The queue is
 * shared with the client, so the client has to be gone before the queue is.
 */
#include "publish/reading_publisher.h"

#include <algorithm>
#include <utility>
#include <variant>

#include "core/error_line.h"
#include "core/program.h"
#include "results/dmm_unit.h"
#include "text/console.h"

namespace mevrak {

ReadingPublisher::ReadingPublisher(BrokerSettings settings, WallClock& wallClock,
                                   BrokerClientMaker makeClient, std::size_t readingBound,
                                   std::chrono::steady_clock::duration acknowledgementWait)
    : settings_(std::move(settings)),
      wallClock_(wallClock),
      makeClient_(std::move(makeClient)),
      acknowledgementWait_(acknowledgementWait),
      queue_(readingBound, kMessagesInFlight) {}

ReadingPublisher::~ReadingPublisher() {
  // The client goes first: its threads use the queue.
  client_.reset();
}

void ReadingPublisher::loggingStarted(const RunOptions& options, const RunInfo& info) {
  std::optional<std::string_view> unit = runUnit(info.dmmSettings);
  run_ = {.run = newRunIdentifier(),
          .instrument = info.instrumentId,
          .settings = info.dmmSettings,
          .unit = unit ? std::optional<std::string>(*unit) : std::nullopt,
          .intervalSeconds = options.intervalSeconds,
          .limit = options.sampleLimit,
          .start = wallClock_.now()};
  // The availability and the discovery go out again on every connection: a broker restarted without its store
  // has lost them.
  std::vector<OutgoingMessage> greeting = {
      {.topic = settings_.statusTopic(), .payload = std::string(kOnline), .retained = true}};
  if (!settings_.discoveryPrefix.empty()) {
    for (DiscoveryMessage& config : discoveryMessages(settings_.discoveryPrefix, settings_.topic, run_))
      greeting.push_back(
          {.topic = std::move(config.topic), .payload = std::move(config.payload), .retained = true});
  }
  // Set before the client starts, so that the first connection already finds it. The greeting goes
  // in front of the run message queued next.
  queue_.setGreeting(std::move(greeting));
  queue_.pushRunMessage(settings_.runTopic(), runStartedMessage(run_));
  if (!client_) {
    // The will tells of the bench, not of the run: the run record stays as it was.
    client_ =
        makeClient_(settings_, queue_,
                    {.topic = settings_.statusTopic(), .payload = std::string(kOffline), .retained = true});
    // Comes last: from here on the client's threads may use the queue.
    client_->start();
  }
}

void ReadingPublisher::readingTaken(const TakenReading& reading, const ReadingPlace& place) {
  // Takes the number from the place whether or not the queue accepts the reading, so the count in
  // the end message is of readings taken, not of readings published.
  readingsTaken_ = place.number;
  queue_.pushReading(settings_.topic, readingMessage(reading, place, run_));
}

void ReadingPublisher::loggingEnded(RunEnd end, const RunInfo& info, const SampleStats& stats) {
  (void)info;
  (void)stats;
  // Remembered for finish, which treats a run stopped by hand differently when no broker is
  // connected.
  stopped_ = end == RunEnd::stopped;
  queue_.pushRunMessage(settings_.runTopic(), runEndedMessage(run_, end, wallClock_.now(), readingsTaken_));
  // Queued after the end of the run so that it goes out last. On an orderly end the will is not
  // sent, so the publisher has to say "offline" itself.
  queue_.pushRunMessage(settings_.statusTopic(), std::string(kOffline));
}

std::int64_t ReadingPublisher::finish(std::chrono::steady_clock::duration bound,
                                      const std::function<bool()>& interrupted) {
  // A run stopped by hand ends at once when no broker is there to take what waits.
  bool waiting = client_ && !(stopped_ && !queue_.isConnected());
  // Read here for the case that skips the loop, which still has to report a count.
  std::int64_t missing = queue_.readingsNotAcknowledged();
  auto deadline = std::chrono::steady_clock::now() + bound;
  while (waiting) {
    auto left = deadline - std::chrono::steady_clock::now();
    // Waits in slices of at most 50 ms, so a key or a signal is noticed soon; near the deadline
    // the slice shrinks to the time left.
    missing =
        queue_.waitUntilAcknowledged(std::min<std::chrono::steady_clock::duration>(left, kInterruptCheck));
    // The count covers readings only. Asking for an empty queue as well gives the closing run
    // state and the "offline" message their time too.
    if (missing == 0 && queue_.isEmpty()) break;
    // An empty function means that nothing interrupts the wait; calling it unchecked would throw.
    if (std::chrono::steady_clock::now() >= deadline || (interrupted && interrupted())) break;
  }
  if (client_) client_->stop();
  // What the client's threads said comes before the count.
  writeWaitingErrorLines();
  // Two different lines: here no wait took place since no connection stood at the stop, while
  // below the broker had its time and did not answer for some readings.
  if (missing > 0 && client_ && !waiting) {
    writeErrorLine(
        "broker " + settings_.endpoint() + " not connected at the stop: " + std::to_string(missing) +
        (missing == 1 ? " reading" : " readings") + " not published (the results file has every reading)");
  } else if (missing > 0) {
    writeErrorLine("broker " + settings_.endpoint() + " did not acknowledge " + std::to_string(missing) +
                   (missing == 1 ? " reading" : " readings") + " (the results file has every reading)");
  }
  return missing;
}

ExitStatus ReadingPublisher::programEnding() {
  // One missing reading is enough for the distinct exit status, whether it was kept out by the
  // bound, refused by the library or never acknowledged.
  return finish(acknowledgementWait_, interrupted_) > 0 ? ExitStatus::readingsNotPublished : ExitStatus::done;
}

std::unique_ptr<ReadingReceiver> openPublisher(Program& program, const BrokerEnvironment& environment,
                                               BrokerClientMaker makeClient,
                                               std::chrono::steady_clock::duration acknowledgementWait) {
  auto read = readBrokerSettings(environment, program.files);
  // No broker is asked for, which is no error: the caller gets null and the run goes on without a
  // publisher.
  if (std::holds_alternative<std::monostate>(read)) return nullptr;
  if (const auto* refusal = std::get_if<BrokerRefusal>(&read)) {
    writeErrorLine(refusal->line);
    // The status is noted before the program is ended. Control must not come back from the next
    // call, since std::get below throws when the result holds a refusal.
    program.control.noteExitStatus(ExitStatus::refused);
    program.control.endProgram();
  }
  BrokerSettings& settings = std::get<BrokerSettings>(read);
  if (settings.password && !settings.tls) {
    writeErrorLine(
        "MEVRAK_MQTT_PASSWORD goes to the broker unencrypted over mqtt://; mqtts:// keeps it "
        "private");
  }
  // The settings are moved from here, so the reference above must not be read after this
  // statement.
  auto publisher =
      std::make_unique<ReadingPublisher>(std::move(settings), program.wallClock, std::move(makeClient),
                                         kReadingsKeptForTheBroker, acknowledgementWait);
  // A second key or stop signal during the wait ends it at once.
  publisher->setWaitInterruption(
      [&program] { return !program.console.pollKey().empty() || program.control.takeStopSignal() != 0; });
  return publisher;
}

}  // namespace mevrak
