#pragma once

#include <atomic>
#include <memory>

#include "platform/broker/broker_relay.h"
#include "platform/ordinary_thread.h"
#include "publish/broker_client.h"

struct mosquitto;

namespace mevrak {

/// The broker connection through libmosquitto: the library's own thread (mosquitto_loop_start) does the
/// network, with automatic reconnects; a hand-over thread takes the queue's messages into the library. Both
/// run at ordinary priority whatever the thread that starts them holds.
class MosquittoClient : public BrokerClient {
 public:
  MosquittoClient(const BrokerSettings& settings, PublishQueue& queue, const OutgoingMessage& will);
  ~MosquittoClient() override;
  MosquittoClient(const MosquittoClient&) = delete;
  MosquittoClient& operator=(const MosquittoClient&) = delete;

  void start() override;
  void stop() override;

  /// The maker for the wiring.
  static std::unique_ptr<BrokerClient> make(const BrokerSettings& settings, PublishQueue& queue,
                                            const OutgoingMessage& will);

 private:
  void handOver();
  void connectAnswered(int code);
  void connectionEnded(int code);
  void libraryError(const char* text);
  /// How the connection ends when the threads stop.
  enum class ConnectionEnd {
    disconnect,  ///< a DISCONNECT first: the broker sends no will
    drop,        ///< none: the broker sees the connection drop and sends the will
  };
  void stopThreads(ConnectionEnd end);
  /// The local port of the library's socket, 0 while it has none.
  int librarySocketPort() const;

  BrokerSettings settings_;
  PublishQueue& queue_;
  mosquitto* client_ = nullptr;
  OrdinaryThread handOver_;
  /// Between the library and a broker in the clear, where it caps what comes in.
  std::unique_ptr<BrokerRelay> relay_;
  bool loopStarted_ = false;
  std::atomic<bool> stopped_ = false;
  // What has been said, from the hand-over and the library's thread.
  std::atomic<bool> everConnected_ = false;
  std::atomic<bool> lostSaid_ = false;
  std::atomic<bool> unreachedSaid_ = false;
  std::atomic<int> refusalSaid_ = -1;
};

}  // namespace mevrak
