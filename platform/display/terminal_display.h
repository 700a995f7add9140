#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "graph/graphics_display.h"
#include "platform/display/terminal_picture.h"

namespace mevrak {

/// The terminal the program runs on, as the terminal picture needs it.
struct TerminalOutlet {
  /// The terminal's output, -1 when standard output is no terminal that takes escape sequences (redirected:
  /// the text screen keeps its bytes).
  int outputFd = -1;
  /// Its keyboard, -1 when standard input is not that terminal.
  int inputFd = -1;
};

/// The graphics screen in the terminal (MEVRAK_DISPLAY=terminal[:FORM]): the frame, drawn by libchafa as
/// sixel, kitty or iTerm2 pixels where the terminal shows them, otherwise as symbol art over the whole
/// terminal with the labels and the panel as text. It is drawn on the terminal's alternate screen with the
/// cursor hidden, so the text screen comes back as it was when the graph ends; every end of the program gives
/// both back. A change of the terminal's size draws it again. Keys come from the keyboard.
class TerminalDisplay final : public GraphicsDisplay {
 public:
  /// `form`: the form asked for; none to find it (chafa's terminal database from the environment, and the
  /// terminal's answer to a device-attributes query). `report` gets one line when libchafa cannot be loaded;
  /// standard error by default.
  explicit TerminalDisplay(TerminalOutlet outlet, std::optional<PictureForm> form = std::nullopt,
                           std::function<void(std::string_view)> report = {});
  ~TerminalDisplay() override;
  TerminalDisplay(const TerminalDisplay&) = delete;
  TerminalDisplay& operator=(const TerminalDisplay&) = delete;

  /// Standard output is a terminal with escape sequences and libchafa loads.
  bool canShow() override;
  bool show() override;
  void hide() override;
  void present(const GraphicsScreen& screen) override;
  /// Becomes readable when the terminal's size changed; -1 with standard input elsewhere, so that the end of
  /// that input ends the wait as it does for an image.
  int inputDescriptor() const override;
  /// `key` for a key typed while the terminal was asked what it shows; a change of size draws the picture
  /// again.
  DisplayInput takeInput() override;

  /// The form of the picture, once shown.
  std::optional<PictureForm> form() const { return form_; }

 private:
  PictureForm findForm();
  void draw();
  std::string symbolArt(const TerminalSize& size) const;
  std::string pixelPicture(const TerminalSize& size) const;

  TerminalOutlet outlet_;
  std::optional<PictureForm> asked_;
  std::optional<PictureForm> form_;
  std::function<void(std::string_view)> report_;
  enum class Loaded { notYet, yes, failed };
  Loaded loaded_ = Loaded::notYet;
  bool shown_ = false;
  bool keyTyped_ = false;
  int resizeFd_ = -1;
  std::vector<std::uint8_t> frame_;
  std::vector<std::uint8_t> drawnFrame_;
  TerminalSize drawnSize_;
};

/// The terminal's size as the system tells it; all zero when it does not.
TerminalSize terminalSize(int fd);

}  // namespace mevrak
