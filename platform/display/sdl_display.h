#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "graph/graphics_display.h"

struct SDL_Window;
struct SDL_Renderer;
struct SDL_Texture;

namespace mevrak {

/// The graphics screen in a window (MEVRAK_DISPLAY=window): titled "mevrak", the 640 by 480
/// pixels scaled by the largest whole number that fits the desktop, nearest-neighbour, through
/// the palette. A key in the window, or closing it, is a key press.
///
/// SDL is started at the first question, not before: a logging run without a graph never
/// touches the display server. The window exists only while the screen is shown; while it is,
/// the input descriptor is the display server's connection, so a key wait blocks in poll().
class SdlDisplay final : public GraphicsDisplay {
 public:
  /// `report` gets one line when no window can be opened (SDL or its display server is
  /// missing); only the first failure is told. Standard error by default.
  explicit SdlDisplay(std::function<void(std::string_view)> report = {});
  ~SdlDisplay() override;
  SdlDisplay(const SdlDisplay&) = delete;
  SdlDisplay& operator=(const SdlDisplay&) = delete;

  /// True when SDL's video starts.
  bool canShow() override;
  bool show() override;
  void hide() override;
  void present(const GraphicsScreen& screen) override;
  int inputDescriptor() const override { return inputFd_; }
  DisplayInput takeInput() override;

  /// The window's title, "mevrak" unless set; a window already shown takes it at once.
  void setTitle(std::string title);

  /// SDL keeps data for each thread that calls it and frees it only for threads of its own:
  /// another thread that used the display lets go of its data before it ends.
  void releaseThreadData();

  /// The whole-number scale of the window, once shown.
  int scale() const { return scale_; }

 private:
  enum class Started { notYet, yes, failed };

  void findInputDescriptor();
  void reportNoWindow(const std::string& reason);
  /// Handles every event SDL has, keeping note of a key or a close for takeInput.
  void pumpEvents();
  void render();

  Started started_ = Started::notYet;
  std::string title_ = "mevrak";
  SDL_Window* window_ = nullptr;
  SDL_Renderer* renderer_ = nullptr;
  SDL_Texture* texture_ = nullptr;
  int scale_ = 1;
  int inputFd_ = -1;
  /// A timer descriptor that stands in for a display server connection SDL does not tell of.
  int pacingFd_ = -1;
  DisplayInput pending_ = DisplayInput::none;
  /// The frame the window shows, so an unchanged frame is not drawn again.
  std::vector<std::uint8_t> shownFrame_;
  std::function<void(std::string_view)> report_;
  bool reported_ = false;
};

/// The whole-number scale of a 640 by 480 window on a desktop of the given size: the largest
/// that fits, at least 1.
int wholeScaleFor(int desktopWidth, int desktopHeight);

}  // namespace mevrak
