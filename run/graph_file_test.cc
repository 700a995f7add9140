/*
 * Runs resultsFileToDraw on real files in the fixture's directory and checks three things
 * together: the returned answer, the exact text on standard error and the exit status. One test
 * goes through paths that must be refused, the other through results files that must be drawn
 * although header fields are damaged or absent. Both go through look(), which captures standard
 * error around a single call.
 */
#include "run/graph_file.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>

#include <cstdio>
#include <fstream>
#include <functional>
#include <string>

#include "tests/kit/program_fixture.h"

namespace mevrak {
namespace {

class GraphFileTest : public ProgramFixture {
 protected:
  /// What the look gave, with what it said on standard error.
  struct Look {
    bool drawable;
    std::string standardError;
  };
  Look look() {
    // Flushed first, so that text still buffered from earlier does not end up in the capture.
    std::fflush(stderr);
    testing::internal::CaptureStderr();
    bool drawable = resultsFileToDraw(program);
    return {drawable, testing::internal::GetCapturedStderr()};
  }
};

struct FileCase {
  const char* name;
  std::function<bool(const std::string& path)> make;  ///< false: cannot be made here
  std::string said;                                   ///< behind "mevrak: no graph of MEVRAK.TXT: "
};

// Replaces what the path held. The constant true lets it serve directly as the result of a
// FileCase's make.
bool write(const std::string& path, const std::string& bytes) {
  std::ofstream(path, std::ios::binary) << bytes;
  return true;
}

TEST_F(GraphFileTest, AFileThatIsNoResultsFileGetsNoGraphAndStatusFour) {
  const FileCase cases[] = {
      {"missing", [](const std::string&) { return true; }, "No such file or directory"},
      {"empty", [](const std::string& path) { return write(path, ""); }, "the file is empty"},
      {"sample file", [](const std::string& path) { return write(path, "   0.5878\r\n   0.9511\r\n"); },
       "it is no results file (its first line is not the version and the instrument identity, each in "
       "double quotes)"},
      {"FIFO", [](const std::string& path) { return ::mkfifo(path.c_str(), 0600) == 0; },
       "it is a FIFO, not a regular file"},
      {"directory", [](const std::string& path) { return ::mkdir(path.c_str(), 0700) == 0; },
       "it is a directory, not a regular file"},
      {"device",
       [](const std::string& path) { return ::mknod(path.c_str(), S_IFCHR | 0600, makedev(1, 5)) == 0; },
       "it is a device, not a regular file"},
  };
  for (const FileCase& c : cases) {
    SCOPED_TRACE(c.name);
    // The path may hold a directory or a FIFO from the case before; remove_all clears either, and
    // for "missing" this is the whole preparation.
    std::filesystem::remove_all(directory / "MEVRAK.TXT");
    if (!c.make(directory / "MEVRAK.TXT")) continue;  // mknod refused
    // Puts the status back, so that the one checked below comes from this case and not from the
    // one before.
    control.noteExitStatus(ExitStatus::done);
    Look seen = look();
    EXPECT_FALSE(seen.drawable);
    EXPECT_EQ(seen.standardError, "mevrak: no graph of MEVRAK.TXT: " + c.said + "\n");
    EXPECT_EQ(control.exitStatus(), ExitStatus::resultsNotMade);
    EXPECT_FALSE(program.channels.isOpen(1)) << "the file is let go";
  }
}

TEST_F(GraphFileTest, AResultsFileIsDrawnAndADamagedHeaderFieldIsNamed) {
  write(directory / "MEVRAK.TXT", resultsFile(2, {"   1.0000", "   2.0000"}));
  EXPECT_TRUE(look().drawable);
  // A second look at the same file, which also shows that the first one left it readable.
  EXPECT_EQ(look().standardError, "");
  EXPECT_EQ(control.exitStatus(), ExitStatus::done);

  std::string damaged = resultsFile(2, {"   1.0000"});
  // The search text has ten characters and nine are replaced, so the comma stays and the line
  // keeps its length. The comma in the search also picks a header field, not a reading that ends
  // its line.
  damaged.replace(damaged.find("   1.0000,"), 9, "%12345.59");
  write(directory / "MEVRAK.TXT", damaged);
  Look seen = look();
  EXPECT_TRUE(seen.drawable);
  EXPECT_EQ(
      seen.standardError,
      "mevrak: MEVRAK.TXT: the minimum (line 4) could not be read (Type mismatch); the graph shows what "
      "could be read\n");

  write(directory / "MEVRAK.TXT", "\"0.96\",\"TEKTRONIX,THS 720P\"\n\"12-22-2026\"\n");
  seen = look();
  EXPECT_TRUE(seen.drawable);
  EXPECT_EQ(seen.standardError,
            "mevrak: MEVRAK.TXT: the file ends before the start time (line 2); the graph shows what could be "
            "read\n");
  // Neither the damaged field nor the short header has turned the status into a failure.
  EXPECT_EQ(control.exitStatus(), ExitStatus::done);
}

}  // namespace
}  // namespace mevrak
