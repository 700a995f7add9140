#include "core/error_line.h"

#include <cstdio>
#include <utility>

namespace mevrak {

namespace {

void writeToStderr(std::string_view line) {
  std::fwrite(line.data(), 1, line.size(), stderr);
  std::fputc('\n', stderr);
  std::fflush(stderr);
}

ErrorLineWriter& writer() {
  static ErrorLineWriter current;
  return current;
}

}  // namespace

void writeErrorLine(std::string_view line) {
  if (writer()) {
    writer()(line);
  } else {
    writeToStderr(line);
  }
}

void setErrorLineWriter(ErrorLineWriter writer) { mevrak::writer() = std::move(writer); }

}  // namespace mevrak
