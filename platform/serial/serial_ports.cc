/*
 * Lists the machine's serial devices by scanning the directories that hold their nodes and
 * resolving links, keeping the first name found for each device. Stable names are scanned first,
 * so they win over plain nodes.
 */
#include "platform/serial/serial_ports.h"

#include <fcntl.h>
#include <linux/serial.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <set>
#include <string_view>
#include <system_error>

namespace mevrak {

namespace {

/// The entries of `directory` whose names begin with `prefix`, sorted.
std::vector<std::string> entriesOf(const std::string& directory, std::string_view prefix) {
  std::vector<std::string> paths;
  std::error_code failure;
  // With the error code given, a directory that is missing or unreadable yields no entries instead
  // of throwing.
  for (const auto& entry : std::filesystem::directory_iterator(directory, failure)) {
    std::string name = entry.path().filename().string();
    if (name.starts_with(prefix)) paths.push_back(entry.path().string());
  }
  std::sort(paths.begin(), paths.end());
  return paths;
}

/// A 16550-style port with no chip behind it still has a device node; its
/// driver says so as the port type.
bool hasHardware(const std::string& path) {
  // O_NONBLOCK keeps the open from waiting for a carrier, and O_NOCTTY keeps the port from
  // becoming the controlling terminal.
  int fd = ::open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
  // Other failures, such as a lack of permission, say nothing about the hardware, so the port
  // stays listed.
  if (fd < 0) return errno != ENXIO && errno != ENODEV && errno != EIO;
  serial_struct info{};
  bool present = ::ioctl(fd, TIOCGSERIAL, &info) != 0 || info.type != PORT_UNKNOWN;
  ::close(fd);
  return present;
}

}  // namespace

std::string deviceOf(const std::string& path) {
  std::error_code failure;
  std::filesystem::path device = std::filesystem::canonical(path, failure);
  return failure ? path : device.string();
}

std::vector<SerialCandidate> serialPortCandidates() {
  std::vector<SerialCandidate> candidates;
  std::set<std::string> seen;
  auto add = [&](const std::string& path) {
    std::string device = deviceOf(path);
    // If a by-id link leads to /dev/ttyUSB0, the later /dev/ttyUSB0 resolves to the same device
    // and is dropped.
    if (seen.insert(device).second) candidates.push_back({path, device});
  };
  for (const std::string& path : entriesOf("/dev/serial/by-id", "")) add(path);
  for (std::string_view prefix : {"ttyUSB", "ttyACM"}) {
    for (const std::string& path : entriesOf("/dev", prefix)) add(path);
  }
  for (const std::string& path : entriesOf("/dev", "ttyS")) {
    if (hasHardware(path)) add(path);
  }
  return candidates;
}

}  // namespace mevrak
