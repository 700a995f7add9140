#pragma once

// For tests: planned failures in the way of chosen system calls.

#include <cstddef>
#include <map>
#include <vector>

namespace mevrak {

/// The calls a test can put a failure in the way of.
enum class Call { open, close, read, write, fsync, fdatasync, mkostemp, rename, exchange, unlink, poll };

/// While it lives, the system-call layer calls through it: a planned call fails with the planned errno
/// without being made, or a planned write passes on fewer bytes; every other call is the real one. One at a
/// time.
class SystemCallFaults {
 public:
  SystemCallFaults();
  ~SystemCallFaults();
  SystemCallFaults(const SystemCallFaults&) = delete;
  SystemCallFaults& operator=(const SystemCallFaults&) = delete;

  /// The `nth` call of `call` from now on (1: the next) fails with `errorCode`.
  void fail(Call call, int errorCode, int nth = 1);
  /// The `nth` write from now on passes on at most `limit` bytes.
  void shortenWrite(std::size_t limit, int nth = 1);
  /// How many calls of `call` were asked for, failed ones included.
  int count(Call call) const;

  struct Plan {
    int at = 0;
    int errorCode = 0;
    std::size_t writeLimit = 0;
  };
  /// What happens to the call being made now: none, or its plan.
  const Plan* next(Call call);

 private:
  std::map<Call, int> counts_;
  std::map<Call, std::vector<Plan>> plans_;
};

}  // namespace mevrak
