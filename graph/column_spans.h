#pragma once

#include "graph/graphics_screen.h"

namespace mevrak {

/// Draws the line through a plot's points column by column. Consecutive points that fall in one screen column
/// are joined by vertical lines there, which together set the span from their highest to their lowest pixel;
/// so each column's stretch is drawn as that one span, and joined to the next column's first point by the
/// exact line between them. The pixels are those of drawing every segment, at the cost of one span a column.
class ColumnSpans {
 public:
  explicit ColumnSpans(GraphicsScreen& screen) : screen_(screen) {}
  /// The pen stands at `point`, as the current point does, with nothing drawn.
  void continueFrom(ScreenPixel point);
  /// A line from the pen to `point`, as `lineTo` draws it; the pen moves there.
  void lineTo(ScreenPixel point);
  /// `point` alone, as `plotPoint` draws it; the pen moves there.
  void pointAt(ScreenPixel point);
  /// Draws the stretch still held; the current point becomes the pen's.
  void finish();

 private:
  void drawStretch();
  void startStretch(ScreenPixel point);

  GraphicsScreen& screen_;
  /// A stretch is held that is not drawn yet.
  bool holding_ = false;
  bool hasPen_ = false;
  int x_ = 0;
  int top_ = 0;
  int bottom_ = 0;
  /// The pen: the last point given.
  ScreenPixel last_;
};

}  // namespace mevrak
