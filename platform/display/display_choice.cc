#include "platform/display/display_choice.h"

#include <cstdlib>
#include <string_view>

#include "platform/display/png_display.h"
#include "platform/display/sdl_display.h"

namespace mevrak {

namespace {

constexpr std::string_view pngPrefix = "png:";
constexpr std::string_view terminalPrefix = "terminal:";

/// A variable counts as set when it is there and not empty.
bool isSet(const char* value) { return value != nullptr && *value != '\0'; }

std::string notUnderstood(std::string_view value) {
  return "MEVRAK_DISPLAY=" + std::string(value) + " is not window, terminal[:FORM], png:FILE or none";
}

}  // namespace

DisplayChoice chooseDisplay(const char* setting, bool displayServerNamed, TerminalShown terminal) {
  if (setting == nullptr) {
    DisplayChoice choice;
    choice.chosenByItself = true;
    if (displayServerNamed) {
      choice.kind = DisplayKind::window;
    } else if (terminal == TerminalShown::yes) {
      choice.kind = DisplayKind::terminal;
    }
    return choice;
  }
  std::string_view value = setting;
  if (value == "window") return {DisplayKind::window, {}, {}};
  if (value == "none") return {DisplayKind::none, {}, {}};
  if (value == "terminal") return {DisplayKind::terminal, {}, {}};
  if (value.starts_with(terminalPrefix)) {
    std::optional<PictureForm> form = pictureFormNamed(value.substr(terminalPrefix.size()));
    if (form) return {DisplayKind::terminal, {}, {}, form};
    return {DisplayKind::none, {}, notUnderstood(value)};
  }
  if (value.starts_with(pngPrefix) && value.size() > pngPrefix.size()) {
    return {DisplayKind::png, std::string(value.substr(pngPrefix.size())), {}};
  }
  return {DisplayKind::none, {}, notUnderstood(value)};
}

std::unique_ptr<GraphicsDisplay> openDisplay(const DisplayChoice& choice, TerminalOutlet terminal) {
  if (!choice.problem.empty()) return std::make_unique<NoDisplay>(choice.problem);
  switch (choice.kind) {
    case DisplayKind::window:
      return std::make_unique<SdlDisplay>();
    case DisplayKind::terminal:
      return std::make_unique<TerminalDisplay>(terminal, choice.pictureForm);
    case DisplayKind::png:
      return std::make_unique<PngDisplay>(choice.pngPath);
    case DisplayKind::none:
      break;
  }
  return std::make_unique<NoDisplay>();
}

std::unique_ptr<GraphicsDisplay> displayFromEnvironment(TerminalOutlet terminal, GraphAhead graph) {
  bool serverNamed = isSet(std::getenv("DISPLAY")) || isSet(std::getenv("WAYLAND_DISPLAY"));
  TerminalShown shown = terminal.outputFd >= 0 ? TerminalShown::yes : TerminalShown::no;
  DisplayChoice choice = chooseDisplay(std::getenv("MEVRAK_DISPLAY"), serverNamed, shown);
  // A live window starts SDL on its own thread and shares the display with the graph: it is
  // left to do so.
  const char* live = std::getenv("MEVRAK_LIVE");
  bool liveWindow = live != nullptr && std::string_view(live) == "window";
  if (choice.kind != DisplayKind::window || !choice.chosenByItself || shown == TerminalShown::no ||
      graph == GraphAhead::no || liveWindow) {
    return openDisplay(choice, terminal);
  }
  // Where the named display server cannot give a window, the terminal shows the graph: the
  // window is tried now, so that the choice stays one display.
  auto window = std::make_unique<SdlDisplay>();
  window->setShownInstead("in the terminal");
  if (window->canShow()) return window;
  return std::make_unique<TerminalDisplay>(terminal);
}

}  // namespace mevrak
