/*
 * Takes a LiveView through whole runs on a fake display and fake helper threads, then checks the
 * display operations and error lines that are left. The same readings go to the view and to a
 * LiveReadings held by the test, from which a second LivePicture makes the pixels the last frame
 * must have. Pictures in between may be skipped, so the tests look at the start and end of the
 * operation list and at the last frame, not at an exact total of pictures.
 */
#include "graph/live_view.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <future>
#include <optional>
#include <string>
#include <vector>

#include "core/error_line.h"
#include "core/fake_helper_threads.h"
#include "graph/fake_graphics_display.h"
#include "text/time_text.h"

namespace mevrak {
namespace {

using namespace std::chrono_literals;

/// A live view over the fake display and the fake threads; the display is the view's own unless `shared` is
/// asked for. Every display operation is read after loggingEnded, when the drawing thread has ended.
class LiveViewTest : public ::testing::Test {
 protected:
  LiveViewTest() {
    setErrorLineWriter([this](std::string_view line) { errorLines.emplace_back(line); });
    // The plot runs from x 1 to 5; no run here takes more than four readings, so the limit is not
    // reached.
    options.sampleLimit = 5;
    info.instrumentId = "TEKTRONIX,THS 720P";
    info.dmmSettings = ":DMM:FUNCTION DCV";
  }
  // The writer holds `this`, so it is taken out before the fixture's members go.
  ~LiveViewTest() override { setErrorLineWriter(nullptr); }

  // A view that shares no display takes ownDisplay with it, so a second such view in one test
  // needs a new ownDisplay first.
  std::unique_ptr<LiveView> makeView(LiveKind kind, bool shared = false, bool serverNamed = true) {
    LiveChoice choice{kind, kind == LiveKind::png ? "live.png" : "", {}, serverNamed};
    LiveDisplayMaker maker = [this](const LiveChoice&) {
      return std::unique_ptr<GraphicsDisplay>(std::move(ownDisplay));
    };
    // The promise can be set only once: a second wake of the main thread would make set_value
    // throw.
    return std::make_unique<LiveView>(choice, shared ? &sharedDisplay : nullptr, maker, threads,
                                      [this] { mainWoken.set_value(); });
  }

  static TakenReading reading(float value, int second) {
    TakenReading taken;
    taken.value = value;
    taken.sentAt.year = 2027;
    taken.sentAt.second = second;
    return taken;
  }
  /// Hands the readings to `view`, as the run does, and to the expected picture's readings.
  void take(LiveView& view, const std::vector<float>& values, LiveReadings& expected, bool kept = true) {
    for (float value : values) {
      // A refused reading uses up a number too. After 1.5, -2.0, a refused 40.0 and 0.25,
      // `expected` holds three readings, and the last was sent at second 4.
      int number = ++taken;
      TakenReading one = reading(value, number);
      view.readingTaken(one, {number, 0, kept});
      if (kept) expected.add(value, dateText(one.sentAt), timeText(one.sentAt));
    }
  }
  static std::vector<std::uint8_t> pictureOf(const LiveReadings& readings) {
    LivePicture picture;
    const GraphicsScreen& screen = picture.draw(readings);
    // The pixels are copied, since the screen belongs to `picture` and goes with it on return.
    return {screen.pixels().begin(), screen.pixels().end()};
  }
  static long countOf(const std::vector<std::string>& operations, const std::string& operation) {
    return std::count(operations.begin(), operations.end(), operation);
  }

  // Declared before `own`, whose initial value is read from it.
  std::unique_ptr<FakeGraphicsDisplay> ownDisplay = std::make_unique<FakeGraphicsDisplay>();
  /// Kept for reading once the view is done with it.
  FakeGraphicsDisplay* own = ownDisplay.get();
  FakeGraphicsDisplay sharedDisplay;
  // The view keeps a reference to this; a view is local to its test body, so it goes before the
  // fixture does.
  FakeHelperThreads threads;
  std::promise<void> mainWoken;
  std::vector<std::string> errorLines;
  RunOptions options;
  RunInfo info;
  int taken = 0;
};

TEST_F(LiveViewTest, TheLastPictureIsThatOfEveryReadingKeptAndAWindowOfItsOwnClosesAtTheEnd) {
  std::unique_ptr<LiveView> view = makeView(LiveKind::window);
  LiveReadings expected(options, info);
  view->loggingStarted(options, info);
  take(*view, {1.5f, -2.0f}, expected);
  // 40 lies far above the other values, so if it slipped in it would change the maximum and with
  // it the whole plot.
  take(*view, {40.0f}, expected, false);
  take(*view, {0.25f}, expected);
  view->loggingEnded(RunEnd::stopped, info, {});
  EXPECT_EQ(threads.started, (std::vector<std::string>{"live-view"}));
  EXPECT_EQ(own->presentedFrame, pictureOf(expected)) << "a reading the sample file refused is left out";
  std::vector<std::string>& operations = own->operations;
  // Guards the fixed positions read below, three from the front and three from the back.
  ASSERT_GE(operations.size(), 5u);
  EXPECT_EQ(operations[0], "title mevrak - live");
  EXPECT_EQ(operations[1], "loss ends picture");
  EXPECT_EQ(operations[2], "show");
  EXPECT_GE(countOf(operations, "present"), 1);
  EXPECT_EQ(std::vector<std::string>(operations.end() - 3, operations.end()),
            (std::vector<std::string>{"hide", "loss ends program", "release"}));
  EXPECT_TRUE(errorLines.empty());
}

TEST_F(LiveViewTest, AtTheEndEachDisplayIsLeftAsTheGraphAfterTheRunNeedsIt) {
  struct Case {
    const char* name;
    LiveKind kind;
    bool shared;
    bool graphAfter;
    std::vector<std::string> ending;
  };
  // The window stays open only where it is shared and a graph follows. An image gets no title,
  // loss or hide calls, so its last picture is followed by the release alone.
  for (const Case& expected : {
           Case{"a shared window with the graph after",
                LiveKind::window,
                true,
                true,
                {"title mevrak", "loss ends program", "release"}},
           Case{"a shared window, no graph after",
                LiveKind::window,
                true,
                false,
                {"hide", "loss ends program", "release"}},
           Case{"a window of its own with the graph after",
                LiveKind::window,
                false,
                true,
                {"hide", "loss ends program", "release"}},
           Case{"an image file", LiveKind::png, false, true, {"present", "release"}},
       }) {
    // The view of the case before has taken the old display, so `own` must point to a new one.
    ownDisplay = std::make_unique<FakeGraphicsDisplay>();
    own = ownDisplay.get();
    // Two cases use the shared display, and the second must not see the operations of the first.
    sharedDisplay.operations.clear();
    // The view reads graphAfter in loggingStarted, so it has to be set before that call.
    options.graphAfter = expected.graphAfter;
    std::unique_ptr<LiveView> view = makeView(expected.kind, expected.shared);
    LiveReadings readings(options, info);
    view->loggingStarted(options, info);
    take(*view, {1.0f}, readings);
    view->loggingEnded(RunEnd::done, info, {});
    const std::vector<std::string>& operations = expected.shared ? sharedDisplay.operations : own->operations;
    ASSERT_GE(operations.size(), expected.ending.size()) << expected.name;
    EXPECT_EQ(std::vector<std::string>(operations.end() - static_cast<long>(expected.ending.size()),
                                       operations.end()),
              expected.ending)
        << expected.name;
    EXPECT_EQ(countOf(operations, "title mevrak - live"), expected.kind == LiveKind::window ? 1 : 0)
        << expected.name;
    // `operations` may lie in a display the view owns, so the view goes only after the last check.
    view.reset();
    taken = 0;
  }
}

TEST_F(LiveViewTest, AKeyInTheWindowWakesTheMainThreadAndStopsTheRunOnce) {
  // Set before the drawing thread starts, as that thread takes the input.
  own->input = {DisplayInput::key};
  std::unique_ptr<LiveView> view = makeView(LiveKind::window);
  std::future<void> woken = mainWoken.get_future();
  LiveReadings readings(options, info);
  view->loggingStarted(options, info);
  // The drawing thread looks at the window whenever it wakes.
  take(*view, {1.0f}, readings);
  // The limit keeps a lost wake from hanging the test. Once the wake has come the stop key is
  // already set, so the checks below need no further wait.
  ASSERT_EQ(woken.wait_for(10s), std::future_status::ready);
  EXPECT_TRUE(view->takeStopKey());
  EXPECT_FALSE(view->takeStopKey()) << "taken once";
  view->loggingEnded(RunEnd::stopped, info, {});
}

TEST_F(LiveViewTest, ClosingTheWindowEndsThePictureAndNothingElse) {
  own->input = {DisplayInput::closed};
  std::unique_ptr<LiveView> view = makeView(LiveKind::window);
  LiveReadings readings(options, info);
  view->loggingStarted(options, info);
  take(*view, {1.0f, 2.0f, 3.0f}, readings);
  view->loggingEnded(RunEnd::done, info, {});
  EXPECT_FALSE(view->takeStopKey());
  const std::vector<std::string>& operations = own->operations;
  auto hidden = std::find(operations.begin(), operations.end(), "hide");
  ASSERT_NE(hidden, operations.end());
  EXPECT_EQ(std::count(hidden, operations.end(), "present"), 0) << "nothing is drawn into a closed window";
  // The window is hidden when it is closed, and the end of the run must not hide it a second time.
  EXPECT_EQ(countOf(operations, "hide"), 1);
  EXPECT_EQ(operations.back(), "release");
  EXPECT_TRUE(errorLines.empty());
}

TEST_F(LiveViewTest, ALostDisplayServerEndsThePictureAloneAndIsSaidOnce) {
  own->input = {DisplayInput::lost};
  std::unique_ptr<LiveView> view = makeView(LiveKind::window);
  LiveReadings readings(options, info);
  view->loggingStarted(options, info);
  take(*view, {1.0f, 2.0f, 3.0f}, readings);
  view->loggingEnded(RunEnd::done, info, {});
  EXPECT_FALSE(view->takeStopKey());
  EXPECT_EQ(errorLines,
            (std::vector<std::string>{
                "mevrak: the live window's display server went away; logging goes on without it"}));
  const std::vector<std::string>& operations = own->operations;
  auto present = std::find(operations.begin(), operations.end(), "present");
  // The empty plot is marked as changed before the thread starts, and a pass presents before it
  // looks at the input. So one picture comes before the loss is seen, and it must be the only one.
  ASSERT_NE(present, operations.end());
  EXPECT_EQ(std::count(present + 1, operations.end(), "present"), 0) << "nothing is drawn after the loss";
  EXPECT_EQ(countOf(operations, "hide"), 0) << "a window without its server is not asked for anything";
  EXPECT_EQ(std::vector<std::string>(operations.end() - 2, operations.end()),
            (std::vector<std::string>{"loss ends program", "release"}));
}

TEST_F(LiveViewTest, AWindowThatCannotOpenIsSaidOnceAndTheReadingsGoOn) {
  struct Case {
    const char* name;
    bool serverNamed;
    bool available;
    const char* line;
  };
  // The first case leaves the display available, so the missing server name alone must keep the
  // window shut.
  for (const Case& expected : {
           Case{"no display server named", false, true,
                "mevrak: the live window cannot be opened: DISPLAY and WAYLAND_DISPLAY name no display "
                "server; logging goes on without it"},
           Case{"a window refused", true, false,
                "mevrak: the live window cannot be opened; logging goes on without it"},
       }) {
    ownDisplay = std::make_unique<FakeGraphicsDisplay>();
    own = ownDisplay.get();
    own->available = expected.available;
    errorLines.clear();
    std::unique_ptr<LiveView> view = makeView(LiveKind::window, false, expected.serverNamed);
    LiveReadings readings(options, info);
    view->loggingStarted(options, info);
    take(*view, {1.0f, 2.0f}, readings);
    view->loggingEnded(RunEnd::done, info, {});
    // The loop still wakes for the readings after the failure, yet the line must not be said
    // again.
    EXPECT_EQ(errorLines, (std::vector<std::string>{expected.line})) << expected.name;
    EXPECT_EQ(countOf(own->operations, "present"), 0) << expected.name;
    EXPECT_EQ(countOf(own->operations, "show"), 0) << expected.name;
    view.reset();
    taken = 0;
  }
}

TEST_F(LiveViewTest, WithoutAThreadThereIsNoPictureAndTheRunGoesOn) {
  // The refusal text must come back inside the brackets of the error line.
  threads.refusal = "pthread_create: Resource temporarily unavailable";
  std::unique_ptr<LiveView> view = makeView(LiveKind::window);
  LiveReadings readings(options, info);
  view->loggingStarted(options, info);
  take(*view, {1.0f, 2.0f}, readings);
  view->loggingEnded(RunEnd::done, info, {});
  EXPECT_EQ(errorLines,
            (std::vector<std::string>{"mevrak: the live picture cannot be drawn (pthread_create: "
                                      "Resource temporarily unavailable); logging goes on without it"}));
  // Every display call is made by the drawing thread, so without one the list stays empty.
  EXPECT_TRUE(own->operations.empty());
}

}  // namespace
}  // namespace mevrak
