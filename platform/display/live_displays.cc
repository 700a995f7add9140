/*
 * Binds the live view to this machine: each function passes concrete pieces (an environment
 * lookup, a file check, a display factory, helper threads, a wake-up) into code that takes them as
 * arguments. openLiveView is the entry that joins them, using liveChoiceFor for the decision and
 * makeLiveDisplay as the factory.
 */
#include "platform/display/live_displays.h"

#include <cstdlib>
#include <utility>

#include "platform/clocks/wakeup.h"
#include "platform/display/png_display.h"
#include "platform/display/sdl_display.h"
#include "platform/files/replace_target.h"
#include "platform/ordinary_thread.h"

namespace mevrak {

namespace {

/// A window needs a display server, named by DISPLAY or WAYLAND_DISPLAY.
bool displayServerNamed() {
  for (const char* name : {"DISPLAY", "WAYLAND_DISPLAY"}) {
    const char* value = std::getenv(name);
    // A variable that is set but empty counts as naming no server.
    if (value != nullptr && *value != '\0') return true;
  }
  return false;
}

}  // namespace

LiveChoice liveChoiceFor(const char* setting) {
  return chooseLive(setting, displayServerNamed(),
                    [](const std::string& path) { return replaceRefusal(path); });
}

std::unique_ptr<GraphicsDisplay> makeLiveDisplay(const LiveChoice& choice) {
  if (choice.kind == LiveKind::png) {
    return std::make_unique<PngDisplay>(choice.pngPath, "the live picture", kLivePngSettings,
                                        ImageReplacement::bySpareFile);
  }
  return std::make_unique<SdlDisplay>();
}

std::unique_ptr<ReadingReceiver> openLiveView(Program& program, const char* setting,
                                              GraphicsDisplay& graphDisplay, const Wakeup& mainWakeup,
                                              const OwnFileCheck& ownFileNamed) {
  // Static, so a reference to it stays valid after this call returns; the lambda's reference
  // likewise needs mainWakeup to outlive its use.
  static OrdinaryThreads threads;
  return openLiveView(program, liveChoiceFor(setting), graphDisplay, ownFileNamed, makeLiveDisplay, threads,
                      [&mainWakeup] { mainWakeup.notify(); });
}

}  // namespace mevrak
