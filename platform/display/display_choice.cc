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

namespace {

/// A window chosen by itself, where the terminal takes its place when no window can be opened: tried at the
/// first question, and then the one display of the run.
class WindowElseTerminal final : public GraphicsDisplay {
 public:
  explicit WindowElseTerminal(TerminalOutlet terminal) : terminal_(terminal) {
    window_->setShownInstead("in the terminal");
  }

  bool canShow() override { return chosen().canShow(); }
  bool show() override { return chosen().show(); }
  void hide() override {
    if (chosen_) chosen_->hide();
  }
  void present(const GraphicsScreen& screen) override {
    if (chosen_) chosen_->present(screen);
  }
  int inputDescriptor() const override { return chosen_ ? chosen_->inputDescriptor() : -1; }
  DisplayInput takeInput() override { return chosen_ ? chosen_->takeInput() : DisplayInput::none; }
  bool presentFailed() const override { return chosen_ && chosen_->presentFailed(); }
  bool isWindow() const override { return chosen_ && chosen_->isWindow(); }
  void setTitle(std::string title) override {
    if (chosen_) chosen_->setTitle(std::move(title));
  }
  void releaseThreadData() override {
    if (chosen_) chosen_->releaseThreadData();
  }
  void takeServerLoss(ServerLoss loss) override {
    if (chosen_) chosen_->takeServerLoss(loss);
  }

  /// The window when SDL starts, otherwise the terminal.
  GraphicsDisplay& chosen() {
    if (!chosen_) {
      if (window_->canShow()) {
        chosen_ = std::move(window_);
      } else {
        window_.reset();
        chosen_ = std::make_unique<TerminalDisplay>(terminal_);
      }
    }
    return *chosen_;
  }

 private:
  TerminalOutlet terminal_;
  std::unique_ptr<SdlDisplay> window_ = std::make_unique<SdlDisplay>();
  std::unique_ptr<GraphicsDisplay> chosen_;
};

}  // namespace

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
  // A live window starts SDL on its own thread and shares the display with the graph: it is left to do so.
  const char* live = std::getenv("MEVRAK_LIVE");
  bool liveWindow = live != nullptr && std::string_view(live) == "window";
  if (choice.kind != DisplayKind::window || !choice.chosenByItself || shown == TerminalShown::no ||
      graph == GraphAhead::no || liveWindow) {
    return openDisplay(choice, terminal);
  }
  // Where the named display server cannot give a window, the terminal shows the graph.
  auto display = std::make_unique<WindowElseTerminal>(terminal);
  if (graph == GraphAhead::alone) display->chosen();
  return display;
}

}  // namespace mevrak
