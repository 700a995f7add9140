/*
 * Finds the serial ports a user could choose and resolves a port's path to the device behind it.
 * Names are gathered directory by directory, links are followed, and the first name found for a
 * device is kept, so the order of the scans decides which name wins. Only ttyS nodes are opened,
 * to ask their driver about hardware.
 */
#include "platform/serial/serial_ports.h"

#include <fcntl.h>
#include <linux/serial.h>
#include <sys/ioctl.h>

#include <algorithm>
#include <cerrno>
#include <set>
#include <string>
#include <string_view>

#include "platform/system_call.h"

namespace mevrak {

namespace {

/// The entries of `directory` whose names begin with `prefix`, sorted; none when it cannot be read.
std::vector<std::string> entriesOf(const std::string& directory, std::string_view prefix) {
  std::vector<std::string> paths;
  SystemResult<DIR*> opened = sys::opendir(directory.c_str());
  if (!opened) return paths;
  for (;;) {
    SystemResult<dirent*> entry = sys::readdir(opened.value());
    if (!entry || entry.value() == nullptr) break;
    std::string_view name = entry.value()->d_name;
    if (name == "." || name == "..") continue;
    if (name.starts_with(prefix)) paths.push_back(directory + "/" + std::string(name));
  }
  sys::closedir(opened.value());
  std::sort(paths.begin(), paths.end());
  return paths;
}

/// A 16550-style port with no chip behind it still has a device node; its driver says so as the port type.
bool hasHardware(const std::string& path) {
  // O_NONBLOCK keeps the open from waiting for a carrier; O_NOCTTY keeps the port from becoming
  // the controlling terminal.
  SystemResult<int> opened = sys::open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
  if (!opened) {
    int error = opened.errorCode();
    // Other errors, such as EACCES, do not speak of missing hardware, so the port stays listed.
    return error != ENXIO && error != ENODEV && error != EIO;
  }
  serial_struct info{};
  bool present =
      !sys::ioctl("ioctl TIOCGSERIAL", opened.value(), TIOCGSERIAL, &info) || info.type != PORT_UNKNOWN;
  sys::close(opened.value());
  return present;
}

}  // namespace

std::string deviceOf(const std::string& path) {
  SystemResult<std::string> device = sys::canonicalPath(path.c_str());
  return device ? device.value() : path;
}

std::vector<SerialCandidate> serialPortCandidates() {
  std::vector<SerialCandidate> candidates;
  std::set<std::string> seen;
  auto add = [&](const std::string& path) {
    std::string device = deviceOf(path);
    // A by-id link to /dev/ttyUSB0 is added first; the later /dev/ttyUSB0 resolves to the same
    // device and is dropped.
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
