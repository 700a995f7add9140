#pragma once

#include <cstdint>
#include <functional>
#include <list>

#include "core/tick_clock.h"

namespace mevrak {

/// A tick clock the test advances.
class FakeTickClock : public TickClock {
 public:
  std::uint64_t now() override { return ticks; }
  void advance(std::uint64_t count = 1) { advanceTo(ticks + count); }
  /// Moves on tick by tick, so whatever counts ticks sees each one.
  void advanceTo(std::uint64_t tick) {
    while (ticks < tick) {
      ++ticks;
      if (onTick) onTick();
      for (const auto& listener : listeners_) listener();
    }
  }
  std::uint64_t ticks = 0;
  /// Runs at every tick, as the clock tick of the real program would.
  std::function<void()> onTick;

  /// Fakes that act on time by themselves (a device delivering bytes) run at every tick too, after `onTick`,
  /// until they stop listening.
  using Listener = std::list<std::function<void()>>::iterator;
  Listener listen(std::function<void()> listener) {
    return listeners_.insert(listeners_.end(), std::move(listener));
  }
  void stopListening(Listener listener) { listeners_.erase(listener); }

 private:
  std::list<std::function<void()>> listeners_;
};

}  // namespace mevrak
