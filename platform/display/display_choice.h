#pragma once

#include <memory>
#include <optional>
#include <string>

#include "graph/graphics_display.h"
#include "platform/display/terminal_display.h"
#include "platform/display/terminal_picture.h"

namespace mevrak {

/// How the graphics screen is shown.
enum class DisplayKind { window, terminal, png, none };

struct DisplayChoice {
  DisplayKind kind = DisplayKind::none;
  /// The image file of `png`.
  std::string pngPath;
  /// A line for standard error when the setting cannot be used; empty when it can. The graph is refused then.
  std::string problem;
  /// The form `terminal:FORM` asks for; none to find it.
  std::optional<PictureForm> pictureForm = std::nullopt;
  /// Unset, it was chosen by itself: a window where no window can be opened falls to the terminal.
  bool chosenByItself = false;
};

/// Whether a terminal shows the text screen (standard output is one that takes escape sequences).
enum class TerminalShown { no, yes };

/// The choice by MEVRAK_DISPLAY (`setting`, null when unset): "window", "terminal", "terminal:FORM" (sixel,
/// kitty, iterm, symbols), "png:FILE" or "none". Unset, it is a window when a display server is named
/// (DISPLAY or WAYLAND_DISPLAY set), otherwise the terminal when one shows the text screen, and none
/// otherwise.
DisplayChoice chooseDisplay(const char* setting, bool displayServerNamed,
                            TerminalShown terminal = TerminalShown::no);

/// The display for a choice. A window whose SDL does not start cannot show the screen, as none; a choice with
/// a problem refuses the graph with it.
std::unique_ptr<GraphicsDisplay> openDisplay(const DisplayChoice& choice, TerminalOutlet terminal = {});

/// Whether the run will show a graph, and when; only then is a window chosen by itself tried, so that the
/// terminal can take its place.
enum class GraphAhead {
  no,
  /// The graph of a file: the window is tried at once.
  alone,
  /// The graph after logging: the window is tried when the graph is first asked for. The main thread logs at
  /// real-time priority, which every thread SDL starts would inherit.
  afterLogging,
};

/// The display the environment asks for; a setting that cannot be used refuses the graph.
std::unique_ptr<GraphicsDisplay> displayFromEnvironment(TerminalOutlet terminal = {},
                                                        GraphAhead graph = GraphAhead::no);

}  // namespace mevrak
