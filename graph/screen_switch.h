#pragma once

#include "graph/graphics_display.h"
#include "graph/graphics_screen.h"
#include "text/screen_device.h"

namespace mevrak {

/// The console's screen device when a graphics screen may be shown: in text mode everything goes to the text
/// screen (the terminal); in graphics mode the cells are drawn into the frame buffer, which `display` shows.
class ScreenSwitch final : public ScreenDevice {
 public:
  ScreenSwitch(ScreenDevice& textScreen, GraphicsScreen& graphics, GraphicsDisplay& display)
      : textScreen_(textScreen),
        graphics_(graphics),
        display_(display),
        textCursor_(textScreen.startCursor()) {}

  CellPosition startCursor() const override { return textScreen_.startCursor(); }
  /// Graphics: false, with nothing changed, when the display cannot show it; otherwise the display shows it
  /// and the frame buffer starts blank. Text: the display lets go and the text screen is cleared.
  bool setMode(ScreenMode mode) override;
  void writeCell(int row, int column, unsigned char code) override;
  void scrollUp(int lastRow) override;
  void clearRows(int firstRow, int lastRow) override;
  /// The terminal rings in either mode.
  void bell() override;
  /// The graphics screen has no cursor to show.
  void showCursor(int row, int column) override;

  ScreenMode mode() const { return mode_; }

 private:
  bool graphicsShown() const { return mode_ == ScreenMode::graphics; }

  ScreenDevice& textScreen_;
  GraphicsScreen& graphics_;
  GraphicsDisplay& display_;
  ScreenMode mode_ = ScreenMode::text;
  /// Where the text screen's cursor was left, so a bell can go out without moving it.
  CellPosition textCursor_;
};

}  // namespace mevrak
