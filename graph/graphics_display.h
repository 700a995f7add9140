#pragma once

#include <string>
#include <utility>

#include "graph/graphics_screen.h"

namespace mevrak {

/// What came from a display since the last look.
enum class DisplayInput {
  none,
  key,
  closed,
  /// Its display server went away: nothing can be shown there any more.
  lost,
};

/// What the loss of a window's display server ends.
enum class ServerLoss {
  /// The program, as a graph view's window does.
  endsProgram,
  /// The picture alone, which the display then tells as `DisplayInput::lost`: a live picture's window, which
  /// a logging run does not need.
  endsPicture,
};

/// Where the graphics screen is seen: a window, an image file, or nowhere. The frame buffer is the screen; a
/// display only shows it.
class GraphicsDisplay {
 public:
  virtual ~GraphicsDisplay() = default;
  /// Whether the graphics screen can be shown here at all.
  virtual bool canShow() = 0;
  /// Brings the graphics screen into view (a window opens). False when that fails; nothing has changed then.
  virtual bool show() = 0;
  /// Takes it out of view again.
  virtual void hide() = 0;
  /// Shows the frame as `screen` holds it now. Called each time the program waits for a key with the graphics
  /// screen shown.
  virtual void present(const GraphicsScreen& screen) = 0;
  /// Becomes readable when input may have come from the display, so a key wait can poll() it with the
  /// keyboard; -1 when the display has no input.
  virtual int inputDescriptor() const = 0;
  /// Takes all input that came; `key` when a key was pressed in the display, else `closed` when its window
  /// was closed. Either is a key press to a key wait. `lost` only where the loss of the display server ends
  /// the picture alone.
  virtual DisplayInput takeInput() = 0;
  /// Why the graph may not be shown here as it was asked for (a setting nobody understands, an image file
  /// that would replace what is no regular file); empty when it may.
  virtual std::string refusal() const { return {}; }
  /// The image file each frame is written to; empty for a display that writes none.
  virtual std::string imagePath() const { return {}; }
  /// A frame could not be shown where it was asked to be (an image file that could not be written).
  virtual bool presentFailed() const { return false; }
  /// A window on the desktop, which the live picture may share with the graph after the run.
  virtual bool isWindow() const { return false; }
  /// The title of a window, "mevrak" unless set; a window already shown takes it at once.
  virtual void setTitle(std::string title) { (void)title; }
  /// A display used from a helper thread lets go of what it keeps for that thread, on that thread, before the
  /// thread ends.
  virtual void releaseThreadData() {}
  /// How a window takes the loss of its display server from now on; `endsProgram` unless set.
  virtual void takeServerLoss(ServerLoss loss) { (void)loss; }
};

/// No display: the graphics screen cannot be shown. With a refusal, it stands for a setting that cannot be
/// used.
class NoDisplay final : public GraphicsDisplay {
 public:
  NoDisplay() = default;
  explicit NoDisplay(std::string refusal) : refusal_(std::move(refusal)) {}
  bool canShow() override { return false; }
  bool show() override { return false; }
  void hide() override {}
  void present(const GraphicsScreen&) override {}
  int inputDescriptor() const override { return -1; }
  DisplayInput takeInput() override { return DisplayInput::none; }
  std::string refusal() const override { return refusal_; }

 private:
  std::string refusal_;
};

}  // namespace mevrak
