#pragma once

#include <memory>

namespace mevrak {

struct Program;
class ReadingReceiver;

/// When NOTIFY_SOCKET names the service manager's socket, the receiver that tells it how the run goes,
/// through libsystemd's sd_notify, loaded now. None when it is unset; a library that cannot be loaded is said
/// on standard error, and the run goes on without.
std::unique_ptr<ReadingReceiver> openServiceNotifier(Program& program);

}  // namespace mevrak
