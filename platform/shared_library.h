#pragma once

#include <string>
#include <utility>

namespace mevrak {

/// A library the program loads only when a run needs it (SDL for a window, libmosquitto for a broker), so
/// that a run without it never has it in memory. Once opened it stays for the program's life.
class SharedLibrary {
 public:
  /// Opens `name` with every symbol bound now.
  explicit SharedLibrary(const char* name);
  SharedLibrary(const SharedLibrary&) = delete;
  SharedLibrary& operator=(const SharedLibrary&) = delete;

  bool opened() const { return handle_ != nullptr; }
  /// Points `call` at the library's `symbol`; false when it has none.
  template <class Call>
  bool load(Call& call, const char* symbol) const {
    call = reinterpret_cast<Call>(address(symbol));
    return call != nullptr;
  }
  /// Why the library cannot be used: it could not be opened, or (once set by its user) it lacks a call that
  /// is needed.
  const std::string& failure() const { return failure_; }
  void setFailure(std::string failure) { failure_ = std::move(failure); }

 private:
  void* address(const char* symbol) const;

  void* handle_ = nullptr;
  std::string failure_;
};

}  // namespace mevrak
