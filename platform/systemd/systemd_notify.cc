/*
 * Builds the receiver that reports the run to the service manager through libsystemd, loaded at
 * run time. Without a socket name nothing is loaded; a library that cannot be used costs one error
 * line and also gives null. Otherwise the loaded manager is asked for its watchdog time and handed
 * over to the `ServiceNotifier`.
 */
#include "platform/systemd/systemd_notify.h"

#include <systemd/sd-daemon.h>

#include <cstdlib>
#include <memory>

#include "core/error_line.h"
#include "core/program.h"
#include "platform/shared_library.h"
#include "supervise/service_notifier.h"

namespace mevrak {

namespace {

/// libsystemd, loaded for the run: only a run under a service manager has it in memory.
class SystemdManager final : public ServiceManager {
 public:
  SystemdManager() : library_("libsystemd.so.0") {
    if (!library_.opened()) return;
    if (!library_.load(notify_, "sd_notify") || !library_.load(watchdogEnabled_, "sd_watchdog_enabled"))
      library_.setFailure("libsystemd.so.0 lacks sd_notify");
  }
  bool usable() const { return notify_ && watchdogEnabled_ && library_.failure().empty(); }
  const std::string& failure() const { return library_.failure(); }
  /// The keep-alive time the manager set for this process; none without.
  std::optional<std::uint64_t> watchdogMicroseconds() const {
    std::uint64_t microseconds = 0;
    // Call this only when `usable()`, as the pointer is null otherwise. A negative result is an
    // error and counts as no watchdog.
    if (watchdogEnabled_(0, &microseconds) <= 0 || microseconds == 0) return std::nullopt;
    return microseconds;
  }
  // The 0 keeps NOTIFY_SOCKET in the environment, where sd_notify looks it up for each message.
  void notify(const std::string& message) override { notify_(0, message.c_str()); }

 private:
  SharedLibrary library_;
  decltype(&sd_notify) notify_ = nullptr;
  decltype(&sd_watchdog_enabled) watchdogEnabled_ = nullptr;
};

}  // namespace

std::unique_ptr<ReadingReceiver> openServiceNotifier(Program& program) {
  const char* socket = std::getenv("NOTIFY_SOCKET");
  if (socket == nullptr || *socket == '\0') return nullptr;
  auto manager = std::make_unique<SystemdManager>();
  if (!manager->usable()) {
    writeErrorLine("NOTIFY_SOCKET is set, but " + manager->failure() +
                   "; the service manager is not told how the run goes");
    return nullptr;
  }
  // Read before the move below, which leaves `manager` null.
  std::optional<std::uint64_t> watchdog = manager->watchdogMicroseconds();
  return std::make_unique<ServiceNotifier>(std::move(manager), program.tickClock, watchdog);
}

}  // namespace mevrak
