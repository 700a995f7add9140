#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace mevrak {

/// Messages with the client library unacknowledged at once.
inline constexpr std::size_t kMessagesInFlight = 20;

/// A message on its way to the broker.
struct OutgoingMessage {
  /// The queue's own number, in the order of pushing.
  std::uint64_t id = 0;
  std::string topic = {};
  std::string payload = {};
  bool retained = false;
};

/// The messages between the sampling path and the broker, in order, each kept until the broker has
/// acknowledged it (QoS 1).
///
/// Three sides use it, each from its own thread: the sampling path pushes and never waits for the network;
/// the hand-over gives the client library one message after another while a connection stands; the library's
/// thread tells of connections and acknowledgements. A message the library has taken stays with it across a
/// lost connection (it sends it again after reconnecting), so the queue never hands it twice; it hands
/// nothing newer until the messages of an earlier connection are acknowledged, so the broker gets them in
/// order.
class PublishQueue {
 public:
  /// At most `readingBound` readings wait; at most `window` messages are with the library unacknowledged at
  /// once.
  PublishQueue(std::size_t readingBound, std::size_t window);

  /// Queues a reading; false when `readingBound` readings wait already, and it is not published.
  bool pushReading(std::string topic, std::string payload);
  /// Queues a retained message about the run; never refused.
  void pushRunMessage(std::string topic, std::string payload);
  /// Retained messages that go out first on each connection, before what waits (the bench's availability, its
  /// discovery); one that still waits from an earlier connection is not queued twice.
  void setGreeting(std::vector<OutgoingMessage> messages);

  /// Waits until a message may go to the library and takes it; nothing once handing is stopped.
  std::optional<OutgoingMessage> nextToHand();
  /// Whether `nextToHand` would take a message at once.
  bool hasMessageToHand() const;
  /// The library took the message and gave it `mid`.
  void handed(std::uint64_t id, int mid);
  /// The library refused the message: it is given up, and `text` said.
  void refused(std::uint64_t id, std::string_view text);
  /// Ends `nextToHand` waits, now and later.
  void stopHanding();
  /// Waits at most `bound` for `stopHanding`; whether it came.
  bool stoppedWithin(std::chrono::steady_clock::duration bound);

  /// A connection to the broker stands.
  void connected();
  /// The connection is gone.
  void disconnected();
  /// The broker acknowledged message `mid`.
  void acknowledged(int mid);
  bool isConnected() const;

  /// Waits at most `bound` until the broker has acknowledged every message; gives the readings it has not,
  /// those the bound kept out included.
  std::int64_t waitUntilAcknowledged(std::chrono::steady_clock::duration bound);
  std::int64_t readingsNotAcknowledged() const;
  /// Nothing waits for the broker, readings or run messages.
  bool isEmpty() const;

 private:
  enum class Stage { waiting, handing, withLibrary };
  struct Entry {
    OutgoingMessage message;
    bool reading = false;
    Stage stage = Stage::waiting;
    int mid = 0;
    /// The connection on which the library took it.
    std::uint64_t connection = 0;
  };

  /// What a message pushed is: a reading, bounded and not retained, or a message about the run, retained and
  /// never refused.
  enum class Kind { reading, runMessage };
  void lockedPush(std::string topic, std::string payload, Kind kind);
  bool mayHand() const;
  void remove(std::deque<Entry>::iterator entry);

  const std::size_t readingBound_;
  const std::size_t window_;
  mutable std::mutex mutex_;
  std::condition_variable changed_;
  /// The messages not yet acknowledged, oldest first; those given to the library come first, `taken_` of
  /// them.
  std::deque<Entry> entries_;
  std::size_t taken_ = 0;
  std::size_t readingsWaiting_ = 0;
  std::uint64_t nextId_ = 1;
  std::int64_t readingsPushed_ = 0;
  std::int64_t readingsAcknowledged_ = 0;
  bool connected_ = false;
  std::uint64_t connection_ = 0;
  bool stopped_ = false;
  bool boundSaid_ = false;
  /// Acknowledgements that came before the hand-over noted the message id.
  std::set<int> earlyAcknowledgements_;
  std::vector<OutgoingMessage> greeting_;
};

}  // namespace mevrak
