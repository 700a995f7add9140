/*
 * Stands between an MQTT library and its broker: the library connects to a loopback port here, and
 * a thread of its own carries the bytes both ways and checks incoming packets before the library
 * gets them. Starting opens the listener and the thread, which takes one connection at a time,
 * confirms that it is the library's, connects to the broker and relays until either side ends.
 * Stopping sets a flag and signals an event that every poll watches, then joins the thread. The
 * last connect failure is kept under a mutex for other threads to collect.
 */
#include "platform/broker/broker_relay.h"

#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>
#include <sys/eventfd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <utility>

#include "core/error_line.h"
#include "platform/system_call.h"

namespace mevrak {

namespace {

// Also bounds what is held per direction, since a buffer is refilled only once it is empty.
constexpr std::size_t kChunk = 16 * 1024;
/// How long an accepted connection may wait for the library to note its socket.
constexpr int kPeerChecks = 100;
// 10 ms, so 100 checks give the library about one second.
constexpr timespec kPeerCheckPause{0, 10'000'000};

// Resetting to -1 makes a second call harmless.
void closeIfOpen(int& fd) {
  if (fd >= 0) sys::close(fd);
  fd = -1;
}

/// Sends what waits and what the library has sent so far, as far as the broker takes it without waiting.
void passOnTheRest(int library, int broker, std::string& toBroker) {
  char chunk[kChunk];
  for (;;) {
    if (!toBroker.empty()) {
      SystemResult<std::size_t> sent = sys::write(broker, toBroker.data(), toBroker.size());
      if (!sent) return;
      toBroker.erase(0, sent.value());
      // A partial write means that the broker takes no more for now, so the rest is given up
      // rather than waited for.
      if (!toBroker.empty()) return;
    }
    // The accepted socket is non-blocking, so this returns an error instead of waiting once the
    // library's bytes are used up.
    SystemResult<std::size_t> got = sys::read(library, chunk, sizeof chunk);
    if (!got || got.value() == 0) return;
    toBroker.assign(chunk, got.value());
  }
}

}  // namespace

// Gives the port in host byte order, or 0 for a family other than IPv4 and IPv6.
int portOf(const sockaddr_storage& address) {
  if (address.ss_family == AF_INET) return ntohs(reinterpret_cast<const sockaddr_in&>(address).sin_port);
  if (address.ss_family == AF_INET6) return ntohs(reinterpret_cast<const sockaddr_in6&>(address).sin6_port);
  return 0;
}

BrokerRelay::BrokerRelay(std::string host, int port, std::string endpoint, LibraryPort libraryPort)
    : host_(std::move(host)),
      port_(port),
      endpoint_(std::move(endpoint)),
      libraryPort_(std::move(libraryPort)) {}

BrokerRelay::~BrokerRelay() {
  // The thread must be joined before the descriptors are closed, because it polls both of them.
  stop();
  closeIfOpen(listener_);
  closeIfOpen(stopEvent_);
}

// Returns nothing on success, otherwise the failing call and its reason. Descriptors opened before
// a failure stay in their members and are closed by the destructor.
std::optional<std::string> BrokerRelay::start() {
  auto failed = [](const SystemError& error) {
    return std::string(error.call) + ": " + std::strerror(error.code);
  };
  SystemResult<int> event = sys::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  if (!event) return failed(event.error());
  stopEvent_ = event.value();
  SystemResult<int> listener = sys::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  if (!listener) return failed(listener.error());
  listener_ = listener.value();
  // The port stays zero, so the system picks a free one; the socket's name is read back below to
  // learn which.
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (SystemResult<void> bound = sys::bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof address);
      !bound)
    return failed(bound.error());
  if (SystemResult<void> listening = sys::listen(listener_, 4); !listening) return failed(listening.error());
  SystemResult<sockaddr_storage> name = sys::socketName(listener_);
  if (!name) return failed(name.error());
  listenPort_ = portOf(name.value());
  // Comes last because the thread uses the listener and the stop event as soon as it runs.
  thread_ = startOrdinaryThread("mqtt-relay", [this] { run(); });
  if (!thread_.joinable()) return failed(thread_.failure());
  return std::nullopt;
}

// Only the first call does the work. The flag ends the loops, while the event wakes a poll that
// would otherwise block without limit.
void BrokerRelay::stop() {
  if (stopped_.exchange(true)) return;
  if (stopEvent_ >= 0) {
    std::uint64_t one = 1;
    // Nothing reads the event back, so it stays readable and each later poll returns at once too.
    sys::write(stopEvent_, &one, sizeof one);
  }
  if (thread_.joinable()) thread_.join();
}

std::string BrokerRelay::takeConnectFailure() {
  std::lock_guard lock(mutex_);
  // Empties the stored reason, so each failure is handed out once.
  return std::exchange(connectFailure_, {});
}

void BrokerRelay::noteFailure(std::string reason) {
  std::lock_guard lock(mutex_);
  connectFailure_ = std::move(reason);
}

// Waits without a time limit and returns false when the poll fails, on a stop, or when the
// library's side closes. True can also mean an error on the descriptor, which the caller finds in
// its next call. Pass -1 when there is no library connection to watch.
bool BrokerRelay::waitFor(int fd, short events, int library) {
  pollfd waits[3] = {{fd, events, 0}, {stopEvent_, POLLIN, 0}, {library, POLLRDHUP, 0}};
  nfds_t count = library >= 0 && library != fd ? 3 : 2;
  SystemResult<int> polled = sys::poll(waits, count, -1);
  if (!polled || (waits[1].revents & POLLIN) != 0) return false;
  if (count == 3 && waits[2].revents != 0) return false;
  return waits[0].revents != 0;
}

void BrokerRelay::run() {
  while (!stopped_) {
    if (!waitFor(listener_, POLLIN, -1)) return;
    SystemResult<int> accepted = sys::accept(listener_, SOCK_CLOEXEC | SOCK_NONBLOCK);
    if (!accepted) continue;
    int library = accepted.value();
    SystemResult<sockaddr_storage> peer = sys::peerName(library);
    // The library notes its socket just after the connect it started.
    bool ours = false;
    for (int check = 0; peer && check < kPeerChecks && !ours && !stopped_; ++check) {
      // The peer's port must equal the one the library reports for its own socket. Another local
      // program's connection never matches and is closed without being relayed.
      ours = libraryPort_() == portOf(peer.value());
      if (!ours) sys::sleepFor(kPeerCheckPause);
    }
    // Returns only when the connection is over, so a further one waits in the listen queue
    // meanwhile.
    if (ours) relay(library);
    sys::close(library);
  }
}

// Tries the resolved addresses in order until one connects. Returns a socket that the caller must
// close, or -1 with the reason noted.
int BrokerRelay::connectToBroker(int library) {
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  hints.ai_flags = AI_ADDRCONFIG;
  addrinfo* found = nullptr;
  std::string service = std::to_string(port_);
  if (int code = ::getaddrinfo(host_.c_str(), service.c_str(), &hints, &found); code != 0) {
    // EAI_SYSTEM means that the real reason is in errno; other codes have their own texts.
    noteFailure(code == EAI_SYSTEM ? std::strerror(errno) : ::gai_strerror(code));
    return -1;
  }
  int broker = -1;
  std::string reason = "no address";
  for (addrinfo* each = found; each && broker < 0 && !stopped_; each = each->ai_next) {
    SystemResult<int> made =
        sys::socket(each->ai_family, each->ai_socktype | SOCK_CLOEXEC | SOCK_NONBLOCK, each->ai_protocol);
    if (!made) {
      reason = std::strerror(made.errorCode());
      continue;
    }
    int fd = made.value();
    SystemResult<void> connecting = sys::connect(fd, each->ai_addr, each->ai_addrlen);
    int code = connecting ? 0 : connecting.errorCode();
    if (code == EINPROGRESS) {
      if (!waitFor(fd, POLLOUT, library)) {
        sys::close(fd);
        break;
      }
      // Becoming writable shows only that the attempt has ended; the socket's pending error tells
      // how, with 0 for success.
      SystemResult<int> ended = sys::socketError(fd);
      code = ended ? ended.value() : ended.errorCode();
    }
    if (code == 0) {
      broker = fd;
    } else {
      reason = std::strerror(code);
      sys::close(fd);
    }
  }
  ::freeaddrinfo(found);
  if (broker < 0) noteFailure(reason);
  return broker;
}

// Owns the broker socket and closes it on each way out; the library's socket belongs to the
// caller.
void BrokerRelay::relay(int library) {
  int broker = connectToBroker(library);
  if (broker < 0) return;
  // Clears the reason left by an earlier attempt, now that the broker is reached.
  noteFailure("");
  // Packet checking must start afresh, as a new connection begins a new byte stream.
  incoming_.restart();
  std::string toBroker;
  std::string toLibrary;
  char chunk[kChunk];
  for (;;) {
    auto events = [](bool reading, bool writing) {
      return static_cast<short>((reading ? POLLIN : 0) | (writing ? POLLOUT : 0));
    };
    // A side is polled for reading only while the buffer it fills is empty. A slow receiver thus
    // holds back the sender, and the assignments below never overwrite unsent bytes.
    pollfd waits[3] = {{library, events(toBroker.empty(), !toLibrary.empty()), 0},
                       {broker, events(toLibrary.empty(), !toBroker.empty()), 0},
                       {stopEvent_, POLLIN, 0}};
    if (!sys::poll(waits, 3, -1)) break;
    if (waits[2].revents != 0) {
      // What the library sent last (its DISCONNECT at an orderly end) still goes on.
      passOnTheRest(library, broker, toBroker);
      break;
    }
    constexpr short kEnded = POLLHUP | POLLERR | POLLNVAL;
    // Poll reports these conditions without being asked for them.
    if ((waits[0].revents & kEnded) != 0) {
      passOnTheRest(library, broker, toBroker);
      break;
    }
    // What a broker sent before it went is still read; the end shows as no more to read.
    if ((waits[1].revents & kEnded) != 0 && (waits[1].revents & POLLIN) == 0) break;
    // Each side is read only while nothing it sent waits to go out.
    if ((waits[0].revents & POLLIN) != 0) {
      SystemResult<std::size_t> got = sys::read(library, chunk, sizeof chunk);
      if (!got && got.errorCode() != EAGAIN) break;
      if (got && got.value() == 0) break;
      if (got) toBroker.assign(chunk, got.value());
    }
    if ((waits[1].revents & POLLIN) != 0) {
      SystemResult<std::size_t> got = sys::read(broker, chunk, sizeof chunk);
      if (!got && got.errorCode() != EAGAIN) break;
      if (got && got.value() == 0) break;
      if (got) {
        std::string_view bytes(chunk, got.value());
        // Checked before anything is passed on, so on a refusal no byte of this chunk reaches the
        // library.
        if (std::optional<IncomingPackets::Refusal> refused = incoming_.take(bytes)) {
          // Said once in the relay's lifetime, as a broker may send the same packet again after
          // each reconnect.
          if (!oversizeSaid_) {
            oversizeSaid_ = true;
            std::string size = refused->size == 0 ? std::string("a malformed packet")
                                                  : "a packet of " + std::to_string(refused->size) + " bytes";
            writeErrorLine(
                "broker " + endpoint_ + " sent " + size + ", more than the " +
                std::to_string(kLargestIncomingPacket) +
                " this client takes; the connection is dropped and made again (the readings wait for it)");
          }
          break;
        }
        toLibrary.assign(bytes);
      }
    }
    // Writes at once without waiting for the poll to report room. What is not taken stays in the
    // buffer, and the next round polls for writing.
    for (auto [fd, pending] : {std::pair{broker, &toBroker}, std::pair{library, &toLibrary}}) {
      if (pending->empty()) continue;
      SystemResult<std::size_t> sent = sys::write(fd, pending->data(), pending->size());
      if (!sent && sent.errorCode() != EAGAIN) {
        pending->clear();
        // Returns directly, so the close after the loop does not run a second time on the same
        // descriptor.
        sys::close(broker);
        return;
      }
      if (sent) pending->erase(0, sent.value());
    }
  }
  sys::close(broker);
}

}  // namespace mevrak
