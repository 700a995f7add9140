#pragma once

#include <functional>
#include <memory>

#include "publish/broker_settings.h"
#include "publish/publish_queue.h"

namespace mevrak {

/// The connection to the broker: it connects, reconnects when the broker goes away, and hands over the
/// queue's messages as the queue allows, all on threads of its own at ordinary priority. Destroyed without
/// `stop`, it drops the connection, so the broker sends the last will.
class BrokerClient {
 public:
  virtual ~BrokerClient() = default;
  virtual void start() = 0;
  /// Ends the connection in order (no last will) and its threads.
  virtual void stop() = 0;
};

/// Makes the client for `settings` over `queue`, with `will` as its last will.
using BrokerClientMaker = std::function<std::unique_ptr<BrokerClient>(
    const BrokerSettings& settings, PublishQueue& queue, const OutgoingMessage& will)>;

}  // namespace mevrak
