// mevrak-find: asks every serial device of this machine (and any path given) "*IDN?" and names those that
// answer as a THS 7xx, with the setting that points mevrak at them.

#include <cstdio>
#include <cstring>
#include <set>
#include <string>
#include <vector>

#include "core/error_line.h"
#include "core/numbered_error.h"
#include "core/printable_text.h"
#include "find/instrument_search.h"
#include "platform/serial/serial_ports.h"

namespace mevrak {
namespace {

constexpr const char* kUsage =
    "Usage: mevrak-find [--no-scan] [PATH]...\n"
    "Asks each serial device (/dev/serial/by-id/*, /dev/ttyUSB*, /dev/ttyACM*,\n"
    "/dev/ttyS* with hardware behind it, and every PATH) \"*IDN?\" at 9600 bit/s,\n"
    "as mevrak opens its port, and prints the devices that answer as a THS 7xx\n"
    "with the MEVRAK_COM1 line to use. A device held by another program is\n"
    "skipped, and standard error says why a device could not be opened.\n"
    "\n"
    "  --no-scan   ask only the PATHs given\n"
    "  --help      this text\n"
    "\n"
    "Exit status 0 when a THS 7xx answered, 1 when none did, 2 for a bad option.\n";

// Reads the arguments before any device is asked, so a bad option or --help ends the run with no
// port opened. The exit status is also 1 when there is nothing to ask, as with --no-scan and no
// PATH.
int run(int argc, char** argv) {
  setErrorLineName("mevrak-find");
  bool scan = true;
  std::vector<SerialCandidate> candidates;
  std::vector<std::string> given;
  for (int i = 1; i < argc; ++i) {
    std::string argument = argv[i];
    // Arguments act in order: "--help --bad" prints the help and returns 0, while "--bad --help"
    // returns 2.
    if (argument == "--help") {
      std::fputs(kUsage, stdout);
      return 0;
    }
    if (argument == "--no-scan") {
      scan = false;
    } else if (argument.starts_with("-")) {
      // Whatever else begins with a dash counts as an option, so a device file of such a name has
      // to be given as ./-name.
      writeErrorLine("unknown option " + argument);
      std::fputs(kUsage, stderr);
      return 2;
    } else {
      given.push_back(argument);
    }
  }
  if (scan) candidates = serialPortCandidates();
  std::set<std::string> devices;
  // The scanned devices go in first, so a PATH that leads to one of them is not asked a second
  // time; the scanned name is the one printed.
  for (const SerialCandidate& candidate : candidates) devices.insert(candidate.device);
  for (const std::string& path : given) {
    std::string device = deviceOf(path);
    if (devices.insert(device).second) candidates.push_back({path, device});
  }
  if (candidates.empty()) {
    std::puts("no serial devices to ask");
    return 1;
  }

  std::vector<AskedDevice> asked = askDevices(candidates, OpenFailures::said);

  int found = 0;
  for (const AskedDevice& device : asked) {
    std::string path = printableText(device.candidate.path);
    std::printf("%s: %s\n", path.c_str(), describeAnswer(device.result, device.reason).c_str());
    // Each device asked gets its answer line; only an instrument also gets the setting line and
    // counts towards exit status 0.
    if (device.result.kind != ProbeResult::Kind::instrument) continue;
    ++found;
    std::printf("  MEVRAK_COM1=%s\n", path.c_str());
  }
  if (found == 0) {
    std::puts("no THS 7xx found");
    return 1;
  }
  std::printf("%d THS 7xx found\n", found);
  return 0;
}

}  // namespace
}  // namespace mevrak

int main(int argc, char** argv) { return mevrak::run(argc, argv); }
