#include "graph/graphics_screen.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <utility>

#include "core/numbered_error.h"
#include "graph/glyph_font.h"
#include "text/number_format.h"

namespace mevrak {

namespace {

constexpr int textRows = 30;
constexpr int textColumns = 80;

/// `colour::none` (any negative number) is the foreground colour 15, and a colour above 15 is drawn as 15.
std::uint8_t drawnColour(int colour) {
  return static_cast<std::uint8_t>(colour < 0 || colour > colour::white ? colour::white : colour);
}

/// Of a screen coordinate only the low 16 bits remain, read as a signed number.
int low16Bits(std::int64_t value) { return static_cast<std::int16_t>(static_cast<std::uint16_t>(value)); }

/// A mapped coordinate is the nearest whole number, a half going to the even one; beyond the signed 32-bit
/// range it fails with 6.
std::int32_t nearestCoordinate(double value) { return roundToWhole(value, NumberKind::Int32); }

/// Pixel i of a line is drawn when bit 15 - (i mod 16) of the style is 1.
bool styleDraws(std::uint16_t style, int i) { return (style >> (15 - i % 16) & 1) != 0; }

bool onScreen(ScreenPixel pixel) {
  return pixel.x >= 0 && pixel.x < GraphicsScreen::width && pixel.y >= 0 && pixel.y < GraphicsScreen::height;
}

namespace outside {
constexpr unsigned left = 1;
constexpr unsigned right = 2;
constexpr unsigned above = 4;
constexpr unsigned below = 8;
}  // namespace outside

/// The four outside-flags of a pixel against the viewport, bounds inclusive.
unsigned outsideFlags(ScreenPixel pixel, const Viewport& viewport) {
  unsigned flags = 0;
  if (pixel.x < viewport.xMin) flags |= outside::left;
  if (pixel.x > viewport.xMax) flags |= outside::right;
  if (pixel.y < viewport.yMin) flags |= outside::above;
  if (pixel.y > viewport.yMax) flags |= outside::below;
  return flags;
}

/// Where the line from (along1, across1) to (along2, across2) meets along = edge: across1 + (across2 -
/// across1)(edge - along1)/(along2 - along1), to the nearest whole number, a half going to the even one.
int edgeCrossing(int along1, int across1, int along2, int across2, int edge) {
  double exact = across1 + static_cast<double>(across2 - across1) * (edge - along1) / (along2 - along1);
  return nearestCoordinate(exact);
}

/// Moves an end that lies outside onto the first edge it lies beyond, taken in the order left, right, top,
/// bottom, along the line to `other`.
void moveOntoEdge(ScreenPixel& end, ScreenPixel other, unsigned flags, const Viewport& viewport) {
  if (flags & (outside::left | outside::right)) {
    int edge = flags & outside::left ? viewport.xMin : viewport.xMax;
    end = {edge, edgeCrossing(end.x, end.y, other.x, other.y, edge)};
  } else {
    int edge = flags & outside::above ? viewport.yMin : viewport.yMax;
    end = {edgeCrossing(end.y, end.x, other.y, other.x, edge), edge};
  }
}

/// The part of a line inside the viewport: none when both ends share an outside-flag; otherwise each end that
/// is outside is moved onto an edge, the first end before the second, until both are inside.
std::optional<std::pair<ScreenPixel, ScreenPixel>> clipToViewport(ScreenPixel first, ScreenPixel second,
                                                                  const Viewport& viewport) {
  // Each move puts an end on an edge for good, so four moves always settle it.
  for (int move = 0; move <= 4; ++move) {
    unsigned firstFlags = outsideFlags(first, viewport);
    unsigned secondFlags = outsideFlags(second, viewport);
    if (firstFlags & secondFlags) return std::nullopt;
    if (firstFlags == 0 && secondFlags == 0) return std::pair{first, second};
    if (firstFlags != 0) {
      moveOntoEdge(first, second, firstFlags, viewport);
    } else {
      moveOntoEdge(second, first, secondFlags, viewport);
    }
  }
  return std::nullopt;
}

/// A line runs from the end with the smaller x; a vertical one from its upper end.
void orderEnds(ScreenPixel& first, ScreenPixel& second) {
  if (second.x < first.x || (second.x == first.x && second.y < first.y)) std::swap(first, second);
}

/// Fewer rows than columns (a < dx): one pixel in each column; the decision value starts at 4a - dx, and
/// after each pixel a negative value keeps the row and adds 4a, any other moves one row toward the second end
/// and adds 4(a - dx).
template <class Visit>
void traceShallow(ScreenPixel first, int dx, int a, int rowStep, Visit& visit) {
  int decision = 4 * a - dx;
  int y = first.y;
  for (int i = 0; i <= dx; ++i) {
    visit(i, first.x + i, y);
    if (decision < 0) {
      decision += 4 * a;
    } else {
      y += rowStep;
      decision += 4 * (a - dx);
    }
  }
}

/// At least as many rows as columns (a >= dx > 0): one pixel in each row; the decision value starts at 4dx -
/// a, and after each pixel a negative value keeps the column and adds 4dx, any other moves one column right
/// and adds 4(dx - a).
template <class Visit>
void traceSteep(ScreenPixel first, int dx, int a, int rowStep, Visit& visit) {
  int decision = 4 * dx - a;
  int x = first.x;
  for (int i = 0; i <= a; ++i) {
    visit(i, x, first.y + i * rowStep);
    if (decision < 0) {
      decision += 4 * dx;
    } else {
      ++x;
      decision += 4 * (dx - a);
    }
  }
}

/// A vertical line (dx = 0): the a + 1 pixels of its column, from the upper end down.
template <class Visit>
void traceColumn(ScreenPixel first, int a, Visit& visit) {
  for (int i = 0; i <= a; ++i) visit(i, first.x, first.y + i);
}

/// Visits the pixels of the line between two ordered ends, numbered from the first end.
template <class Visit>
void traceLine(ScreenPixel first, ScreenPixel second, Visit visit) {
  int dx = second.x - first.x;
  int a = std::abs(second.y - first.y);
  int rowStep = second.y < first.y ? -1 : 1;
  if (a < dx) {
    traceShallow(first, dx, a, rowStep, visit);
  } else if (dx > 0) {
    traceSteep(first, dx, a, rowStep, visit);
  } else {
    traceColumn(first, a, visit);
  }
}

}  // namespace

GraphicsScreen::GraphicsScreen() : pixels_(static_cast<std::size_t>(width) * height, colour::black) {}

void GraphicsScreen::switchOn() {
  std::fill(pixels_.begin(), pixels_.end(), colour::black);
  on_ = true;
  viewport_ = Viewport{};
  window_ = Window{};
  currentPoint_ = {width / 2, height / 2};
}

void GraphicsScreen::switchOff() {
  on_ = false;
  viewport_ = Viewport{};
  window_ = Window{};
  currentPoint_ = {width / 2, height / 2};
}

void GraphicsScreen::refuseWhileText() const {
  if (!on_) raiseError(error::illegalFunctionCall);
}

void GraphicsScreen::setViewport(ScreenPixel corner1, ScreenPixel corner2, int fillColour, int borderColour) {
  refuseWhileText();
  if (corner1.x == corner2.x || corner1.y == corner2.y || !onScreen(corner1) || !onScreen(corner2)) {
    raiseError(error::illegalFunctionCall);
  }
  viewport_ = {std::min(corner1.x, corner2.x), std::min(corner1.y, corner2.y), std::max(corner1.x, corner2.x),
               std::max(corner1.y, corner2.y)};
  if (fillColour >= 0) fillRectangle(viewport_, drawnColour(fillColour));
  if (borderColour >= 0) drawBorder(drawnColour(borderColour));
  if (window_.on) rescaleWindow();
  currentPoint_ = {viewport_.xMin + (viewport_.xSpan() + 1) / 2,
                   viewport_.yMin + (viewport_.ySpan() + 1) / 2};
}

void GraphicsScreen::setWindow(GraphPoint corner1, GraphPoint corner2) {
  window_.on = false;
  refuseWhileText();
  if (corner1.x == corner2.x || corner1.y == corner2.y) raiseError(error::illegalFunctionCall);
  window_.xLow = std::min(corner1.x, corner2.x);
  window_.xHigh = std::max(corner1.x, corner2.x);
  window_.yLow = std::min(corner1.y, corner2.y);
  window_.yHigh = std::max(corner1.y, corner2.y);
  rescaleWindow();
  window_.on = true;
}

/// The scale factors stretch the window over the viewport's spans.
void GraphicsScreen::rescaleWindow() {
  window_.xScale = viewport_.xSpan() / (window_.xHigh - window_.xLow);
  window_.yScale = viewport_.ySpan() / (window_.yHigh - window_.yLow);
}

/// A point's screen pixel: through the window (y upward) when it is on, as viewport pixels when it is off,
/// then from the viewport's origin.
ScreenPixel GraphicsScreen::mapPoint(GraphPoint point) const {
  double x = point.x;
  double y = point.y;
  int px = 0;
  int py = 0;
  if (window_.on) {
    px = low16Bits(windowCoordinate(x, window_.xLow, window_.xScale));
    // y runs downward from the window's top.
    py = low16Bits(windowCoordinate(-y, -window_.yHigh, window_.yScale));
  } else {
    px = low16Bits(nearestCoordinate(x));
    py = low16Bits(nearestCoordinate(y));
  }
  return {low16Bits(viewport_.xMin + px), low16Bits(viewport_.yMin + py)};
}

std::optional<WindowCorners> GraphicsScreen::orderedWindow() const {
  const Window& w = window_;
  bool finite = std::isfinite(w.xLow) && std::isfinite(w.xHigh) && std::isfinite(w.yLow) &&
                std::isfinite(w.yHigh) && std::isfinite(w.xScale) && std::isfinite(w.yScale);
  if (!w.on || !finite || w.xScale <= 0 || w.yScale <= 0) return std::nullopt;
  return WindowCorners{.xLow = w.xLow, .xHigh = w.xHigh, .yLow = w.yLow, .yHigh = w.yHigh};
}

std::int32_t GraphicsScreen::windowCoordinate(double value, double low, double scale) {
  return nearestCoordinate((value - low) * scale);
}

ScreenPixel GraphicsScreen::mappedPoint(GraphPoint point) const {
  refuseWhileText();
  return mapPoint(point);
}

void GraphicsScreen::drawSolidLine(ScreenPixel start, ScreenPixel end) {
  drawClipped(start, end, colour::white, solidStyle);
}

void GraphicsScreen::drawColumnSpan(int x, int y1, int y2) {
  if (x < viewport_.xMin || x > viewport_.xMax) return;
  int top = std::max(std::min(y1, y2), viewport_.yMin);
  int bottom = std::min(std::max(y1, y2), viewport_.yMax);
  for (int y = top; y <= bottom; ++y) pixels_[index(x, y)] = colour::white;
}

void GraphicsScreen::plotPoint(GraphPoint point) {
  refuseWhileText();
  currentPoint_ = mapPoint(point);
  if (outsideFlags(currentPoint_, viewport_) == 0)
    setScreenPixel(currentPoint_.x, currentPoint_.y, colour::white);
}

void GraphicsScreen::plotMark(GraphPoint point, int reach) {
  refuseWhileText();
  currentPoint_ = mapPoint(point);
  auto [x, y] = currentPoint_;
  drawClipped({x - reach, y}, {x + reach, y}, colour::white, solidStyle);
  drawClipped({x, y - reach}, {x, y + reach}, colour::white, solidStyle);
}

void GraphicsScreen::lineTo(GraphPoint end, int colour, std::uint16_t style) {
  refuseWhileText();
  ScreenPixel start = currentPoint_;
  currentPoint_ = mapPoint(end);
  drawClipped(start, currentPoint_, colour, style);
}

void GraphicsScreen::drawLine(GraphPoint start, GraphPoint end, int colour, std::uint16_t style) {
  refuseWhileText();
  ScreenPixel from = mapPoint(start);
  currentPoint_ = mapPoint(end);
  drawClipped(from, currentPoint_, colour, style);
}

void GraphicsScreen::drawClipped(ScreenPixel start, ScreenPixel end, int colour, std::uint16_t style) {
  auto ends = clipToViewport(start, end, viewport_);
  if (!ends) return;
  auto [first, second] = *ends;
  orderEnds(first, second);
  std::uint8_t drawn = drawnColour(colour);
  if (first.y == second.y && style == solidStyle) {
    // A solid horizontal line is one run: the pixels of the general rule with a = 0.
    std::fill_n(pixels_.begin() + static_cast<std::ptrdiff_t>(index(first.x, first.y)),
                second.x - first.x + 1, drawn);
    return;
  }
  traceLine(first, second, [&](int i, int x, int y) {
    if (styleDraws(style, i)) setScreenPixel(x, y, drawn);
  });
}

void GraphicsScreen::fillRectangle(const Viewport& area, std::uint8_t colour) {
  for (int y = area.yMin; y <= area.yMax; ++y) {
    std::fill_n(pixels_.begin() + static_cast<std::ptrdiff_t>(index(area.xMin, y)), area.xSpan() + 1, colour);
  }
}

/// A solid frame one pixel outside the viewport, clipped to the screen only.
void GraphicsScreen::drawBorder(std::uint8_t colour) {
  int left = viewport_.xMin - 1;
  int right = viewport_.xMax + 1;
  int top = viewport_.yMin - 1;
  int bottom = viewport_.yMax + 1;
  for (int x = left; x <= right; ++x) {
    setScreenPixel(x, top, colour);
    setScreenPixel(x, bottom, colour);
  }
  for (int y = top; y <= bottom; ++y) {
    setScreenPixel(left, y, colour);
    setScreenPixel(right, y, colour);
  }
}

void GraphicsScreen::setScreenPixel(int x, int y, std::uint8_t colour) {
  if (onScreen({x, y})) pixels_[index(x, y)] = colour;
}

void GraphicsScreen::drawCell(int row, int column, unsigned char code) {
  if (row < 1 || row > textRows || column < 1 || column > textColumns) return;
  std::span<const std::uint8_t, 16> glyph = glyphRows(code);
  int left = (column - 1) * cellWidth;
  int top = (row - 1) * cellHeight;
  for (int line = 0; line < cellHeight; ++line) {
    for (int bit = 0; bit < cellWidth; ++bit) {
      bool ink = (glyph[line] >> (7 - bit) & 1) != 0;
      pixels_[index(left + bit, top + line)] = ink ? colour::white : colour::black;
    }
  }
}

void GraphicsScreen::scrollTextRows(int lastRow) {
  lastRow = std::clamp(lastRow, 1, textRows);
  int lastPixelRow = lastRow * cellHeight - 1;
  std::size_t moved = index(0, lastPixelRow + 1) - index(0, cellHeight);
  std::memmove(pixels_.data(), pixels_.data() + index(0, cellHeight), moved);
  fillPixelRows(lastPixelRow + 1 - cellHeight, lastPixelRow, colour::black);
}

void GraphicsScreen::clearTextRows(int firstRow, int lastRow) {
  firstRow = std::max(firstRow, 1);
  lastRow = std::min(lastRow, textRows);
  if (firstRow > lastRow) return;
  fillPixelRows((firstRow - 1) * cellHeight, lastRow * cellHeight - 1, colour::black);
}

void GraphicsScreen::fillPixelRows(int firstRow, int lastRow, std::uint8_t colour) {
  std::fill(pixels_.begin() + static_cast<std::ptrdiff_t>(index(0, firstRow)),
            pixels_.begin() + static_cast<std::ptrdiff_t>(index(0, lastRow + 1)), colour);
}

}  // namespace mevrak
