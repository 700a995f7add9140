/*
 * Hands out channel numbers from 1 and runs their close callbacks.
 */
#include "core/channels.h"

namespace mevrak {

int Channels::lowestFree() const {
  int number = 1;
  while (open_.count(number) != 0) ++number;
  return number;
}

void Channels::open(int number, std::function<void()> close) { open_[number] = std::move(close); }

void Channels::closeAll() {
  while (!open_.empty()) {
    // Taken out and erased first, so the callback may itself call `release` or `open`.
    auto close = std::move(open_.begin()->second);
    open_.erase(open_.begin());
    if (close) close();
  }
}

}  // namespace mevrak
