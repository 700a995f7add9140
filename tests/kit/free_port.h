#pragma once

// A port for a service a test or a bench starts itself.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

namespace mevrak {

/// A port of 127.0.0.1 that nothing listens on just now; 0 when none is given.
inline int freeLoopbackPort() {
  int socket = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof address;
  if (::bind(socket, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
      ::getsockname(socket, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
    address.sin_port = 0;
  }
  ::close(socket);
  return ntohs(address.sin_port);
}

/// A socket listening on 127.0.0.1 at a port the system chose, so no other program can take the port first;
/// `fd` is -1 and `port` 0 when none could be made.
struct LoopbackListener {
  int fd = -1;
  int port = 0;
};

inline LoopbackListener listenOnLoopback() {
  LoopbackListener listener;
  listener.fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof address;
  if (listener.fd >= 0 && ::bind(listener.fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
      ::listen(listener.fd, 4) == 0 &&
      ::getsockname(listener.fd, reinterpret_cast<sockaddr*>(&address), &length) == 0) {
    listener.port = ntohs(address.sin_port);
  }
  return listener;
}

}  // namespace mevrak
