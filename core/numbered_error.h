#pragma once

#include <cstdint>
#include <exception>
#include <string>
#include <string_view>

namespace mevrak {

/// The numbered error conditions. The number is what travels; the message is looked up once, by the fatal
/// report.
namespace error {
inline constexpr int illegalFunctionCall = 5;
inline constexpr int overflow = 6;
inline constexpr int outOfMemory = 7;
inline constexpr int divisionByZero = 11;
inline constexpr int typeMismatch = 13;
inline constexpr int deviceTimeout = 24;
inline constexpr int deviceFault = 25;
inline constexpr int badFileNumber = 52;
inline constexpr int fileNotFound = 53;
inline constexpr int deviceIoError = 57;
inline constexpr int inputPastEnd = 62;
inline constexpr int badFileName = 64;
inline constexpr int deviceUnavailable = 68;
inline constexpr int commBufferOverflow = 69;
inline constexpr int permissionDenied = 70;
inline constexpr int diskNotReady = 71;
inline constexpr int diskMediaError = 72;
inline constexpr int pathFileAccessError = 75;
/// Internal class: never caught, always the fatal report.
inline constexpr int stringSpaceCorrupt = 256;
inline constexpr int outOfStackSpace = 257;
inline constexpr int internalFault = 258;
}  // namespace error

/// The message text of an error number, as the fatal report shows it.
std::string_view errorMessage(int number);

/// Why an operation failed, as the user can act on it: the system's own reason ("No space left on device")
/// where there is one, else the error's message.
std::string reasonFor(int number, int systemError);

/// A numbered error on its way from the failing operation to the trap.
class NumberedError : public std::exception {
 public:
  explicit NumberedError(int number) : number_(number) {}
  int number() const { return number_; }
  /// The system's own error code (errno) behind the failure; 0 when none.
  virtual int systemError() const { return 0; }
  const char* what() const noexcept override;

 private:
  int number_;
};

/// Abandons the current operation; the step runner decides whether the trap catches it or the fatal report
/// ends the program.
[[noreturn]] inline void raiseError(int number) { throw NumberedError(number); }

/// Thrown by endProgram and caught only by the program entry, so that every end unwinds through the
/// destructors (terminal restored, devices released).
struct ProgramEnd {
  /// The exit status the end leaves with.
  int status = 0;
};

}  // namespace mevrak
