/*
 * Maps error numbers to string literals in one switch, which serves both what() and reasonFor. The
 * literals live as long as the program, so views and pointers to them stay valid.
 */
#include "core/numbered_error.h"

#include <cstring>

namespace mevrak {

std::string reasonFor(int number, int systemError) {
  // The copy is needed because a later strerror call may overwrite the text it returned.
  return systemError != 0 ? std::string(std::strerror(systemError)) : std::string(errorMessage(number));
}

std::string_view errorMessage(int number) {
  switch (number) {
    case error::illegalFunctionCall:
      return "Illegal function call";
    case error::overflow:
      return "Overflow";
    case error::outOfMemory:
      return "Out of memory";
    case error::divisionByZero:
      return "Division by zero";
    case error::typeMismatch:
      return "Type mismatch";
    case error::deviceTimeout:
      return "Device timeout";
    case error::deviceFault:
      return "Device fault";
    case error::badFileNumber:
      return "Bad file name or number";
    case error::fileNotFound:
      return "File not found";
    case error::deviceIoError:
      return "Device I/O error";
    case error::inputPastEnd:
      return "Input past end of file";
    case error::badFileName:
      return "Bad file name";
    case error::deviceUnavailable:
      return "Device unavailable";
    case error::commBufferOverflow:
      return "Communication-buffer overflow";
    case error::permissionDenied:
      return "Permission denied";
    case error::diskNotReady:
      return "Disk not ready";
    case error::diskMediaError:
      return "Disk-media error";
    case error::pathFileAccessError:
      return "Path/File access error";
    case error::stringSpaceCorrupt:
      return "String space corrupt";
    case error::outOfStackSpace:
      return "Out of stack space";
    case error::internalFault:
      return "Internal error";
    // Numbers without a case, 0 among them, get this text, so the result is never empty.
    default:
      return "Unprintable error";
  }
}

// data() ends in a zero byte only because errorMessage returns whole literals; a view of part of a
// string would break this.
const char* NumberedError::what() const noexcept { return errorMessage(number_).data(); }

}  // namespace mevrak
