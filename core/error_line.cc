/*
 * Makes each line printable, then passes it to the installed writer, or to stderr when none is
 * set. The writer and the name are function-local statics, built at first call, so other static
 * initialisers can use them.
 */
#include "core/error_line.h"

#include <cstdio>
#include <utility>

#include "core/printable_text.h"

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

std::string& lineName() {
  static std::string name = "mevrak";
  return name;
}

}  // namespace

const std::string& errorLineName() { return lineName(); }

void setErrorLineName(std::string name) { lineName() = std::move(name); }

void writeErrorLine(std::string_view line) {
  // The paths and settings a line names come from outside.
  std::string shown = printableText(line);
  // An empty std::function tests false, so a null writer selects stderr.
  if (writer()) {
    writer()(shown);
  } else {
    writeToStderr(shown);
  }
}

void setErrorLineWriter(ErrorLineWriter writer) { mevrak::writer() = std::move(writer); }

}  // namespace mevrak
