/*
 * Follows an error line from the thread that says it to the writer that puts it out. Threads other
 * than the writer's only queue their lines; the queue empties on the writer's thread at its next
 * line, at a step boundary, at the program's end, or when the writer is replaced. The name, the
 * priority flag and the writer are shared by the whole process, so the tests put back what they
 * change.
 */
#include "core/error_line.h"

#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "core/stop_signals.h"
#include "core/test_kit.h"

namespace mevrak {
namespace {

TEST(ErrorLineTest, TheProgramsNameStartsEachLineAndControlCharactersAreShown) {
  CapturedErrorLines captured;
  writeErrorLine("CSV file a\x1b[2Jb.csv exists");
  setErrorLineName("mevrak-find");
  writeErrorLine("no port");
  // The name outlives this test, so it goes back to the default before the last check and before
  // other tests run.
  setErrorLineName("mevrak");
  EXPECT_EQ(captured.lines,
            (std::vector<std::string>{"mevrak: CSV file a?[2Jb.csv exists", "mevrak-find: no port"}));
  EXPECT_EQ(errorLineFor("x"), "mevrak: x");
}

TEST(ErrorLineTest, PrioritiesBeginTheLinesOnlyWhenAskedFor) {
  CapturedErrorLines captured;
  writeErrorLine("plain", LinePriority::error);
  setErrorLinePriorities(true);
  writeErrorLine("a refusal", LinePriority::error);
  writeErrorLine("a warning");
  writeErrorLine("kept", LinePriority::note);
  // The flag is process-wide too; left on, it would put "<4>" before the lines that other tests
  // compare.
  setErrorLinePriorities(false);
  EXPECT_EQ(captured.lines, (std::vector<std::string>{"mevrak: plain", "<3>mevrak: a refusal",
                                                      "<4>mevrak: a warning", "<6>mevrak: kept"}));
}

// Lines said on other threads reach the user whole, in each thread's order, and only through the writer's own
// thread, before that thread's next line.
TEST(ErrorLineTest, LinesFromOtherThreadsWaitForTheWritersThread) {
  std::vector<std::thread::id> writingThreads;
  std::vector<std::string> lines;
  // The lambda needs no lock, as only this thread runs it. It holds references to the two vectors,
  // so it must be taken away before they go out of scope.
  setErrorLineWriter([&](std::string_view line) {
    writingThreads.push_back(std::this_thread::get_id());
    lines.emplace_back(line);
  });
  constexpr int kThreads = 4;
  constexpr int kLines = 200;
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([t] {
      for (int i = 0; i < kLines; ++i) writeErrorLine(std::to_string(t) + " says " + std::to_string(i));
    });
  }
  for (std::thread& thread : threads) thread.join();
  EXPECT_TRUE(lines.empty()) << "nothing is written off the writer's thread";
  EXPECT_TRUE(errorLinesWaiting());
  // The main thread's own line takes the whole queue with it: 4 * 200 waiting lines go out first,
  // then this one, 801 in all.
  writeErrorLine("main");
  EXPECT_FALSE(errorLinesWaiting());
  setErrorLineWriter(nullptr);

  ASSERT_EQ(lines.size(), static_cast<std::size_t>(kThreads * kLines + 1));
  EXPECT_EQ(lines.back(), "mevrak: main") << "waiting lines come before the writer's own";
  std::vector<int> next(kThreads, 0);
  // The threads may interleave freely, so only the order within each thread is checked. "mevrak: "
  // is 8 characters long, which puts the thread's digit at index 8; this holds only while thread
  // numbers have one digit. The last line is the main thread's and is left out.
  for (std::size_t i = 0; i + 1 < lines.size(); ++i) {
    int thread = lines[i][8] - '0';
    ASSERT_GE(thread, 0);
    ASSERT_LT(thread, kThreads);
    EXPECT_EQ(lines[i], "mevrak: " + std::to_string(thread) + " says " + std::to_string(next[thread]++));
  }
  for (std::thread::id id : writingThreads) EXPECT_EQ(id, std::this_thread::get_id());
}

TEST(ErrorLineTest, WaitingLinesAreWrittenAtTheStepBoundaryAndAtTheEnd) {
  const struct {
    const char* what;
    bool endProgram;
  } cases[] = {{"the step boundary", false}, {"the end of the program", true}};
  for (const auto& c : cases) {
    SampleTimer timer;
    RecordingEnd end;
    ManualStopSignals stopSignals;
    RunControl control(timer, end, stopSignals);
    CapturedErrorLines captured;
    // Joined at once, so the line is certainly queued before the control is asked whether its
    // boundary is quiet.
    std::thread([] { writeErrorLine("from the drawing thread"); }).join();
    EXPECT_FALSE(control.stepBoundaryIsQuiet()) << c.what;
    if (c.endProgram) {
      EXPECT_THROW(control.endProgram(), ProgramEnd) << c.what;
    } else {
      control.step([] {});
    }
    EXPECT_EQ(captured.lines, std::vector<std::string>{"mevrak: from the drawing thread"}) << c.what;
    EXPECT_TRUE(control.stepBoundaryIsQuiet()) << c.what;
  }
}

// A writer taken away takes nothing waiting with it.
TEST(ErrorLineTest, NothingWaitingIsLostWhenTheWriterGoes) {
  std::vector<std::string> lines;
  setErrorLineWriter([&](std::string_view line) { lines.emplace_back(line); });
  std::thread([] { writeErrorLine("late"); }).join();
  setErrorLineWriter(nullptr);
  EXPECT_EQ(lines, std::vector<std::string>{"mevrak: late"});
  ::testing::internal::CaptureStderr();
  // With no writer set, nothing is queued: the other thread writes to stderr itself, line feed
  // included.
  std::thread([] { writeErrorLine("with no writer"); }).join();
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "mevrak: with no writer\n");
}

}  // namespace
}  // namespace mevrak
