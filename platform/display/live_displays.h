#pragma once

#include <functional>
#include <memory>
#include <string_view>

#include "graph/graphics_display.h"
#include "graph/live_view.h"

namespace mevrak {

struct Program;
class Wakeup;

/// The choice by MEVRAK_LIVE (`setting`, null when unset) on this machine: an image file may replace only a
/// regular file, and a window needs a display server named by DISPLAY or WAYLAND_DISPLAY.
LiveChoice liveChoiceFor(const char* setting);

/// The display of a live view that shares none: a window through SDL, or the PNG file.
std::unique_ptr<GraphicsDisplay> makeLiveDisplay(const LiveChoice& choice);

/// The live view that MEVRAK_LIVE asks for (openLiveView of the graph), with this machine's displays and
/// helper threads; `mainWakeup` wakes the main thread for a key in the window.
std::unique_ptr<ReadingReceiver> openLiveView(Program& program, const char* setting,
                                              GraphicsDisplay& graphDisplay, const Wakeup& mainWakeup,
                                              const OwnFileCheck& ownFileNamed);

}  // namespace mevrak
