#pragma once

#include <sys/socket.h>

#include <atomic>
#include <functional>
#include <mutex>
#include <optional>
#include <string>

#include "platform/ordinary_thread.h"
#include "publish/incoming_packets.h"

namespace mevrak {

/// The port of an IPv4 or IPv6 address; 0 for another kind.
int portOf(const sockaddr_storage& address);

/// Stands between the client library and a broker over a plain connection: the library connects to it on
/// 127.0.0.1, it connects on to the broker and passes the bytes both ways, and it looks at the fixed header
/// of every packet from the broker. One that claims more than the library should take ends the connection
/// before its body is read, so that no broker can make the library's buffer, and the process, grow. The
/// library reconnects as after any lost connection.
class BrokerRelay {
 public:
  /// The local port of the library's own socket, 0 while it has none: only that connection is taken.
  using LibraryPort = std::function<int()>;

  BrokerRelay(std::string host, int port, std::string endpoint, LibraryPort libraryPort);
  ~BrokerRelay();
  BrokerRelay(const BrokerRelay&) = delete;
  BrokerRelay& operator=(const BrokerRelay&) = delete;

  /// Listens on a free port of 127.0.0.1 and starts the relay's thread, an ordinary helper thread; the reason
  /// when it cannot.
  std::optional<std::string> start();
  int port() const { return listenPort_; }
  /// Ends the connections and the thread.
  void stop();
  /// Why the last connection to the broker could not be made ("Connection refused"), taken once; empty when
  /// it was made.
  std::string takeConnectFailure();

 private:
  void run();
  /// The connection taken from the library, relayed until either side ends.
  void relay(int library);
  /// A connection to the broker, or -1 with `connectFailure_` set.
  int connectToBroker(int library);
  bool waitFor(int fd, short events, int library);
  void noteFailure(std::string reason);

  const std::string host_;
  const int port_;
  const std::string endpoint_;
  LibraryPort libraryPort_;
  int listener_ = -1;
  int listenPort_ = 0;
  int stopEvent_ = -1;
  OrdinaryThread thread_;
  std::atomic<bool> stopped_ = false;
  std::mutex mutex_;
  std::string connectFailure_;
  bool oversizeSaid_ = false;
  IncomingPackets incoming_;
};

}  // namespace mevrak
