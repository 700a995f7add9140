#pragma once

#include <string>
#include <vector>

namespace mevrak {

/// A serial device worth asking: its name as the user would write it, and the device it stands for.
struct SerialCandidate {
  std::string path;
  std::string device;
};

/// Every serial device of this machine: the stable names under /dev/serial/by-id first, then /dev/ttyUSB*,
/// /dev/ttyACM* and /dev/ttyS*, each device once (by its stable name when it has one). A /dev/ttyS* port
/// whose driver reports no hardware behind it is left out.
std::vector<SerialCandidate> serialPortCandidates();

/// The device a path stands for (links followed); the path itself when it cannot be resolved.
std::string deviceOf(const std::string& path);

}  // namespace mevrak
