#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "graph/frame_changes.h"
#include "graph/graphics_display.h"

struct SDL_Window;
struct SDL_Surface;

namespace mevrak {

/// The graphics screen in a window (MEVRAK_DISPLAY=window): titled "mevrak", the 640 by 480 pixels scaled by
/// the largest whole number that fits the desktop, nearest-neighbour, through the palette. A key in the
/// window, or closing it, is a key press. Only the parts of a frame that changed since the last one are
/// scaled and sent to the display server.
///
/// SDL is started at the first question, not before: a logging run without a graph never touches the display
/// server. The window exists only while the screen is shown; while it is, the input descriptor is the display
/// server's connection, so a key wait blocks in poll().
class SdlDisplay final : public GraphicsDisplay {
 public:
  /// Standard error gets one line when no window can be opened (SDL or its display server is missing); only
  /// the first failure is told. From the thread that finds it: the line goes through `writeErrorLine`.
  SdlDisplay() = default;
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

  bool isWindow() const override { return true; }
  void setTitle(std::string title) override;
  /// SDL keeps data for each thread that calls it and frees it only for threads of its own.
  void releaseThreadData() override;
  /// Where Xlib allows it (libX11 1.7 on), a window whose loss ends the picture alone takes the loss of its X
  /// server over from Xlib, which would end the process: takeInput then says `lost`, and the display shows
  /// nothing any more.
  void takeServerLoss(ServerLoss loss) override;

  /// The whole-number scale of the window, once shown.
  int scale() const { return scale_; }

  /// Where the graph goes when no window can be opened, as that line says it: "as text" unless set.
  void setShownInstead(std::string where) { shownInstead_ = std::move(where); }

 private:
  enum class Started { notYet, yes, failed };
  /// How the window's surface stands against the last look.
  enum class Fit { same, changed, failed };

  void findInputDescriptor();
  /// The display server went away under a window whose loss ends the picture alone.
  bool serverLost() const;
  void reportNoWindow(const std::string& reason);
  /// Handles every event SDL has, keeping note of a key or a close for takeInput.
  void pumpEvents();
  /// Takes the window's surface as it is now: the scale, the place of the frame in it.
  Fit fitWindow();
  /// Scales an area of the shown frame into the scaled frame.
  void scaleArea(const FrameArea& area);
  void showWholeFrame();
  void showAreas(const std::vector<FrameArea>& areas);

  Started started_ = Started::notYet;
  std::string title_ = "mevrak";
  SDL_Window* window_ = nullptr;
  /// Owned by the window; replaced by SDL when the window changes size.
  SDL_Surface* windowSurface_ = nullptr;
  int windowWidth_ = 0;
  int windowHeight_ = 0;
  /// The shown frame scaled, in the palette's colours, from which changed parts are sent.
  SDL_Surface* scaledFrame_ = nullptr;
  std::uint32_t palette_[16] = {};
  int scale_ = 1;
  /// Where the scaled frame starts in the window.
  int left_ = 0;
  int top_ = 0;
  int inputFd_ = -1;
  /// A timer descriptor that stands in for a display server connection SDL does not tell of.
  int pacingFd_ = -1;
  DisplayInput pending_ = DisplayInput::none;
  /// The frame the window shows, so an unchanged frame is not drawn again.
  std::vector<std::uint8_t> shownFrame_;
  bool reported_ = false;
  std::string shownInstead_ = "as text";
};

/// The whole-number scale of a 640 by 480 window on a desktop of the given size: the largest that fits, at
/// least 1.
int wholeScaleFor(int desktopWidth, int desktopHeight);

}  // namespace mevrak
