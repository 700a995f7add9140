/*
 * Turns the MEVRAK_LIVE setting into a choice and draws a logging run's live picture on a thread
 * of its own. The run's side stores each kept reading in readings_ under mutex_, marks changed_
 * and notifies wake_; the drawing thread copies the readings under that mutex and draws from the
 * copy, so a slow picture does not hold up the next reading. A key in the window travels back
 * through stopKey_ and wakeMain_. loggingStarted must come before the first reading, as it fills
 * readings_ and starts the thread.
 */
#include "graph/live_view.h"

#include <utility>

#include "core/error_line.h"
#include "core/program.h"
#include "text/time_text.h"

namespace mevrak {

namespace {

constexpr std::string_view kPngPrefix = "png:";

}  // namespace

LiveChoice chooseLive(const char* setting, bool serverNamed, const ReplaceRefusal& refusalFor) {
  if (setting == nullptr || *setting == '\0') return {};
  std::string_view value = setting;
  if (value == "window") return {LiveKind::window, {}, {}, serverNamed};
  // A bare "png:" names no file, so it falls through to the refusal below; "png:a.png" gives the
  // path "a.png".
  if (value.starts_with(kPngPrefix) && value.size() > kPngPrefix.size()) {
    std::string path(value.substr(kPngPrefix.size()));
    std::string refused = refusalFor(path);
    if (!refused.empty()) return {LiveKind::none, {}, "MEVRAK_LIVE: " + refused + "; no run starts"};
    return {LiveKind::png, path, {}, serverNamed};
  }
  return {LiveKind::none,
          {},
          "MEVRAK_LIVE=" + std::string(value) + " is not window or png:FILE; no run starts",
          serverNamed};
}

// The members are set in the order the class declares them: kind_ before display_, which reads it,
// and display_ before shared_. An own display is made only after that, so shared_ stays false for
// it.
LiveView::LiveView(const LiveChoice& choice, GraphicsDisplay* sharedWindow,
                   const LiveDisplayMaker& makeDisplay, HelperThreads& threads,
                   std::function<void()> wakeMain)
    : kind_(choice.kind),
      display_(kind_ == LiveKind::window ? sharedWindow : nullptr),
      shared_(display_ != nullptr),
      serverNamed_(choice.serverNamed),
      wakeMain_(std::move(wakeMain)),
      threads_(threads),
      wake_(threads.makeWakeup()) {
  if (!display_) {
    ownDisplay_ = makeDisplay(choice);
    display_ = ownDisplay_.get();
  }
}

// The thread's function holds `this`, so it has to end before the members go. After loggingEnded
// nothing is left to stop.
LiveView::~LiveView() { stopThread(); }

void LiveView::loggingStarted(const RunOptions& options, const RunInfo& info) {
  {
    std::lock_guard lock(mutex_);
    readings_.emplace(options, info);
    // The empty plot, so that the picture is there before the first reading.
    changed_ = true;
  }
  // drawLoop reads this without the mutex, so it must be set before the thread starts and stay
  // unchanged while it runs.
  graphAfter_ = options.graphAfter;
  std::string failure;
  thread_ = threads_.start(
      "live-view", [this] { drawLoop(); }, failure);
  // With thread_ null, readingTaken and stopThread return at once, so the failure needs no other
  // handling.
  if (!thread_) {
    writeErrorLine("the live picture cannot be drawn (" + failure + "); logging goes on without it");
  }
}

void LiveView::readingTaken(const TakenReading& reading, const ReadingPlace& place) {
  // A reading the sample file did not take is not in the results file either.
  if (!place.kept || !thread_) return;
  std::optional<float> value;
  if (reading.measured()) value = reading.value;
  // The texts are made before the lock, which then covers little more than the add.
  std::string date = dateText(reading.sentAt);
  std::string time = timeText(reading.sentAt);
  {
    std::lock_guard lock(mutex_);
    readings_->add(value, std::move(date), std::move(time));
    changed_ = true;
  }
  wake_->notify();
}

void LiveView::loggingEnded(RunEnd, const RunInfo&, const SampleStats&) {
  stopThread();
  // What the drawing thread said comes before the run's end is told.
  writeWaitingErrorLines();
}

void LiveView::stopThread() {
  if (!thread_) return;
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  wake_->notify();
  thread_->join();
  thread_.reset();
}

void LiveView::drawLoop() {
  const bool window = kind_ == LiveKind::window;
  if (window) {
    display_->setTitle("mevrak - live");
    // A logging run does not need its live window: losing the display server ends only it.
    display_->takeServerLoss(ServerLoss::endsPicture);
  }
  bool shown = false;
  if (window && !serverNamed_) {
    writeErrorLine(
        "the live window cannot be opened: DISPLAY and WAYLAND_DISPLAY name no display server; "
        "logging goes on without it");
  } else {
    shown = display_->canShow() && display_->show();
    if (!shown) writeErrorLine("the live window cannot be opened; logging goes on without it");
  }
  LivePicture picture;
  for (;;) {
    wake_->waitFor(window && shown ? display_->inputDescriptor() : -1);
    std::optional<LiveReadings> latest;
    bool stopping = false;
    {
      std::lock_guard lock(mutex_);
      // Only the latest state is drawn: pictures in between are skipped, never readings.
      if (std::exchange(changed_, false)) latest = readings_;
      stopping = stopping_;
    }
    if (latest && shown) display_->present(picture.draw(*latest));
    if (window && shown) {
      DisplayInput input = display_->takeInput();
      if (input == DisplayInput::key) {
        // Set before the main thread is woken, so that takeStopKey finds it.
        stopKey_ = true;
        wakeMain_();
      } else if (input == DisplayInput::closed) {
        // Closing the window ends the live picture only.
        display_->hide();
        // The loop goes on without drawing, so that stopThread can still end it in the usual way.
        shown = false;
      } else if (input == DisplayInput::lost) {
        writeErrorLine("the live window's display server went away; logging goes on without it");
        shown = false;
      }
    }
    // The loop ends only when no reading waits to be drawn. A reading and the stop that both come
    // during one picture are taken together in the next pass, drawn if the display is still shown,
    // and then end the loop.
    if (stopping) {
      std::lock_guard lock(mutex_);
      if (!changed_) break;
    }
  }
  // A window closed or lost during the run has left `shown` false and gets neither ending.
  if (window && shown) {
    if (shared_ && graphAfter_) {
      display_->setTitle("mevrak");
    } else {
      display_->hide();
    }
  }
  // The graph after the run, in a shared window, ends the program with its display server.
  if (window) display_->takeServerLoss(ServerLoss::endsProgram);
  display_->releaseThreadData();
}

std::unique_ptr<ReadingReceiver> openLiveView(Program& program, LiveChoice choice,
                                              GraphicsDisplay& graphDisplay, const OwnFileCheck& ownFileNamed,
                                              const LiveDisplayMaker& makeDisplay, HelperThreads& threads,
                                              std::function<void()> wakeMain) {
  // Each picture is renamed over what has its name.
  if (std::string own = choice.kind == LiveKind::png ? ownFileNamed(choice.pngPath) : ""; !own.empty())
    choice.problem = "MEVRAK_LIVE: " + choice.pngPath + " is " + own + "; no run starts";
  if (!choice.problem.empty()) {
    writeErrorLine(choice.problem);
    program.control.noteExitStatus(ExitStatus::refused);
    program.control.endProgram();
  }
  if (choice.kind == LiveKind::none) return nullptr;
  GraphicsDisplay* sharedWindow = graphDisplay.isWindow() ? &graphDisplay : nullptr;
  return std::make_unique<LiveView>(choice, sharedWindow, makeDisplay, threads, std::move(wakeMain));
}

}  // namespace mevrak
