#pragma once

#include <cstdio>
#include <cstdlib>

namespace mevrak {

/// Stops the fuzz run with the line of the check that failed; the fuzzer keeps the input.
inline void check(bool condition, int line = __builtin_LINE()) {
  if (condition) return;
  std::fprintf(stderr, "check failed at line %d\n", line);
  std::abort();
}

}  // namespace mevrak
