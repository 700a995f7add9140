#pragma once

#include <functional>
#include <map>

namespace mevrak {

/// The channel numbers of open files and devices. A new channel takes the lowest number free at the time; the
/// end of the program closes them all.
class Channels {
 public:
  int lowestFree() const;
  /// Records `number` as open; `close` is how the end of the program shuts it.
  void open(int number, std::function<void()> close);
  bool isOpen(int number) const { return open_.count(number) != 0; }
  /// Forgets the channel (its owner has closed it already).
  void release(int number) { open_.erase(number); }
  /// Closes every channel still open, in number order.
  void closeAll();

 private:
  std::map<int, std::function<void()>> open_;
};

}  // namespace mevrak
