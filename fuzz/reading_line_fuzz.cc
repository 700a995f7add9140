// Any bytes as the readings of a results file, read twice: lines as the program writes them in one pass and
// the rest by the field-input rules, and every line by those rules. Each read must give the same error, the
// same reading and leave the same position, to the end of data.

#include <cstddef>
#include <cstdint>
#include <string>

#include "core/fake_file_system.h"
#include "core/test_kit.h"
#include "fuzz/fuzz_check.h"
#include "graph/reading_line.h"
#include "graph/results_reader.h"
#include "tests/kit/fake_program.h"

namespace mevrak {
namespace {

/// Reads at most this many fields: a long file of short fields still ends.
constexpr int kMostReads = 200000;

void openOn(ResultsReader& reader, ReadingPath path) {
  reader.setReadingPath(path);
  reader.chooseResultsChannel();
  reader.openFile();
}

}  // namespace
}  // namespace mevrak

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace mevrak;
  static FakeProgram* fuzz = new FakeProgram;
  FakeFileSystem files;
  std::string bytes(reinterpret_cast<const char*>(data), size);
  // The first byte, when there is one, sets the read size, so that lines meet the buffer's end at every
  // place.
  if (!bytes.empty()) {
    files.readChunk = 1 + static_cast<unsigned char>(bytes[0]) % 64;
    bytes.erase(0, 1);
  }
  // The scan alone never reaches past what it is given.
  ReadingLine line = scanReadingLine(bytes.data(), bytes.data() + bytes.size());
  check(line.length <= bytes.size());
  files.files["MEVRAK.TXT"] = bytes;
  ResultsReader common(fuzz->program, files);
  ResultsReader rules(fuzz->program, files);
  openOn(common, ReadingPath::commonLineFirst);
  openOn(rules, ReadingPath::fieldRulesOnly);
  for (int read = 0; read < kMostReads; ++read) {
    int error = errorOf([&] { common.readNext(); });
    check(errorOf([&] { rules.readNext(); }) == error);
    // The same bits: a zero's sign counts.
    float a = common.reading();
    float b = rules.reading();
    check(__builtin_memcmp(&a, &b, sizeof a) == 0);
    check(common.position() == rules.position());
    if (error == error::inputPastEnd) break;
  }
  common.closeFile();
  rules.closeFile();
  return 0;
}
