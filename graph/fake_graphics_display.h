#pragma once

#include <cstdint>
#include <deque>
#include <string>
#include <vector>

#include "graph/graphics_display.h"

namespace mevrak {

/// A display that records what was asked of it ("show", "hide", "present", "title T", "release", "loss ends
/// picture"), keeps the last frame presented and hands out scripted input.
class FakeGraphicsDisplay final : public GraphicsDisplay {
 public:
  bool canShow() override { return available; }
  bool show() override;
  void hide() override { operations.push_back("hide"); }
  void present(const GraphicsScreen& screen) override;
  int inputDescriptor() const override { return descriptor; }
  DisplayInput takeInput() override;
  std::string refusal() const override { return refusalText; }
  std::string imagePath() const override { return imageFile; }
  bool presentFailed() const override { return presentFails; }
  bool isWindow() const override { return window; }
  void setTitle(std::string title) override { operations.push_back("title " + title); }
  void releaseThreadData() override { operations.push_back("release"); }
  void takeServerLoss(ServerLoss loss) override {
    operations.push_back(loss == ServerLoss::endsPicture ? "loss ends picture" : "loss ends program");
  }

  /// False: the graphics screen cannot be shown.
  bool available = true;
  /// True: it could be shown, but bringing it into view fails.
  bool showFails = false;
  int descriptor = -1;
  /// Handed out one at a time by takeInput, then none.
  std::deque<DisplayInput> input;
  std::string refusalText;
  std::string imageFile;
  bool presentFails = false;
  bool window = false;

  std::vector<std::string> operations;
  std::vector<std::uint8_t> presentedFrame;
};

}  // namespace mevrak
