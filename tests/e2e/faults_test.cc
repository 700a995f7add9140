// The built mevrak under faults: a full disk, a file-size limit, two runs at once, planted files, signals,
// and a terminal it must leave as it was.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/mount.h>
#include <sys/statvfs.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstring>
#include <filesystem>
#include <optional>
#include <regex>
#include <string>
#include <vector>

#include "core/exit_status.h"
#include "tests/e2e/harness.h"

namespace mevrak::e2e {
namespace {

using namespace std::chrono_literals;

// Builds the request that many of these tests start from. The environment is assigned whole, with
// the simulated instrument's link as the program's port, so a test that needs more variables has
// to append to it. Assigning afterwards drops MEVRAK_COM1, as the graph runs do on purpose because
// they need no instrument. Input and output keep the defaults of RunRequest.
RunRequest runIn(const std::string& directory, const SimInstrument& sim, std::vector<std::string> arguments) {
  RunRequest request;
  request.arguments = std::move(arguments);
  request.workingDirectory = directory;
  request.environment = {"MEVRAK_COM1=" + sim.linkPath()};
  return request;
}

// Works on its own copy and returns it, so it can wrap runIn() directly. Standard error is not
// redirected here: a test that wants it on the terminal too sets errorToTerminal itself.
RunRequest onTerminal(RunRequest request) {
  request.input = InputKind::terminal;
  request.output = OutputKind::terminal;
  return request;
}

/// The names in a directory that start with `prefix`.
std::vector<std::string> namesStartingWith(const std::string& directory, const std::string& prefix) {
  std::vector<std::string> names;
  // The iteration order is unspecified, so callers compare the result with an empty list or first
  // require exactly one name before they use element 0. A directory that cannot be opened throws.
  for (const auto& entry : std::filesystem::directory_iterator(directory)) {
    std::string name = entry.path().filename().string();
    // The prefix "dmm1-" picks the kept copies but not the live "dmm1.tmp", whose fifth character
    // is a dot.
    if (name.starts_with(prefix)) names.push_back(name);
  }
  return names;
}

/// A tmpfs of a few pages mounted on a fresh directory: a disk that fills. Mounting needs root; `mounted()`
/// is false where it is refused.
class SmallDisk {
 public:
  // Sizes the disk at 4 KiB a page, so 4 pages give "size=16k". When the mount is refused, path_
  // is still an ordinary directory on the host's disk, and filling that would exhaust the real
  // one. Tests must therefore check mounted() before they call fill().
  explicit SmallDisk(int pages) : path_(dir_.file("disk")) {
    std::filesystem::create_directory(path_);
    std::string options = "size=" + std::to_string(pages * 4) + "k,mode=0755";
    mounted_ = ::mount("tmpfs", path_.c_str(), "tmpfs", 0, options.c_str()) == 0;
  }
  ~SmallDisk() {
    // MNT_DETACH takes the mount out of the tree even if something still has a file open there.
    // This body runs before the members are destroyed, so the mount point is free again by the
    // time dir_ goes.
    if (mounted_) ::umount2(path_.c_str(), MNT_DETACH);
  }
  // A copy would unmount the same path a second time.
  SmallDisk(const SmallDisk&) = delete;
  SmallDisk& operator=(const SmallDisk&) = delete;

  bool mounted() const { return mounted_; }
  const std::string& path() const { return path_; }
  std::string file(const std::string& name) const { return path_ + "/" + name; }

  /// Takes every byte left with the file "filler".
  void fill() {
    // The ASSERT macros return from fill() only. The calling test goes on after a failure here,
    // although it is marked as failed.
    int fd = ::open(file("filler").c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
    ASSERT_GE(fd, 0) << std::strerror(errno);
    char block[512] = {};
    // A short write is still positive and the loop goes on. It ends only when a write stores
    // nothing, and errno is checked before close() can change it.
    while (::write(fd, block, sizeof block) > 0) {
    }
    EXPECT_EQ(errno, ENOSPC);
    ::close(fd);
    struct statvfs disk {};
    ASSERT_EQ(::statvfs(path_.c_str(), &disk), 0);
    // No free block is left for a new file's data. A file that already holds a page can still grow
    // within it, because tmpfs hands out whole pages; the first full-disk test depends on that.
    EXPECT_EQ(disk.f_bavail, 0u);
  }
  void makeRoom() { std::filesystem::remove(file("filler")); }

 private:
  // Must stay declared before path_, which the constructor initializes from it.
  TempDir dir_;
  std::string path_;
  bool mounted_ = false;
};

class FullDiskTest : public ::testing::Test {
 protected:
  // Kept apart from the small disk, so the simulated instrument and the CSV log are not hit by the
  // full disk.
  TempDir simDir;
};

// The disk fills while readings are still being taken. The sample file can take the rest, but the
// results file cannot be put together, so the run has to fail, name the file that holds the
// readings and leave the earlier results as they were.
TEST_F(FullDiskTest, ADiskFullAtTheEndKeepsEveryReadingAndTheEarlierFileAndSaysNoSpaceLeft) {
  SmallDisk disk(4);
  if (!disk.mounted()) GTEST_SKIP() << "mounting a tmpfs needs root";
  writeFileBytes(disk.file("MEVRAK.TXT"), "earlier results");
  SimInstrument sim(simDir, {"--no-pace", "--source", "ramp:1:1"});
  ProgramRun run(runIn(disk.path(), sim, {"-N3", "-I1"}));
  // Filling waits for the first reading, because the sample file should hold its page by then. All
  // three lines take 3 * 11 = 33 bytes and fit in that page, while a new file would need a page
  // that no longer exists.
  ASSERT_TRUE(run.waitForOutput(" 1 "));
  disk.fill();
  RunResult result = run.finish();
  EXPECT_TRUE(result.end.exitedWith(status(ExitStatus::resultsNotMade))) << result.end;
  EXPECT_EQ(result.standardError,
            "mevrak: results file MEVRAK.TXT not written (No space left on device); the "
            "readings are kept in " +
                disk.file("dmm1.tmp") + "\n");
  EXPECT_EQ(readFileBytes(disk.file("dmm1.tmp")), "   1.0000\r\n   2.0000\r\n   3.0000\r\n");
  EXPECT_EQ(readFileBytes(disk.file("MEVRAK.TXT")), "earlier results");
  // The half-made join file must not stay behind after the failure.
  EXPECT_EQ(namesStartingWith(disk.path(), ".mevrak-join-"), std::vector<std::string>{});
}

// Here the disk is full before the run starts. An empty file can still be created, but the first
// reading finds no page, and room is made only after that refusal is reported.
TEST_F(FullDiskTest, ReadingsTheDiskRefusesAreSaidAndLeftOutSoTheCountIsTheLines) {
  SmallDisk disk(4);
  if (!disk.mounted()) GTEST_SKIP() << "mounting a tmpfs needs root";
  disk.fill();
  SimInstrument sim(simDir, {"--no-pace", "--source", "ramp:1:1"});
  RunRequest request = runIn(disk.path(), sim, {"-N4", "-I1"});
  // The log goes to simDir, on a disk with room, so it can record the very readings that the
  // results file lacks.
  request.environment.push_back("MEVRAK_CSV=" + simDir.file("log.csv"));
  ProgramRun run(request);
  ASSERT_TRUE(run.waitForOutput("Reading not kept: No space left on device\r\n"));
  disk.makeRoom();
  RunResult result = run.finish();
  // The CSV file, on another disk, has every reading; those the results file does not hold are not "ok"
  // there.
  std::string csv = readFileBytes(simDir.file("log.csv")).value_or("");
  // The row for reading 1 is marked not_kept and the row for reading 4 ok, so the log tells apart
  // what was measured and what was stored.
  EXPECT_NE(csv.find(",1,not_kept,V\n"), std::string::npos) << csv;
  EXPECT_NE(csv.find(",4,ok,V\n"), std::string::npos) << csv;
  EXPECT_TRUE(result.end.exitedWith(0)) << result.end << result.standardError;
  std::vector<std::string> lines = linesOf(readFileBytes(disk.file("MEVRAK.TXT")).value_or(""));
  // A results file has eight lines before its readings: identity, times, count and interval, three
  // statistics, settings and three reserved lines. Nine lines therefore mean at least one reading.
  ASSERT_GE(lines.size(), 9u);
  // The third line reads like "3,1", and stoi stops at the comma, which leaves the count. With 3
  // readings the file has 11 lines, and 11 - 8 gives 3 again.
  int count = std::stoi(lines[2]);
  EXPECT_EQ(static_cast<std::size_t>(count), lines.size() - 8);
  EXPECT_LT(count, 4) << "the refused reading is not in the file";
  // A refused reading uses up one of the four that -N4 allows. The run ends at the ramp's fourth
  // value instead of taking a fifth to make up for it.
  EXPECT_EQ(lines.back(), "   4.0000") << "the limit counts every reading taken";
}

TEST_F(FullDiskTest, AFileSizeLimitFailsAsAFullDiskDoesWithWholeLinesOnly) {
  TempDir dir;
  writeFileBytes(dir.file("MEVRAK.TXT"), "earlier results");
  SimInstrument sim(simDir, {"--no-pace", "--source", "ramp:1:1"});
  RunRequest request = runIn(dir.path(), sim, {"-N5", "-I1"});
  request.output = OutputKind::pipe;
  // The limit is 38 bytes. Three lines end at byte 33 and the fourth would end at 44, so only 5 of
  // its bytes fit. The check on dmm1.tmp below expects that fragment to be gone.
  request.fileSizeLimit = 3 * 11 + 5;  // three sample lines and a part of the fourth
  RunResult result = runProgram(request);
  EXPECT_TRUE(result.end.exitedWith(status(ExitStatus::resultsNotMade))) << result.end;
  EXPECT_EQ(readFileBytes(dir.file("dmm1.tmp")), "   1.0000\r\n   2.0000\r\n   3.0000\r\n");
  EXPECT_EQ(readFileBytes(dir.file("MEVRAK.TXT")), "earlier results");
  EXPECT_EQ(namesStartingWith(dir.path(), ".mevrak-join-"), std::vector<std::string>{});
  // "File too large" is the text of EFBIG. A write past the limit returns it only if SIGXFSZ,
  // whose default action ends the process, does not do so first.
  EXPECT_NE(result.standardOutput.find("Reading not kept: File too large\r\n"), std::string::npos)
      << result.standardOutput;
  EXPECT_EQ(result.standardError,
            "mevrak: results file MEVRAK.TXT not written (File too large); the readings are kept in " +
                dir.file("dmm1.tmp") + "\n");
}

// The program works in dir, while the instrument's link and the pause marks live in simDir, so the
// searches by prefix in dir see nothing of the harness.
class EarlierFilesTest : public ::testing::Test {
 protected:
  TempDir dir;
  TempDir simDir;
};

TEST_F(EarlierFilesTest, AKilledRunsReadingsAreKeptUnderANewNameBeforeTheNextRunBegins) {
  // Stands for the sample file of a killed run. Its values 7 and 8 differ from the instrument's
  // constant 2, so any mixing of the two runs would show.
  writeFileBytes(dir.file("dmm1.tmp"), "   7.0000\r\n   8.0000\r\n");
  SimInstrument sim(simDir, {"--no-pace", "--source", "constant:2"});
  RunResult result = runProgram(runIn(dir.path(), sim, {"-N2", "-I1"}));
  EXPECT_TRUE(result.end.exitedWith(0)) << result.end;
  std::vector<std::string> kept = namesStartingWith(dir.path(), "dmm1-");
  ASSERT_EQ(kept.size(), 1u);
  // The whole name must match: eight digits, six digits, then six letters or digits, as in
  // dmm1-20261222-093015-aB3xY9.
  EXPECT_TRUE(std::regex_match(kept[0], std::regex("dmm1-\\d{8}-\\d{6}-[A-Za-z0-9]{6}"))) << kept[0];
  EXPECT_EQ(readFileBytes(dir.file(kept[0])), "   7.0000\r\n   8.0000\r\n");
  EXPECT_EQ(result.standardError,
            "mevrak: kept from an earlier run: dmm1.tmp as " + dir.file(kept[0]) + "\n");
  std::vector<std::string> lines = linesOf(readFileBytes(dir.file("MEVRAK.TXT")).value_or(""));
  // Eight leading lines and two readings make 10. The "2,1" below confirms that the old run's two
  // readings were not counted with the new ones.
  ASSERT_EQ(lines.size(), 10u);
  EXPECT_EQ(lines[2], "2,1");
}

TEST_F(EarlierFilesTest, AJoinFileThatARunKilledInItsAssemblyLeftIsRemovedByTheNextAndSaid) {
  // Both instruments share simDir, so each gets a name of its own.
  SimInstrument first(simDir, {"--no-pace", "--source", "constant:2"}, "first");
  RunRequest killed = runIn(dir.path(), first, {"-N1", "-I1"});
  std::string mark = simDir.file("paused");
  // The pause stops the run in the middle of its join, and the mark file tells the test that it
  // has got there. Twenty seconds is longer than the ten the test waits for the mark, so the kill
  // lands inside the pause.
  pauseOnce(killed, mark, {"MEVRAK_TEST_PAUSE_MS=20000"});
  {
    ProgramRun run(killed);
    ASSERT_TRUE(eventually([&] { return pathExists(mark); }, 10000ms)) << "the join never began";
    // SIGKILL cannot be caught, so the program has no chance to remove its join file or its sample
    // file.
    run.sendSignal(SIGKILL);
    run.finish();
  }
  std::vector<std::string> left = namesStartingWith(dir.path(), ".mevrak-join-");
  ASSERT_EQ(left.size(), 1u);

  SimInstrument next(simDir, {"--no-pace", "--source", "constant:3"}, "next");
  RunResult result = runProgram(runIn(dir.path(), next, {"-N1", "-I1"}));
  EXPECT_TRUE(result.end.exitedWith(0)) << result.end;
  EXPECT_EQ(namesStartingWith(dir.path(), ".mevrak-join-"), std::vector<std::string>{});
  // Only the start of standard error is compared, because a second message about the killed run's
  // kept readings is expected too.
  EXPECT_TRUE(result.standardError.starts_with("mevrak: removed " + left[0] +
                                               ", left by a run that ended while it made its results file"))
      << result.standardError;
  std::vector<std::string> kept = namesStartingWith(dir.path(), "dmm1-");
  ASSERT_EQ(kept.size(), 1u) << "the killed run's readings";
  EXPECT_EQ(readFileBytes(dir.file(kept[0])), "   2.0000\r\n");
  // Reserved3 directly followed by a single 3.0000 shows that the killed run's 2.0000 did not get
  // into the new results.
  EXPECT_TRUE(readFileBytes(dir.file("MEVRAK.TXT")).value_or("").ends_with("Reserved3\r\n   3.0000\r\n"));
}

TEST_F(EarlierFilesTest, ALinkPlantedRightAfterTheDeletionIsRefusedNotWrittenThrough) {
  writeFileBytes(dir.file("victim"), "precious");
  SimInstrument sim(simDir, {"--no-pace", "--source", "constant:2"});
  RunRequest request = runIn(dir.path(), sim, {"-N1", "-I1"});
  std::string mark = simDir.file("paused");
  // Holds the program at its deletion of dmm1.tmp, which stretches the short gap between deleting
  // the name and creating it again until the test can act in it.
  pauseOnce(request, mark, {"MEVRAK_TEST_PAUSE_CALL=unlink", "MEVRAK_TEST_PAUSE_PATH=dmm1.tmp"});
  ProgramRun run(request);
  ASSERT_TRUE(eventually([&] { return pathExists(mark); }, 10s)) << "the sample file was never deleted";
  // link() fails on a name that is taken, so a result of 0 proves the name was free at this
  // moment. It makes a hard link: opening dmm1.tmp for writing without O_EXCL would change victim
  // itself, since both names are one file.
  ASSERT_EQ(::link(dir.file("victim").c_str(), dir.file("dmm1.tmp").c_str()), 0);
  RunResult result = run.finish();
  EXPECT_EQ(readFileBytes(dir.file("victim")), "precious");
  EXPECT_TRUE(result.end.exitedWith(status(ExitStatus::resultsNotMade))) << result.end;
  EXPECT_NE(result.standardError.find("(File exists)"), std::string::npos) << result.standardError;
}

TEST_F(EarlierFilesTest, ASampleFileThatCannotBeMadeIsSaidAtOnceAndNoReadingIsTaken) {
  // A directory under the sample file's name can be neither unlinked nor replaced by creating a
  // file, which makes the creation fail even for root.
  std::filesystem::create_directory(dir.file("dmm1.tmp"));
  writeFileBytes(dir.file("MEVRAK.TXT"), "earlier results");
  SimInstrument sim(simDir, {"--no-pace", "--source", "constant:2"});
  RunResult result = runProgram(runIn(dir.path(), sim, {"-N2", "-I1"}));
  EXPECT_TRUE(result.end.exitedWith(status(ExitStatus::resultsNotMade))) << result.end;
  EXPECT_EQ(result.standardError, "mevrak: cannot create " + dir.file("dmm1.tmp") +
                                      " (File exists); no reading could be kept, so none is taken\n");
  EXPECT_EQ(result.standardOutput, "");
  EXPECT_EQ(readFileBytes(dir.file("MEVRAK.TXT")), "earlier results");
  // The received bytes are complete only once the instrument has ended; looked at sooner, a
  // missing query could just be one that had not arrived yet.
  sim.waitForEnd();
  EXPECT_EQ(sim.receivedBytes().find("DMM:VAL?"), std::string::npos) << sim.receivedBytes();
}

class TwoRunsTest : public ::testing::Test {
 protected:
  TempDir simDir;
};

TEST_F(TwoRunsTest, ASecondRunInTheSameDirectoryIsRefusedBeforeItTouchesAnything) {
  TempDir dir;
  // Two instruments and two results names leave the working directory as the only thing the runs
  // share, so the refusal can come from nothing else.
  SimInstrument first(simDir, {"--no-pace", "--source", "ramp:1:1"}, "ths1");
  SimInstrument second(simDir, {"--no-pace", "--source", "constant:9"}, "ths2");
  ProgramRun run(runIn(dir.path(), first, {"-N100", "-I1", "-FA.TXT"}));
  // The first reading shows that the first run is fully under way and holds the directory. With
  // -N100 it is still logging while the second one tries.
  ASSERT_TRUE(run.waitForOutput(" 1 "));
  RunResult refused = runProgram(runIn(dir.path(), second, {"-N100", "-I1", "-FB.TXT"}));
  EXPECT_TRUE(refused.end.exitedWith(status(ExitStatus::refused))) << refused.end;
  EXPECT_EQ(refused.standardError, "mevrak: another run is logging in " + dir.path() +
                                       " and holds its temporary files there; this one ends\n");
  EXPECT_EQ(refused.standardOutput, "");
  EXPECT_EQ(second.receivedBytes(), "") << "the second run never opened its port";
  EXPECT_FALSE(pathExists(dir.file("B.TXT")));

  run.sendKeys("k");
  RunResult result = run.finish();
  EXPECT_TRUE(result.end.exitedWith(0)) << result.end;
  std::vector<std::string> lines = linesOf(readFileBytes(dir.file("A.TXT")).value_or(""));
  ASSERT_GE(lines.size(), 9u);
  for (std::size_t line = 8; line < lines.size(); ++line) {
    EXPECT_EQ(std::stod(lines[line]), static_cast<double>(line - 7)) << "only the first run's readings";
  }
}

TEST_F(TwoRunsTest, ASecondRunOnTheSamePortIsRefused) {
  // This time the directories differ and the port is shared, the reverse of the test above.
  TempDir firstDir;
  TempDir secondDir;
  SimInstrument sim(simDir, {"--no-pace", "--source", "ramp:1:1"});
  ProgramRun run(runIn(firstDir.path(), sim, {"-N100", "-I1"}));
  ASSERT_TRUE(run.waitForOutput(" 1 "));
  RunResult refused = runProgram(runIn(secondDir.path(), sim, {"-N100", "-I1"}));
  EXPECT_TRUE(refused.end.exitedWith(status(ExitStatus::refused))) << refused.end;
  EXPECT_EQ(refused.standardError, "mevrak: " + sim.linkPath() + ": in use by another program\n");
  EXPECT_EQ(refused.standardOutput, "");
  EXPECT_FALSE(pathExists(secondDir.file("dmm1.tmp")));

  run.sendKeys("k");
  RunResult result = run.finish();
  EXPECT_TRUE(result.end.exitedWith(0)) << result.end;
  sim.waitForEnd();
  std::string received = sim.receivedBytes();
  EXPECT_TRUE(received.starts_with("*IDN?\r\n:VERBOSE 0;:HEADER 1;:DMM?\r\n:HEADER 0\r\nDMM:VAL?\r\n"))
      << received;
  // The search starts at 1 to step over the first run's own "*IDN?" at position 0; a second one
  // could only come from the refused run.
  EXPECT_EQ(received.find("*IDN?", 1), std::string::npos) << "the second run sent nothing";
}

class TerminalTest : public ::testing::Test {
 protected:
  TempDir dir;
  TempDir simDir;
};

TEST_F(TerminalTest, EverySignalThatEndsTheProgramRestoresTheTerminalFirst) {
  // The default action of each of these signals ends the process, so one that is forgotten would
  // leave the terminal in the program's settings.
  for (int signal : {SIGQUIT, SIGUSR1, SIGUSR2, SIGALRM, SIGVTALRM, SIGPROF, SIGXCPU, SIGRTMIN + 1}) {
    SCOPED_TRACE(strsignal(signal));
    SimInstrument sim(simDir, {"--no-pace", "--source", "constant:2"});
    ProgramRun run(onTerminal(runIn(dir.path(), sim, {"-N100", "-I1"})));
    // A signal sent sooner could arrive before the program had changed any setting, and the check
    // for restored settings would then prove nothing.
    ASSERT_TRUE(run.waitForOutput("Press any key to terminate logging ..."));
    run.sendSignal(signal);
    RunResult result = run.finish();
    // The program must still die of the signal it was sent, not exit with a code, so that its
    // parent sees the real cause.
    EXPECT_EQ(result.end.kind, ProcessEnd::Kind::signalled) << result.end;
    EXPECT_EQ(result.end.code, signal) << result.end;
    expectRestored(result);
  }
}

TEST_F(TerminalTest, ItsBytesReachTheTerminalAsWrittenAndItsSettingsComeBack) {
  SimInstrument sim(simDir, {"--no-pace", "--source", "ramp:1:1"});
  ProgramRun run(onTerminal(runIn(dir.path(), sim, {"-N3", "-I1"})));
  ASSERT_TRUE(run.waitForOutput(" 2 "));
  // Taken between the second and the third reading, while the program's own settings are in force.
  std::optional<termios> during = run.terminalSettings();
  RunResult result = run.finish();
  EXPECT_TRUE(result.end.exitedWith(0)) << result.end;
  ASSERT_TRUE(during);
  // With OPOST off, the terminal driver passes "\r\n" through unchanged. With it on, the usual
  // newline translation would turn it into "\r\r\n", which the next check looks for.
  EXPECT_EQ(during->c_oflag & OPOST, 0u);
  EXPECT_EQ(result.terminalOutput.find("\r\r\n"), std::string::npos) << result.terminalOutput;
  EXPECT_NE(result.terminalOutput.find("Press any key to terminate logging ...\r\n"), std::string::npos);
  expectRestored(result);
}

TEST_F(TerminalTest, WithInputElsewhereTheCursorIsAskedOfTheTerminalAndNothingIsErased) {
  for (InputKind input : {InputKind::devNull, InputKind::bytes}) {
    SimInstrument sim(simDir, {"--no-pace", "--source", "constant:2"});
    RunRequest request = runIn(dir.path(), sim, {"-N1", "-I1"});
    request.input = input;
    request.output = OutputKind::terminal;
    RunResult result = runProgram(request);
    EXPECT_TRUE(result.end.exitedWith(0)) << result.end;
    // ESC[6n asks for the cursor position, and the answer arrives as terminal input. Standard
    // input is elsewhere in both cases, so the program has to read the answer from the terminal
    // itself.
    EXPECT_NE(result.terminalOutput.find("\x1b[6n"), std::string::npos) << "the terminal is asked";
    // The spellings of "erase in display": no parameter or 0 clears to the end, 1 to the start, 2
    // the whole screen and 3 the scrollback.
    for (const char* erase : {"\x1b[J", "\x1b[0J", "\x1b[1J", "\x1b[2J", "\x1b[3J"}) {
      EXPECT_EQ(result.terminalOutput.find(erase), std::string::npos) << result.terminalOutput;
    }
    expectRestored(result);
  }
}

TEST_F(TerminalTest, AStandardErrorLineLongerThanARowReachesTheTerminalWhole) {
  writeFileBytes(dir.file("dmm1.tmp"), "   7.0000\r\n");
  SimInstrument sim(simDir, {"--no-pace", "--source", "constant:2"});
  RunRequest request = onTerminal(runIn(dir.path(), sim, {"-N1", "-I1"}));
  request.errorToTerminal = true;
  RunResult result = runProgram(request);
  EXPECT_TRUE(result.end.exitedWith(0)) << result.end;
  std::vector<std::string> kept = namesStartingWith(dir.path(), "dmm1-");
  ASSERT_EQ(kept.size(), 1u);
  std::string line = "mevrak: kept from an earlier run: dmm1.tmp as " + dir.file(kept[0]);
  // Guards the premise: with a short temporary path the line could fit into one row, and the test
  // would pass without trying the wrap.
  ASSERT_GT(line.size(), 80u);
  const std::string& bytes = result.terminalOutput;
  std::size_t at = bytes.find(line);
  ASSERT_NE(at, std::string::npos) << bytes;
  // The terminal's own wrap is on while the line goes out, and off again after it.
  std::size_t wrapBefore = bytes.rfind("\x1b[?7", at);
  ASSERT_NE(wrapBefore, std::string::npos);
  EXPECT_EQ(bytes.substr(wrapBefore, 5), "\x1b[?7h") << bytes;
  EXPECT_EQ(bytes.substr(bytes.find("\x1b[?7", at), 5), "\x1b[?7l") << bytes;
  EXPECT_NE(bytes.find("Press any key to terminate logging ...", at), std::string::npos);
  expectRestored(result);
}

TEST_F(TerminalTest, ControlCharactersFromOutsideNeverReachTheTerminalOrTheFiles) {
  // The literal is split after \x9b because a hex escape takes every hex digit that follows and
  // would swallow the "31" too.
  const std::string identity =
      "TEKTRONIX,THS 720P\x1b]0;owned\x07\x1b[2J\x9b"
      "31m";
  const std::string shownIdentity = "TEKTRONIX,THS 720P?]0;owned??[2J?31m";
  SimInstrument sim(simDir, {"--no-pace", "--source", "constant:2", "--id", identity, "--settings",
                             ":DMM:FUNCTION\x1b[5mDCV\x7f"});
  RunRequest request = onTerminal(runIn(dir.path(), sim, {"-N1", "-I1", "-V"}));
  RunResult result = runProgram(request);
  EXPECT_TRUE(result.end.exitedWith(0)) << result.end;
  // The list holds the injected sequences rather than a bare ESC, since the program writes escapes
  // of its own to this terminal.
  for (const char* injected : {"\x1b]0;", "\x1b[2J", "\x1b[5m", "\x9b", "\x07", "\x7f"}) {
    EXPECT_EQ(result.terminalOutput.find(injected), std::string::npos) << injected;
  }
  EXPECT_NE(result.terminalOutput.find("Instrument identified as " + shownIdentity), std::string::npos)
      << result.terminalOutput;
  std::vector<std::string> lines = linesOf(readFileBytes(dir.file("MEVRAK.TXT")).value_or(""));
  ASSERT_EQ(lines.size(), 9u);
  EXPECT_EQ(lines[0], "\"0.96\",\"" + shownIdentity + "\"");
  EXPECT_EQ(lines[4], "\":DMM:FUNCTION?[5mDCV?\"");
  expectRestored(result);

  // A results file from elsewhere, drawn on the text screen, and a display setting named.
  writeFileBytes(dir.file("OTHER.TXT"),
                 "\"0.96\",\"" + identity +
                     "\"\r\n\"12-22-2026\",\"09:30:15\",\"12-22-2026\",\"09:30:17\"\r\n"
                     "1,1\r\n   1.0000,   1.0000,   1.0000\r\n\":DMM\"\r\n"
                     "Reserved1\r\nReserved2\r\nReserved3\r\n   1.0000\r\n");
  RunRequest graph = onTerminal(runIn(dir.path(), sim, {"-O", "-FOTHER.TXT"}));
  // Replaces the whole environment, so the port set by runIn() is gone; drawing an existing file
  // needs none.
  graph.environment = {"MEVRAK_DISPLAY=none"};
  graph.input = InputKind::bytes;
  graph.inputBytes = "k";
  RunResult drawn = runProgram(graph);
  EXPECT_TRUE(drawn.end.exitedWith(0)) << drawn.end;
  EXPECT_NE(drawn.standardOutput.find("Instr : TEKTRONIX,THS 720P?]0;owned??"), std::string::npos)
      << drawn.standardOutput;
  graph.environment = {"MEVRAK_DISPLAY=\x1b[31mbad"};
  graph.errorToTerminal = true;
  RunResult refusedDisplay = runProgram(graph);
  EXPECT_TRUE(refusedDisplay.end.exitedWith(status(ExitStatus::refused))) << refusedDisplay.end;
  EXPECT_EQ(refusedDisplay.terminalOutput.find("\x1b[31m"), std::string::npos);
  EXPECT_NE(refusedDisplay.terminalOutput.find("MEVRAK_DISPLAY=?[31mbad"), std::string::npos)
      << refusedDisplay.terminalOutput;

  // A port path from the environment, and the finder's view of the same instrument.
  RunRequest missing = runIn(dir.path(), sim, {"-N1"});
  // The escape sits in the name of a port that does not exist, so it comes back in the error
  // message, where "tty?[2J" is expected.
  missing.environment = {"MEVRAK_COM1=" + dir.file("tty\x1b[2J")};
  RunResult refused = runProgram(missing);
  EXPECT_TRUE(refused.end.exitedWith(status(ExitStatus::instrumentNotFound))) << refused.end;
  EXPECT_EQ(refused.standardError.find('\x1b'), std::string::npos) << refused.standardError;
  EXPECT_NE(refused.standardError.find(dir.file("tty?[2J") + ": No such file or directory"),
            std::string::npos)
      << refused.standardError;
  SimInstrument asked(simDir, {"--id", identity}, "asked");  // the first one ended with its run
  RunRequest find;
  // The finder is a program of its own and prints the same identity, so it has to replace control
  // characters as well.
  find.program = MEVRAK_FIND_BINARY;
  find.arguments = {"--no-scan", asked.linkPath()};
  RunResult found = runProgram(find);
  EXPECT_EQ(found.standardOutput, asked.linkPath() + ": " + shownIdentity +
                                      "\n  MEVRAK_COM1=" + asked.linkPath() + "\n1 THS 7xx found\n");
}

TEST(ErrorTextTest, AMessageKeepsTheCharactersOfAPathAndShowsBytesThatAreNoneAsQuestionMarks) {
  TempDir dir;
  struct Case {
    const char* name;
    std::vector<std::string> arguments;
    std::vector<std::string> environment;
    std::string standardError;
  };
  const Case cases[] = {
      {"a file name with letters beyond ASCII",
       {"-O", "-F\xc3\x84rger.txt"},
       {"MEVRAK_DISPLAY=none"},
       "mevrak: no graph of \xc3\x84RGER.TXT: No such file or directory\n"},
      {"a setting with a C1 control and bytes that are no UTF-8",
       {"-O"},
       {"MEVRAK_DISPLAY=\xc3\x84\xc2\x9b[2J\xff\xfe"},
       "mevrak: MEVRAK_DISPLAY=\xc3\x84?[2J?? is not window, terminal[:FORM], png:FILE or none\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    RunRequest request;
    request.arguments = c.arguments;
    request.environment = c.environment;
    request.workingDirectory = dir.path();
    request.input = InputKind::devNull;
    RunResult result = runProgram(request);
    EXPECT_FALSE(result.end.exitedWith(0)) << result.end;
    EXPECT_EQ(result.standardError, c.standardError);
  }
}

/// Stops the program with `signal`, leaves the terminal as a shell leaves it (line editing and echo on),
/// continues the program and says whether the program took its own settings again.
bool rawAgainAfterStopAndContinue(ProgramRun& run, int signal) {
  std::optional<termios> shellSettings = run.terminalSettings();
  if (!shellSettings) return false;
  // Switches on exactly the three flags that the final check wants off. They can only be off again
  // if the program set its own terminal mode once more after SIGCONT.
  shellSettings->c_lflag |= ICANON | ECHO | ISIG;
  run.sendSignal(signal);
  if (!run.setTerminalSettings(*shellSettings)) return false;
  run.sendSignal(SIGCONT);
  // The program reacts to SIGCONT in its own time, so the settings are polled for up to five
  // seconds.
  return eventually(
      [&run] {
        std::optional<termios> now = run.terminalSettings();
        return now && (now->c_lflag & (ICANON | ECHO | ISIG)) == 0;
      },
      5000ms);
}

TEST_F(TerminalTest, AfterAStopAndAContinueTheTerminalIsAsTheRunHadIt) {
  // SIGSTOP cannot be caught, so the program learns of that stop only when it is continued;
  // SIGTSTP can be handled as it arrives. Both must end in the same state.
  for (int signal : {SIGSTOP, SIGTSTP}) {
    SCOPED_TRACE(strsignal(signal));
    {
      SCOPED_TRACE("logging");
      // The key may come before the first reading: no earlier results file makes that a failure.
      std::filesystem::remove(dir.file("MEVRAK.TXT"));
      SimInstrument sim(simDir, {"--no-pace", "--source", "constant:2"});
      ProgramRun run(onTerminal(runIn(dir.path(), sim, {"-N100", "-I1"})));
      ASSERT_TRUE(run.waitForOutput("Press any key to terminate logging ..."));
      EXPECT_TRUE(rawAgainAfterStopAndContinue(run, signal));
      run.sendKeys("q");
      RunResult result = run.finish();
      EXPECT_TRUE(result.end.exitedWith(0)) << result.end;
      EXPECT_NE(result.terminalOutput.find("Logging terminated"), std::string::npos);
      expectRestored(result);
    }
    {
      SCOPED_TRACE("dialogue");
      // The delay slows the instrument's answers, so the stop falls while the program is still
      // waiting for them.
      SimInstrument sim(simDir, {"--no-pace", "--delay", "800", "--source", "constant:2"});
      ProgramRun run(onTerminal(runIn(dir.path(), sim, {"-N1", "-I1", "-V"})));
      ASSERT_TRUE(run.waitForOutput("Establishing communication using commport 1 ..."));
      EXPECT_TRUE(rawAgainAfterStopAndContinue(run, signal));
      RunResult result = run.finish();
      EXPECT_TRUE(result.end.exitedWith(0)) << result.end;
      expectRestored(result);
    }
    {
      SCOPED_TRACE("text graph");
      writeFileBytes(dir.file("GRAPH.TXT"),
                     "\"0.96\",\"TEKTRONIX,THS 720P\"\r\n"
                     "\"12-22-2026\",\"09:30:15\",\"12-22-2026\",\"09:30:17\"\r\n"
                     "2,1\r\n   1.0000,   1.5000,   2.0000\r\n\":DMM\"\r\n"
                     "Reserved1\r\nReserved2\r\nReserved3\r\n   1.0000\r\n   2.0000\r\n");
      RunRequest request;
      request.arguments = {"-O", "-FGRAPH.TXT"};
      request.workingDirectory = dir.path();
      request.environment = {"MEVRAK_DISPLAY=none"};
      ProgramRun run(onTerminal(request));
      ASSERT_TRUE(run.waitForOutput("Instr : TEKTRONIX,THS 720P"));
      EXPECT_TRUE(rawAgainAfterStopAndContinue(run, signal));
      run.sendKeys("q");
      RunResult result = run.finish();
      EXPECT_TRUE(result.end.exitedWith(0)) << result.end;
      expectRestored(result);
    }
  }
}

TEST_F(TerminalTest, ATerminalThatTakesNoEscapesGetsPlainLines) {
  struct Case {
    const char* name;
    std::vector<std::string> environment;
    std::vector<std::string> unset;
    // Whether the harness answers a cursor query. The first two cases would get an answer, yet
    // expect no query to be sent.
    bool answered;
    /// All the escape sequences the terminal may see.
    std::string escapes;
  };
  const Case cases[] = {
      {"TERM=dumb", {"TERM=dumb"}, {}, true, ""},
      {"TERM unset", {}, {"TERM"}, true, ""},
      {"the cursor query unanswered", {}, {}, false, "\x1b[6n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir runDir;
    SimInstrument sim(simDir, {"--no-pace", "--source", "ramp:1:1"});
    RunRequest request = onTerminal(runIn(runDir.path(), sim, {"-N1", "-I1", "-V"}));
    // Appended rather than assigned, so that MEVRAK_COM1 from runIn() stays in place.
    request.environment.insert(request.environment.end(), c.environment.begin(), c.environment.end());
    request.unsetEnvironment = c.unset;
    request.answerCursorQueries = c.answered;
    request.errorToTerminal = true;
    writeFileBytes(runDir.file("dmm1.tmp"), "   7.0000\r\n");  // a standard-error line too
    RunResult result = runProgram(request);
    EXPECT_TRUE(result.end.exitedWith(0)) << result.end;
    std::string escapes;
    // Collects four characters from each ESC, the length of "\x1b[6n". One query gives exactly
    // that string; a second query or any other sequence makes the comparison fail.
    for (std::size_t at = 0; (at = result.terminalOutput.find('\x1b', at)) != std::string::npos; at += 4)
      escapes += result.terminalOutput.substr(at, 4);
    EXPECT_EQ(escapes, c.escapes) << result.terminalOutput;
    EXPECT_NE(result.terminalOutput.find("mevrak: kept from an earlier run: dmm1.tmp as "),
              std::string::npos);
    // The console's CR LF, through the terminal's own output processing.
    EXPECT_NE(result.terminalOutput.find("Logging 1 measurements with 1 seconds interval ...\r\r\n"
                                         "Press any key to terminate logging ...\r\r\n"),
              std::string::npos)
        << result.terminalOutput;
    EXPECT_NE(result.terminalOutput.find("Deleting temporary files ...\r\r\n"), std::string::npos);
    EXPECT_EQ(linesOf(readFileBytes(runDir.file("MEVRAK.TXT")).value_or("")).size(), 9u);
    expectRestored(result);
  }
}

}  // namespace
}  // namespace mevrak::e2e
