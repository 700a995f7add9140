#pragma once

#include <condition_variable>
#include <mutex>
#include <string>
#include <vector>

#include "core/helper_threads.h"

namespace mevrak {

/// Helper threads for tests: real threads, woken through a condition variable (a descriptor to wait on is
/// passed over), or a start that fails.
class FakeHelperThreads final : public HelperThreads {
 public:
  std::unique_ptr<HelperThread> start(std::string name, std::function<void()> body,
                                      std::string& failure) override;
  std::unique_ptr<ThreadWakeup> makeWakeup() override;

  /// Not empty: no thread starts, and this is why.
  std::string refusal;
  /// The names of the threads started.
  std::vector<std::string> started;
};

}  // namespace mevrak
