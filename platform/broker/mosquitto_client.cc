#include "platform/broker/mosquitto_client.h"

#include <mosquitto.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <string>
#include <utility>

#include "core/error_line.h"
#include "platform/ordinary_thread.h"
#include "platform/shared_library.h"
#include "platform/system_call.h"

namespace mevrak {

namespace {

constexpr int kKeepAliveSeconds = 30;
constexpr int kQualityOfService = 1;
constexpr std::chrono::seconds kFirstConnectionRetry{1};

/// The client library's calls. It is loaded when a broker is named, not at start: a run without one keeps the
/// library and its TLS out of its memory.
struct MosquittoCalls {
  decltype(&mosquitto_connack_string) connack_string = nullptr;
  decltype(&mosquitto_connect_async) connect_async = nullptr;
  decltype(&mosquitto_connect_callback_set) connect_callback_set = nullptr;
  decltype(&mosquitto_destroy) destroy = nullptr;
  decltype(&mosquitto_disconnect) disconnect = nullptr;
  decltype(&mosquitto_disconnect_callback_set) disconnect_callback_set = nullptr;
  decltype(&mosquitto_int_option) int_option = nullptr;
  decltype(&mosquitto_lib_cleanup) lib_cleanup = nullptr;
  decltype(&mosquitto_lib_init) lib_init = nullptr;
  decltype(&mosquitto_log_callback_set) log_callback_set = nullptr;
  decltype(&mosquitto_loop_start) loop_start = nullptr;
  decltype(&mosquitto_loop_stop) loop_stop = nullptr;
  decltype(&mosquitto_max_inflight_messages_set) max_inflight_messages_set = nullptr;
  decltype(&mosquitto_new) create = nullptr;
  decltype(&mosquitto_publish) publish = nullptr;
  decltype(&mosquitto_publish_callback_set) publish_callback_set = nullptr;
  decltype(&mosquitto_reconnect_delay_set) reconnect_delay_set = nullptr;
  decltype(&mosquitto_socket) socket = nullptr;
  decltype(&mosquitto_strerror) strerror = nullptr;
  decltype(&mosquitto_tls_set) tls_set = nullptr;
  decltype(&mosquitto_username_pw_set) username_pw_set = nullptr;
  decltype(&mosquitto_will_set) will_set = nullptr;
};

constexpr const char* kMosquittoLibrary = "libmosquitto.so.1";

/// The library, opened the first time a broker is named.
SharedLibrary& mosquittoShared() {
  static SharedLibrary library(kMosquittoLibrary);
  return library;
}

/// The calls, or null when the library cannot be loaded.
const MosquittoCalls* loadedLibrary() {
  static const MosquittoCalls* loaded = []() -> const MosquittoCalls* {
    SharedLibrary& library = mosquittoShared();
    if (!library.opened()) return nullptr;
    static MosquittoCalls calls;
    auto load = [&library](auto& call, const char* name) { return library.load(call, name); };
    bool complete =
        load(calls.connack_string, "mosquitto_connack_string") &&
        load(calls.connect_async, "mosquitto_connect_async") &&
        load(calls.connect_callback_set, "mosquitto_connect_callback_set") &&
        load(calls.destroy, "mosquitto_destroy") && load(calls.disconnect, "mosquitto_disconnect") &&
        load(calls.disconnect_callback_set, "mosquitto_disconnect_callback_set") &&
        load(calls.int_option, "mosquitto_int_option") && load(calls.lib_cleanup, "mosquitto_lib_cleanup") &&
        load(calls.lib_init, "mosquitto_lib_init") &&
        load(calls.log_callback_set, "mosquitto_log_callback_set") &&
        load(calls.loop_start, "mosquitto_loop_start") && load(calls.loop_stop, "mosquitto_loop_stop") &&
        load(calls.max_inflight_messages_set, "mosquitto_max_inflight_messages_set") &&
        load(calls.create, "mosquitto_new") && load(calls.publish, "mosquitto_publish") &&
        load(calls.publish_callback_set, "mosquitto_publish_callback_set") &&
        load(calls.reconnect_delay_set, "mosquitto_reconnect_delay_set") &&
        load(calls.socket, "mosquitto_socket") && load(calls.strerror, "mosquitto_strerror") &&
        load(calls.tls_set, "mosquitto_tls_set") &&
        load(calls.username_pw_set, "mosquitto_username_pw_set") &&
        load(calls.will_set, "mosquitto_will_set");
    if (!complete) library.setFailure(std::string(kMosquittoLibrary) + " lacks a call the publisher needs");
    return complete ? &calls : nullptr;
  }();
  return loaded;
}

/// Only reached once `loadedLibrary()` gave the calls.
const MosquittoCalls& library() { return *loadedLibrary(); }

/// The library's reason for a result code, with the system's for MOSQ_ERR_ERRNO.
std::string reasonOf(int code) {
  if (code == MOSQ_ERR_ERRNO) return std::strerror(errno);
  std::string reason = library().strerror(code);
  if (reason.ends_with('.')) reason.pop_back();
  return reason;
}

class LibraryUse {
 public:
  LibraryUse() { library().lib_init(); }
  ~LibraryUse() { library().lib_cleanup(); }
};

}  // namespace

std::unique_ptr<BrokerClient> MosquittoClient::make(const BrokerSettings& settings, PublishQueue& queue,
                                                    const OutgoingMessage& will) {
  return std::make_unique<MosquittoClient>(settings, queue, will);
}

MosquittoClient::MosquittoClient(const BrokerSettings& settings, PublishQueue& queue,
                                 const OutgoingMessage& will)
    : settings_(settings), queue_(queue) {
  if (!loadedLibrary()) {
    writeErrorLine("the MQTT client cannot be made (" + mosquittoShared().failure() +
                   "); nothing is published");
    return;
  }
  static LibraryUse use;
  // A clean session: what the library holds unacknowledged it sends again itself after reconnecting, and the
  // queue keeps everything else.
  client_ = library().create(nullptr, true, this);
  if (!client_) {
    writeErrorLine("the MQTT client cannot be made (" + reasonOf(MOSQ_ERR_ERRNO) + "); nothing is published");
    return;
  }
  library().max_inflight_messages_set(client_, static_cast<unsigned>(kMessagesInFlight));
  // Every second or two: a broker back from a restart is found at once.
  library().reconnect_delay_set(client_, 1, 2, false);
  if (settings_.user) {
    library().username_pw_set(client_, settings_.user->c_str(),
                              settings_.password ? settings_.password->c_str() : nullptr);
  }
  if (settings_.tls) {
    if (!settings_.caFile.empty()) {
      library().tls_set(client_, settings_.caFile.c_str(), nullptr, nullptr, nullptr, nullptr);
    } else {
      library().int_option(client_, MOSQ_OPT_TLS_USE_OS_CERTS, 1);
    }
  }
  library().will_set(client_, will.topic.c_str(), static_cast<int>(will.payload.size()), will.payload.data(),
                     kQualityOfService, will.retained);
  library().connect_callback_set(client_, [](mosquitto*, void* self, int code) {
    static_cast<MosquittoClient*>(self)->connectAnswered(code);
  });
  library().disconnect_callback_set(client_, [](mosquitto*, void* self, int code) {
    static_cast<MosquittoClient*>(self)->connectionEnded(code);
  });
  library().log_callback_set(client_, [](mosquitto*, void* self, int level, const char* text) {
    if (level == MOSQ_LOG_ERR) static_cast<MosquittoClient*>(self)->libraryError(text);
  });
  library().publish_callback_set(client_, [](mosquitto*, void* self, int mid) {
    static_cast<MosquittoClient*>(self)->queue_.acknowledged(mid);
  });
}

MosquittoClient::~MosquittoClient() {
  stopThreads(ConnectionEnd::drop);
  if (client_) library().destroy(client_);
}

void MosquittoClient::start() {
  if (!client_ || handOver_.joinable()) return;
  handOver_ = startOrdinaryThread("mqtt-hand-over", [this] { handOver(); });
  if (!handOver_.joinable()) {
    writeErrorLine(std::string("the MQTT client cannot start (") + handOver_.failure().call + ": " +
                   std::strerror(handOver_.failure().code) + "); nothing is published");
  }
}

void MosquittoClient::stop() { stopThreads(ConnectionEnd::disconnect); }

void MosquittoClient::stopThreads(ConnectionEnd end) {
  if (stopped_.exchange(true)) return;
  queue_.stopHanding();
  if (handOver_.joinable()) handOver_.join();
  if (loopStarted_) {
    if (end == ConnectionEnd::disconnect) {
      library().disconnect(client_);
      library().loop_stop(client_, false);
    } else {
      // No DISCONNECT: the broker sees the connection drop and sends the will.
      library().loop_stop(client_, true);
    }
  }
  if (relay_) relay_->stop();
}

int MosquittoClient::librarySocketPort() const {
  int fd = library().socket(client_);
  if (fd < 0) return 0;
  SystemResult<sockaddr_storage> name = sys::socketName(fd);
  if (!name) return 0;
  return portOf(name.value());
}

void MosquittoClient::handOver() {
  // The library's network thread is started from here, and so takes this thread's ordinary policy and blocked
  // signals. In the clear the library reaches the broker through the relay, which caps the packets that come
  // in; over TLS the bytes cannot be read on the way.
  std::string host = settings_.host;
  int port = settings_.port;
  if (!settings_.tls) {
    relay_ = std::make_unique<BrokerRelay>(settings_.host, settings_.port, settings_.endpoint(),
                                           [this] { return librarySocketPort(); });
    if (std::optional<std::string> failure = relay_->start()) {
      writeErrorLine("the MQTT client cannot start (" + *failure + "); nothing is published");
      return;
    }
    host = "127.0.0.1";
    port = relay_->port();
  }
  // Name lookup and the first connection attempt happen here, off the sampling path; a broker not there yet
  // is tried again by the library. The library reconnects by itself only once a first attempt got under way:
  // until then (a name not found, a refused port) the attempts are ours.
  int code = library().connect_async(client_, host.c_str(), port, kKeepAliveSeconds);
  while (code != MOSQ_ERR_SUCCESS) {
    connectionEnded(code);
    if (queue_.stoppedWithin(kFirstConnectionRetry)) return;
    code = library().connect_async(client_, host.c_str(), port, kKeepAliveSeconds);
  }
  code = library().loop_start(client_);
  if (code != MOSQ_ERR_SUCCESS) {
    writeErrorLine("the MQTT client cannot start (" + reasonOf(code) + "); nothing is published");
    return;
  }
  loopStarted_ = true;
  while (std::optional<OutgoingMessage> message = queue_.nextToHand()) {
    int mid = 0;
    code = library().publish(client_, &mid, message->topic.c_str(), static_cast<int>(message->payload.size()),
                             message->payload.data(), kQualityOfService, message->retained);
    // Without a connection the library still keeps the message and sends it once it has reconnected.
    if (code == MOSQ_ERR_SUCCESS || code == MOSQ_ERR_NO_CONN) {
      queue_.handed(message->id, mid);
    } else {
      queue_.refused(message->id, "a message to the broker was refused (" + reasonOf(code) + ")");
    }
  }
}

void MosquittoClient::connectAnswered(int code) {
  if (code == 0) {
    if (lostSaid_.load()) writeErrorLine("broker " + settings_.endpoint() + " reached again");
    everConnected_ = true;
    lostSaid_ = false;
    unreachedSaid_ = true;
    refusalSaid_ = -1;
    queue_.connected();
    return;
  }
  if (code != refusalSaid_) {
    refusalSaid_ = code;
    std::string user = settings_.user ? " for user " + *settings_.user : "";
    writeErrorLine("broker " + settings_.endpoint() + " refused the connection" + user + " (" +
                   library().connack_string(code) + "); the readings wait for it");
  }
  unreachedSaid_ = true;
}

void MosquittoClient::libraryError(const char* text) {
  // A connection that fails in its TLS handshake is told only here.
  if (everConnected_ || unreachedSaid_.exchange(true)) return;
  writeErrorLine("broker " + settings_.endpoint() + " not reached (" + text + "); the readings wait for it");
}

void MosquittoClient::connectionEnded(int code) {
  queue_.disconnected();
  if (code == MOSQ_ERR_SUCCESS || stopped_) return;
  // Through the relay, a broker that could not be reached ends the library's connection.
  std::string relayReason = relay_ ? relay_->takeConnectFailure() : "";
  std::string reason = relayReason.empty() ? reasonOf(code) : relayReason;
  if (everConnected_) {
    if (!lostSaid_.exchange(true)) {
      writeErrorLine("connection to broker " + settings_.endpoint() + " lost (" + reason +
                     "); the readings wait for it");
    }
  } else if (!unreachedSaid_.exchange(true)) {
    writeErrorLine("broker " + settings_.endpoint() + " not reached (" + reason +
                   "); the readings wait for it");
  }
}

}  // namespace mevrak
