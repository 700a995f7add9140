#pragma once

#include <memory>
#include <string>

#include "graph/graphics_display.h"

namespace mevrak {

/// How the graphics screen is shown.
enum class DisplayKind { window, png, none };

struct DisplayChoice {
  DisplayKind kind = DisplayKind::none;
  /// The image file of `png`.
  std::string pngPath;
  /// A line for standard error when the setting cannot be used; empty when it can. The graph
  /// is refused then.
  std::string problem;
};

/// The choice by MEVRAK_DISPLAY (`setting`, null when unset): "window", "png:FILE" or "none".
/// Unset, it is a window when a display server is named (DISPLAY or WAYLAND_DISPLAY set), and
/// none otherwise.
DisplayChoice chooseDisplay(const char* setting, bool displayServerNamed);

/// The display for a choice. A window whose SDL does not start cannot show the screen, as
/// none; a choice with a problem refuses the graph with it.
std::unique_ptr<GraphicsDisplay> openDisplay(const DisplayChoice& choice);

/// The display the environment asks for; a setting that cannot be used refuses the graph.
std::unique_ptr<GraphicsDisplay> displayFromEnvironment();

}  // namespace mevrak
