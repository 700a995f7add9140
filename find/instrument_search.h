#pragma once

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "find/instrument_probe.h"
#include "platform/serial/serial_ports.h"

namespace mevrak {

/// One device asked, and what it said.
struct AskedDevice {
  SerialCandidate candidate;
  ProbeResult result;
  /// Why the device could not be opened, in the system's words; empty when it was.
  std::string reason;
};

/// Whether each probe's failed open is said on standard error as it happens.
enum class OpenFailures { said, quiet };

/// Asks every candidate "*IDN?" at the same time, as the program opens its port, each within the reply bound;
/// the answers in the candidates' order.
std::vector<AskedDevice> askDevices(const std::vector<SerialCandidate>& candidates,
                                    OpenFailures openFailures);

/// What a device said, for a line about it ("no answer to *IDN?").
std::string describeAnswer(const ProbeResult& result, const std::string& reason);

/// The devices the search asks: those `MEVRAK_FIND_DEVICES` lists (paths between colons), when it is set,
/// else every serial device of this machine.
std::vector<SerialCandidate> devicesToAsk(const std::optional<std::string>& deviceList);

/// The one THS 7xx among the devices asked, by the name it was asked under; or the lines that say why there
/// is none to use: what was tried, or each instrument found.
struct SearchOutcome {
  std::optional<AskedDevice> found;
  std::vector<std::string> lines;
};
SearchOutcome chooseInstrument(const std::vector<AskedDevice>& asked, const std::string& variable);

/// The port that `variable` (MEVRAK_COM1 or MEVRAK_COM2) sets to "auto": asks the devices, names the one THS
/// 7xx found on standard error and gives the name it answered under; none when there is no single one, and
/// standard error says why.
std::optional<std::string> findInstrumentFor(const std::string& variable,
                                             const std::optional<std::string>& deviceList);

}  // namespace mevrak
