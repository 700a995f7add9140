#pragma once

// For tests: the numbered error an action raises.

#include "run/numbered_error.h"

namespace mevrak {

/// The number the action raised, 0 when it raised none.
template <class Action>
int errorOf(Action&& action) {
  try {
    action();
  } catch (const NumberedError& failure) {
    return failure.number();
  }
  return 0;
}

}  // namespace mevrak
