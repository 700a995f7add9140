/*
 * Turns a list of serial devices into the one port to use, or into lines that say why there is
 * none. devicesToAsk settles the candidates, askDevices probes them at once with a thread for
 * each, and chooseInstrument judges the answers without touching a device. findInstrumentFor runs
 * the three in that order and writes the outcome to standard error. Each probe writes only its own
 * element of the shared vector of answers, so the probes need no lock there.
 */
#include "find/instrument_search.h"

#include <set>
#include <sstream>

#include "core/error_line.h"
#include "core/numbered_error.h"
#include "core/printable_text.h"
#include "platform/clocks/posix_tick_clock.h"
#include "platform/ordinary_thread.h"
#include "platform/serial/posix_serial_device.h"

namespace mevrak {

std::vector<AskedDevice> askDevices(const std::vector<SerialCandidate>& candidates,
                                    OpenFailures openFailures) {
  // Full size from the start: the probes hold a reference to this vector and write into its
  // elements while the loop still runs, so it must not grow or move.
  std::vector<AskedDevice> asked(candidates.size());
  std::vector<OrdinaryThread> probes;
  for (std::size_t i = 0; i < candidates.size(); ++i) {
    asked[i].candidate = candidates[i];
    auto probe = [&asked, i, openFailures] {
      PosixTickClock clock;
      PosixSerialDevice device(clock);
      device.usePath(asked[i].candidate.path);
      device.reportOpenFailures(openFailures == OpenFailures::said);
      asked[i].result = probeInstrument(device, clock);
      asked[i].reason = device.failureReason();
    };
    // Each probe at ordinary priority, whatever the run's own thread holds.
    probes.push_back(startOrdinaryThread("probe", probe));
    // A device that gets no thread of its own is asked on this one.
    if (!probes.back().joinable()) probe();
  }
  // The probes write into a local vector, so they must all end before it is returned.
  for (OrdinaryThread& probe : probes) probe.join();
  return asked;
}

std::string describeAnswer(const ProbeResult& result, const std::string& reason) {
  switch (result.kind) {
    case ProbeResult::Kind::instrument:
      return printableText(result.reply);
    case ProbeResult::Kind::otherAnswer:
      return "answers, but not as a THS 7xx: " + printableText(result.reply);
    case ProbeResult::Kind::noAnswer:
      return "no answer to *IDN?";
    case ProbeResult::Kind::busy:
      return "held by another program; skipped";
    case ProbeResult::Kind::notOpened:
      // The device's own words come first; the numbered error's text stands in when there are
      // none.
      return "not opened (" + (reason.empty() ? std::string(errorMessage(result.error)) : reason) + ")";
  }
  return {};
}

std::vector<SerialCandidate> devicesToAsk(const std::optional<std::string>& deviceList) {
  // Only an unset list means a scan: a list set to empty text gives no candidates at all.
  if (!deviceList) return serialPortCandidates();
  std::vector<SerialCandidate> candidates;
  std::set<std::string> devices;
  std::istringstream paths(*deviceList);
  for (std::string path; std::getline(paths, path, ':');) {
    // Leading or doubled colons give empty pieces: "/dev/a::/dev/b" asks two devices, not three.
    if (path.empty()) continue;
    std::string device = deviceOf(path);
    // Two names of one device give one probe, under the name listed first; two probes would
    // compete for the same port.
    if (devices.insert(device).second) candidates.push_back({path, device});
  }
  return candidates;
}

SearchOutcome chooseInstrument(const std::vector<AskedDevice>& asked, const std::string& variable) {
  SearchOutcome outcome;
  std::vector<const AskedDevice*> instruments;
  for (const AskedDevice& device : asked) {
    if (device.result.kind == ProbeResult::Kind::instrument) instruments.push_back(&device);
  }
  // A single instrument is used even when other devices failed or answered otherwise; their
  // answers are dropped and no lines are made.
  if (instruments.size() == 1) {
    outcome.found = *instruments.front();
    return outcome;
  }
  const std::string prefix = variable + "=auto: ";
  if (instruments.empty()) {
    if (asked.empty()) outcome.lines.push_back(prefix + "no serial devices to ask");
    for (const AskedDevice& device : asked) {
      outcome.lines.push_back(prefix + printableText(device.candidate.path) + ": " +
                              describeAnswer(device.result, device.reason));
    }
    outcome.lines.push_back(prefix + "no THS 7xx found");
    return outcome;
  }
  for (const AskedDevice* device : instruments) {
    outcome.lines.push_back(prefix + "found " + printableText(device->result.reply) + " on " +
                            printableText(device->candidate.path));
  }
  outcome.lines.push_back(prefix + std::to_string(instruments.size()) +
                          " THS 7xx found; name the one to log in " + variable);
  return outcome;
}

std::optional<std::string> findInstrumentFor(const std::string& variable,
                                             const std::optional<std::string>& deviceList) {
  SearchOutcome outcome =
      chooseInstrument(askDevices(devicesToAsk(deviceList), OpenFailures::quiet), variable);
  for (const std::string& line : outcome.lines) writeErrorLine(line, LinePriority::error);
  if (!outcome.found) return std::nullopt;
  writeErrorLine("found " + printableText(outcome.found->result.reply) + " on " +
                     printableText(outcome.found->candidate.path),
                 LinePriority::note);
  return outcome.found->candidate.path;
}

}  // namespace mevrak
