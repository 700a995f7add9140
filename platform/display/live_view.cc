/*
 * Draws the readings on a thread of its own, so that taking a reading costs the caller a short
 * locked update and a wake-up, not a drawing. openLiveView settles the choice and builds the
 * LiveView; loggingStarted creates the readings and the thread, readingTaken feeds them, and
 * loggingEnded or the destructor stops and joins. The mutex guards the readings and the changed
 * and stopping flags, through which drawLoop learns what to do after each wake.
 */
#include "platform/display/live_view.h"

#include <poll.h>

#include <cstdlib>
#include <cstring>
#include <utility>

#include "core/error_line.h"
#include "core/program.h"
#include "platform/display/png_display.h"
#include "platform/display/sdl_display.h"
#include "platform/files/replace_target.h"
#include "platform/system_call.h"
#include "text/time_text.h"

namespace mevrak {

namespace {

constexpr std::string_view kPngPrefix = "png:";

/// A window needs a display server, named by DISPLAY or WAYLAND_DISPLAY.
bool displayServerNamed() {
  for (const char* name : {"DISPLAY", "WAYLAND_DISPLAY"}) {
    const char* value = std::getenv(name);
    if (value != nullptr && *value != '\0') return true;
  }
  return false;
}

}  // namespace

LiveChoice chooseLive(const char* setting) {
  if (setting == nullptr || *setting == '\0') return {};
  std::string_view value = setting;
  if (value == "window") return {LiveKind::window, {}, {}};
  // The size check leaves a bare "png:" to the refusal below: its 4 characters are not more than
  // the prefix's 4. "png:a.png" has 9 and gives the path "a.png".
  if (value.starts_with(kPngPrefix) && value.size() > kPngPrefix.size()) {
    std::string path(value.substr(kPngPrefix.size()));
    std::string refused = replaceRefusal(path);
    if (!refused.empty()) return {LiveKind::none, {}, "MEVRAK_LIVE: " + refused + "; no run starts"};
    return {LiveKind::png, path, {}};
  }
  return {
      LiveKind::none, {}, "MEVRAK_LIVE=" + std::string(value) + " is not window or png:FILE; no run starts"};
}

LiveView::LiveView(const LiveChoice& choice, GraphicsDisplay* sharedWindow, std::function<void()> wakeMain)
    : kind_(choice.kind),
      display_(sharedWindow),
      shared_(sharedWindow != nullptr),
      serverNamed_(displayServerNamed()),
      wakeMain_(std::move(wakeMain)) {
  if (kind_ == LiveKind::png) {
    ownDisplay_ = std::make_unique<PngDisplay>(choice.pngPath, "the live picture", PngEncoding::fast);
    display_ = ownDisplay_.get();
    // A PNG view draws to its own file even when a window was offered, so the end of drawLoop must
    // not treat it as shared.
    shared_ = false;
  } else if (!display_) {
    ownDisplay_ = std::make_unique<SdlDisplay>();
    display_ = ownDisplay_.get();
  }
}

// The thread uses this object's members, so it is joined before they are destroyed.
LiveView::~LiveView() { stopThread(); }

void LiveView::loggingStarted(const RunOptions& options, const RunInfo& info) {
  {
    std::lock_guard lock(mutex_);
    readings_.emplace(options, info);
    // The empty plot, so that the picture is there before the first reading.
    changed_ = true;
  }
  // Set before the thread starts, since drawLoop reads it without the lock.
  graphAfter_ = options.graphAfter;
  thread_ = startOrdinaryThread("live-view", [this] { drawLoop(); });
  if (!thread_.joinable()) {
    writeErrorLine(std::string("the live picture cannot be drawn (") + thread_.failure().call + ": " +
                   std::strerror(thread_.failure().code) + "); logging goes on without it");
  }
}

void LiveView::readingTaken(const TakenReading& reading, const ReadingPlace& place) {
  // A reading the sample file did not take is not in the results file either.
  if (!place.kept || !thread_.joinable()) return;
  // Stays empty for a reading without a measured value, which is still added with its date and
  // time.
  std::optional<float> value;
  if (reading.measured()) value = reading.value;
  std::string date = dateText(reading.sentAt);
  std::string time = timeText(reading.sentAt);
  {
    std::lock_guard lock(mutex_);
    readings_->add(value, std::move(date), std::move(time));
    changed_ = true;
  }
  wake_.notify();
}

void LiveView::loggingEnded(RunEnd, const RunInfo&, const SampleStats&) {
  stopThread();
  // What the drawing thread said comes before the run's end is told.
  writeWaitingErrorLines();
}

void LiveView::stopThread() {
  // Both loggingEnded and the destructor come here, and the thread may never have started; with
  // nothing to join, the call does nothing.
  if (!thread_.joinable()) return;
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  wake_.notify();
  thread_.join();
}

void LiveView::retitle(const char* title) {
  if (auto* window = dynamic_cast<SdlDisplay*>(display_)) window->setTitle(title);
}

void LiveView::drawLoop() {
  const bool window = kind_ == LiveKind::window;
  if (window) retitle("mevrak - live");
  bool shown = false;
  if (window && !serverNamed_) {
    writeErrorLine(
        "the live window cannot be opened: DISPLAY and WAYLAND_DISPLAY name no display server; "
        "logging goes on without it");
  } else {
    // A PngDisplay answers true to both calls, so only a window can fail here. After a failure the
    // loop still runs, drawing nothing, until it is told to stop.
    shown = display_->canShow() && display_->show();
    if (!shown) writeErrorLine("the live window cannot be opened; logging goes on without it");
  }
  LivePicture picture;
  for (;;) {
    pollfd looks[2] = {{wake_.descriptor(), POLLIN, 0}, {display_->inputDescriptor(), POLLIN, 0}};
    // The window's descriptor is watched only while the window is shown and has one; otherwise
    // wake_ alone ends the wait.
    nfds_t count = window && shown && looks[1].fd >= 0 ? 2 : 1;
    sys::poll(looks, count, -1);
    // Drained before the state is read: a notify that arrives later leaves the next poll ready,
    // whereas draining afterwards could swallow the wake for a change not yet seen.
    wake_.drain();
    std::optional<LiveReadings> latest;
    bool stopping = false;
    {
      std::lock_guard lock(mutex_);
      // Only the latest state is drawn: pictures in between are skipped, never readings.
      if (std::exchange(changed_, false)) latest = readings_;
      stopping = stopping_;
    }
    // Drawn from the copy with the lock released, so readingTaken need not wait for a picture.
    // Three readings added during one drawing give one further picture holding all three.
    if (latest && shown) display_->present(picture.draw(*latest));
    if (window && shown) {
      DisplayInput input = display_->takeInput();
      if (input == DisplayInput::key) {
        // Set before the wake-up, so that the key is already recorded when the main thread is
        // woken.
        stopKey_ = true;
        wakeMain_();
      } else if (input == DisplayInput::closed) {
        // Closing the window ends the live picture only.
        display_->hide();
        shown = false;
      }
    }
    if (stopping) {
      std::lock_guard lock(mutex_);
      // A change made since the copy was taken gets one more round, so the last picture is not
      // lost on stopping.
      if (!changed_) break;
    }
  }
  if (window && shown) {
    // A shared window stays open for the graph that follows and only gets its title back.
    if (shared_ && graphAfter_) {
      retitle("mevrak");
    } else {
      display_->hide();
    }
  }
  if (auto* sdlWindow = dynamic_cast<SdlDisplay*>(display_)) sdlWindow->releaseThreadData();
}

std::unique_ptr<ReadingReceiver> openLiveView(Program& program, const char* setting,
                                              GraphicsDisplay& graphDisplay, const Wakeup& mainWakeup,
                                              const OwnFileCheck& ownFileNamed) {
  LiveChoice choice = chooseLive(setting);
  // Each picture is renamed over what has its name.
  if (std::string own = choice.kind == LiveKind::png ? ownFileNamed(choice.pngPath) : ""; !own.empty())
    choice.problem = "MEVRAK_LIVE: " + choice.pngPath + " is " + own + "; no run starts";
  if (!choice.problem.empty()) {
    writeErrorLine(choice.problem);
    program.control.noteExitStatus(ExitStatus::refused);
    program.control.endProgram();
  }
  if (choice.kind == LiveKind::none) return nullptr;
  // Null when the graph display is no SDL window; LiveView then makes its own display. A shared
  // window is only borrowed and must outlive the view.
  auto* sharedWindow = dynamic_cast<SdlDisplay*>(&graphDisplay);
  return std::make_unique<LiveView>(choice, sharedWindow, [&mainWakeup] { mainWakeup.notify(); });
}

}  // namespace mevrak
