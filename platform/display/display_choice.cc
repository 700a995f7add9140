#include "platform/display/display_choice.h"

#include <unistd.h>

#include <cstdlib>
#include <string_view>

#include "platform/display/png_display.h"
#include "platform/display/sdl_display.h"

namespace mevrak {

namespace {

constexpr std::string_view pngPrefix = "png:";

/// A variable counts as set when it is there and not empty.
bool isSet(const char* value) { return value != nullptr && *value != '\0'; }

}  // namespace

DisplayChoice chooseDisplay(const char* setting, bool displayServerNamed) {
  if (setting == nullptr) return {displayServerNamed ? DisplayKind::window : DisplayKind::none, {}, {}};
  std::string_view value = setting;
  if (value == "window") return {DisplayKind::window, {}, {}};
  if (value == "none") return {DisplayKind::none, {}, {}};
  if (value.starts_with(pngPrefix) && value.size() > pngPrefix.size()) {
    return {DisplayKind::png, std::string(value.substr(pngPrefix.size())), {}};
  }
  return {DisplayKind::none, {}, "MEVRAK_DISPLAY=" + std::string(value) + " is not window, png:FILE or none"};
}

std::unique_ptr<GraphicsDisplay> openDisplay(const DisplayChoice& choice) {
  if (!choice.problem.empty()) return std::make_unique<NoDisplay>(choice.problem);
  switch (choice.kind) {
    case DisplayKind::window:
      return std::make_unique<SdlDisplay>();
    case DisplayKind::png:
      return std::make_unique<PngDisplay>(choice.pngPath);
    case DisplayKind::none:
      break;
  }
  return std::make_unique<NoDisplay>();
}

std::unique_ptr<GraphicsDisplay> displayFromEnvironment() {
  bool serverNamed = isSet(std::getenv("DISPLAY")) || isSet(std::getenv("WAYLAND_DISPLAY"));
  return openDisplay(chooseDisplay(std::getenv("MEVRAK_DISPLAY"), serverNamed));
}

}  // namespace mevrak
