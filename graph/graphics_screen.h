#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

namespace mevrak {

/// Colour numbers of the graphics screen's palette.
namespace colour {
inline constexpr int black = 0;
inline constexpr int lightGrey = 7;
inline constexpr int white = 15;
/// No fill or no border for a viewport; the foreground colour (15) for a line.
inline constexpr int none = -1;
}  // namespace colour

/// One palette entry as the VGA holds it: 6 bits a channel, 0..63.
struct PaletteEntry {
  std::uint8_t red = 0;
  std::uint8_t green = 0;
  std::uint8_t blue = 0;
};

/// The standard VGA 16-colour palette, indexed by colour number.
inline constexpr std::array<PaletteEntry, 16> vgaPalette = {{
    {0, 0, 0},
    {0, 0, 42},
    {0, 42, 0},
    {0, 42, 42},
    {42, 0, 0},
    {42, 0, 42},
    {42, 21, 0},
    {42, 42, 42},
    {21, 21, 21},
    {21, 21, 63},
    {21, 63, 21},
    {21, 63, 63},
    {63, 21, 21},
    {63, 21, 63},
    {63, 63, 21},
    {63, 63, 63},
}};

/// A 6-bit channel level as an 8-bit one: v * 255 / 63 rounded to nearest (the palette's levels 0, 21, 42 and
/// 63 give exactly 0, 85, 170 and 255).
constexpr std::uint8_t eightBitLevel(std::uint8_t sixBit) {
  return static_cast<std::uint8_t>((sixBit * 255 + 31) / 63);
}

/// Every pixel drawn.
inline constexpr std::uint16_t solidStyle = 0xFFFF;

/// A point given to the drawing operations: world coordinates while the window is on, viewport pixels
/// (fractions allowed, y downward) while it is off.
struct GraphPoint {
  float x = 0;
  float y = 0;
};

/// A screen pixel. Its coordinates are signed 16-bit values and may lie off the screen.
struct ScreenPixel {
  int x = 0;
  int y = 0;
  friend bool operator==(const ScreenPixel&, const ScreenPixel&) = default;
};

/// A window's corners in world coordinates.
struct WindowCorners {
  double xLow = 0;
  double xHigh = 0;
  double yLow = 0;
  double yHigh = 0;
};

/// The clip rectangle in screen pixels, bounds inclusive. Viewport coordinates count from (`xMin`, `yMin`).
struct Viewport {
  int xMin = 0;
  int yMin = 0;
  int xMax = 639;
  int yMax = 479;
  int xSpan() const { return xMax - xMin; }
  int ySpan() const { return yMax - yMin; }
  friend bool operator==(const Viewport&, const Viewport&) = default;
};

/// The 640 by 480, 16-colour graphics screen as a frame buffer of colour numbers, with its viewport, world
/// window and current point. Drawing happens at once into the buffer; the display outlets show the buffer as
/// it is.
///
/// Drawing operations, `setViewport` and `setWindow` raise 5 while the text screen is shown (before
/// `switchOn`, after `switchOff`).
class GraphicsScreen {
 public:
  static constexpr int width = 640;
  static constexpr int height = 480;
  static constexpr int cellWidth = 8;
  static constexpr int cellHeight = 16;

  GraphicsScreen();

  /// The switch to the graphics screen: every pixel colour 0, the viewport the whole screen, the window off,
  /// the current point (320, 240).
  void switchOn();
  /// The switch back to the text screen: the state above ends.
  void switchOff();
  bool isOn() const { return on_; }

  /// A new viewport from two corners in any order; `fillColour` fills it and `borderColour` draws a one-pixel
  /// frame just outside it (`colour::none`: neither). The current point becomes its centre. Raises 5 for
  /// equal x or y values or a corner off the screen, and the viewport stays as it was.
  void setViewport(ScreenPixel corner1, ScreenPixel corner2, int fillColour, int borderColour);
  /// Maps world coordinates onto the viewport, y upward. Raises 5 for equal x or y values, and the window is
  /// left off.
  void setWindow(GraphPoint corner1, GraphPoint corner2);
  /// Moves the current point to `point` and sets it in colour 15 when it lies inside the viewport. Raises 6
  /// when the point maps beyond the 32-bit range.
  void plotPoint(GraphPoint point);
  /// The point's pixel with a solid arm `reach` pixels long to each side, across and down, clipped to the
  /// viewport: a point that is seen. The current point becomes the point's pixel. Raises 6 as `plotPoint`.
  void plotMark(GraphPoint point, int reach);
  /// A line from the current point to `end`, which becomes the current point. `colour`: `colour::none` for
  /// 15, above 15 drawn as 15. Raises 6 as `plotPoint`.
  void lineTo(GraphPoint end, int colour, std::uint16_t style);
  /// A line from `start` to `end`, which becomes the current point. Raises 6 as `plotPoint`.
  void drawLine(GraphPoint start, GraphPoint end, int colour, std::uint16_t style);

  /// The screen pixel that the drawing operations map `point` to. Raises 5 while the text screen is shown and
  /// 6 as `plotPoint`.
  ScreenPixel mappedPoint(GraphPoint point) const;
  /// The pixels that `lineTo` in colour 15, solid, sets between two screen pixels.
  void drawSolidLine(ScreenPixel start, ScreenPixel end);
  /// The pixels of column `x` between rows `y1` and `y2` (either order) inside the viewport, in colour 15:
  /// those that a solid vertical line between them sets.
  void drawColumnSpan(int x, int y1, int y2);
  void moveTo(ScreenPixel point) { currentPoint_ = point; }

  /// A world coordinate on the window's axis from `low` with `scale` pixels a unit, before the viewport's
  /// origin is added: the nearest whole number, a half going to the even one. Raises 6 beyond the signed
  /// 32-bit range.
  static std::int32_t windowCoordinate(double value, double low, double scale);

  /// The glyph of `code` in colour 15 on colour 0, filling the text cell at `row`, `column` (1..30, 1..80; a
  /// cell off the grid is ignored).
  void drawCell(int row, int column, unsigned char code);
  /// Moves text rows 2..lastRow up by one text row (16 pixel rows), whatever they show; the pixel rows of
  /// `lastRow` become colour 0.
  void scrollTextRows(int lastRow);
  /// Text rows firstRow..lastRow become colour 0.
  void clearTextRows(int firstRow, int lastRow);

  /// The colour number of a pixel on the screen.
  int pixel(int x, int y) const { return pixels_[index(x, y)]; }
  /// Every pixel, row by row from the top, `width` a row.
  std::span<const std::uint8_t> pixels() const { return pixels_; }
  ScreenPixel currentPoint() const { return currentPoint_; }
  const Viewport& viewport() const { return viewport_; }
  bool windowOn() const { return window_.on; }
  /// The window's corners, lowest first, when it is on with finite scales. Between them x and y map onto the
  /// viewport in order (a higher value never maps left of or below a lower one) and never fail.
  std::optional<WindowCorners> orderedWindow() const;

 private:
  struct Window {
    bool on = false;
    double xLow = 0;
    double xHigh = 1;
    double yLow = 0;
    double yHigh = 1;
    double xScale = 1;
    double yScale = 1;
  };

  static std::size_t index(int x, int y) { return static_cast<std::size_t>(y) * width + x; }

  void refuseWhileText() const;
  ScreenPixel mapPoint(GraphPoint point) const;
  void rescaleWindow();
  void fillRectangle(const Viewport& area, std::uint8_t colour);
  void drawBorder(std::uint8_t colour);
  void setScreenPixel(int x, int y, std::uint8_t colour);
  void drawClipped(ScreenPixel start, ScreenPixel end, int colour, std::uint16_t style);
  void fillPixelRows(int firstRow, int lastRow, std::uint8_t colour);

  std::vector<std::uint8_t> pixels_;
  bool on_ = false;
  Viewport viewport_;
  Window window_;
  ScreenPixel currentPoint_{320, 240};
};

}  // namespace mevrak
