#pragma once

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "core/helper_threads.h"
#include "core/reading_receiver.h"
#include "graph/graphics_display.h"
#include "graph/live_picture.h"

namespace mevrak {

struct Program;

/// Where MEVRAK_LIVE sends the live picture.
enum class LiveKind { none, window, png };

struct LiveChoice {
  LiveKind kind = LiveKind::none;
  /// The image file of `png`.
  std::string pngPath;
  /// A line for standard error when the setting is refused; empty when it is not.
  std::string problem;
  /// DISPLAY or WAYLAND_DISPLAY names a display server, as a window needs.
  bool serverNamed = false;
};

/// Why a new image file may not replace what stands at `path`; empty when it may.
using ReplaceRefusal = std::function<std::string(const std::string& path)>;

/// The choice by MEVRAK_LIVE (`setting`, null when unset): "window" or "png:FILE". A FILE that `refusalFor`
/// refuses is refused, as is any other value.
LiveChoice chooseLive(const char* setting, bool serverNamed, const ReplaceRefusal& refusalFor);

/// Makes the display of a live picture that has none to share: a window, or the image file of `choice`.
using LiveDisplayMaker = std::function<std::unique_ptr<GraphicsDisplay>(const LiveChoice& choice)>;

/// The live picture of a logging run: after each reading the plot screen of the readings so far, in a window
/// or as a whole PNG file. The sampling path only hands the reading over; a drawing thread of its own, at
/// ordinary priority, draws, encodes and shows the latest state, skipping pictures when it falls behind,
/// never readings.
class LiveView final : public ReadingReceiver {
 public:
  /// `sharedWindow`: the graph view's window, when it has one, which a live window then uses too, so that the
  /// graph after the run replaces the live picture in it. `wakeMain` wakes the main thread when a key came in
  /// the window.
  LiveView(const LiveChoice& choice, GraphicsDisplay* sharedWindow, const LiveDisplayMaker& makeDisplay,
           HelperThreads& threads, std::function<void()> wakeMain);
  ~LiveView() override;
  LiveView(const LiveView&) = delete;
  LiveView& operator=(const LiveView&) = delete;

  void loggingStarted(const RunOptions& options, const RunInfo& info) override;
  void readingTaken(const TakenReading& reading, const ReadingPlace& place) override;
  /// Waits for the picture of the last reading, then lets the thread go.
  void loggingEnded(RunEnd end, const RunInfo& info, const SampleStats& stats) override;
  bool takeStopKey() override { return stopKey_.exchange(false); }

 private:
  void drawLoop();
  void stopThread();

  LiveKind kind_;
  std::unique_ptr<GraphicsDisplay> ownDisplay_;
  GraphicsDisplay* display_;
  bool shared_;
  bool serverNamed_;
  std::function<void()> wakeMain_;
  HelperThreads& threads_;
  std::unique_ptr<ThreadWakeup> wake_;
  std::unique_ptr<HelperThread> thread_;

  std::mutex mutex_;
  std::optional<LiveReadings> readings_;
  bool changed_ = false;
  bool stopping_ = false;

  std::atomic<bool> stopKey_{false};
  bool graphAfter_ = false;
};

/// What of the run's own files a path names, in words; empty when none.
using OwnFileCheck = std::function<std::string(const std::string& path)>;

/// The live view of `choice`, before the instrument is touched; null when none is chosen. A refused choice,
/// or a picture that would replace what `ownFileNamed` counts as the run's own, ends the program with its
/// line on standard error and the exit status of a refused run. A window shares `graphDisplay` when that is a
/// window too.
std::unique_ptr<ReadingReceiver> openLiveView(Program& program, LiveChoice choice,
                                              GraphicsDisplay& graphDisplay, const OwnFileCheck& ownFileNamed,
                                              const LiveDisplayMaker& makeDisplay, HelperThreads& threads,
                                              std::function<void()> wakeMain);

}  // namespace mevrak
