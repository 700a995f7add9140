/*
 * Puts planned failures between the system-call layer and the real calls. While a SystemCallFaults
 * lives, the `systemCalls` table points at the functions here. They ask the object behind `active`
 * to count the call and look for a plan, then either return -1 with errno set or go on through
 * `realSystemCalls`, a separate table, so they do not end up calling themselves.
 */
#include "platform/fake_system_calls.h"

#include <cerrno>

#include "platform/system_call.h"

namespace mevrak {

namespace {

SystemCallFaults* active = nullptr;

/// The planned failure of this call, if any: errno set and true.
bool failsNow(Call call, std::size_t* writeLimit = nullptr) {
  const SystemCallFaults::Plan* plan = active ? active->next(call) : nullptr;
  if (plan == nullptr) return false;
  // Error code 0 marks a shortened write: the limit goes to the caller and the call is still made.
  if (plan->errorCode == 0) {
    if (writeLimit) *writeLimit = plan->writeLimit;
    return false;
  }
  errno = plan->errorCode;
  return true;
}

int faultyOpen(const char* path, int flags, mode_t mode) {
  return failsNow(Call::open) ? -1 : realSystemCalls.open(path, flags, mode);
}
int faultyClose(int fd) {
  // Like the real close, a failed one has still released the descriptor.
  if (failsNow(Call::close)) {
    // The real close may set errno itself, so the planned one is put back after it.
    int failure = errno;
    realSystemCalls.close(fd);
    errno = failure;
    return -1;
  }
  return realSystemCalls.close(fd);
}
ssize_t faultyRead(int fd, void* bytes, std::size_t size) {
  return failsNow(Call::read) ? -1 : realSystemCalls.read(fd, bytes, size);
}
ssize_t faultyWrite(int fd, const void* bytes, std::size_t size) {
  // Without a plan the limit stays at `size`. A limit of 3 turns a write of 10 bytes into one of
  // 3; a limit of 20 leaves it at 10.
  std::size_t limit = size;
  if (failsNow(Call::write, &limit)) return -1;
  return realSystemCalls.write(fd, bytes, limit < size ? limit : size);
}
int faultyFsync(int fd) { return failsNow(Call::fsync) ? -1 : realSystemCalls.fsync(fd); }
int faultyFdatasync(int fd) { return failsNow(Call::fdatasync) ? -1 : realSystemCalls.fdatasync(fd); }
int faultyMkostemp(char* pattern, int flags) {
  return failsNow(Call::mkostemp) ? -1 : realSystemCalls.mkostemp(pattern, flags);
}
int faultyRename(const char* from, const char* to) {
  return failsNow(Call::rename) ? -1 : realSystemCalls.rename(from, to);
}
int faultyExchange(const char* first, const char* second) {
  return failsNow(Call::exchange) ? -1 : realSystemCalls.exchange(first, second);
}
int faultyUnlink(const char* path) { return failsNow(Call::unlink) ? -1 : realSystemCalls.unlink(path); }
int faultyPoll(pollfd* descriptors, nfds_t count, int timeoutMilliseconds) {
  return failsNow(Call::poll) ? -1 : realSystemCalls.poll(descriptors, count, timeoutMilliseconds);
}

}  // namespace

SystemCallFaults::SystemCallFaults() {
  active = this;
  systemCalls.open = faultyOpen;
  systemCalls.close = faultyClose;
  systemCalls.read = faultyRead;
  systemCalls.write = faultyWrite;
  systemCalls.fsync = faultyFsync;
  systemCalls.fdatasync = faultyFdatasync;
  systemCalls.mkostemp = faultyMkostemp;
  systemCalls.rename = faultyRename;
  systemCalls.exchange = faultyExchange;
  systemCalls.unlink = faultyUnlink;
  systemCalls.poll = faultyPoll;
}

SystemCallFaults::~SystemCallFaults() {
  systemCalls = realSystemCalls;
  active = nullptr;
}

void SystemCallFaults::fail(Call call, int errorCode, int nth) {
  // Kept as a position in the whole count: after two calls, `nth` 1 becomes call 3.
  plans_[call].push_back(Plan{counts_[call] + nth, errorCode, 0});
}

void SystemCallFaults::shortenWrite(std::size_t limit, int nth) {
  plans_[Call::write].push_back(Plan{counts_[Call::write] + nth, 0, limit});
}

int SystemCallFaults::count(Call call) const {
  auto found = counts_.find(call);
  return found == counts_.end() ? 0 : found->second;
}

const SystemCallFaults::Plan* SystemCallFaults::next(Call call) {
  // The first call is number 1, and a failed call counts too, so a repeat after EINTR has the next
  // number. The count only grows, so a used plan stays in the list without matching again.
  int at = ++counts_[call];
  for (const Plan& plan : plans_[call]) {
    if (plan.at == at) return &plan;
  }
  return nullptr;
}

}  // namespace mevrak
