/*
 * Holds consecutive points of one column as a top and bottom row, and draws them as one span once
 * another column, a jump or finish() ends the stretch. A caller must end with finish(), or the
 * last stretch stays undrawn.
 */
#include "graph/column_spans.h"

#include <algorithm>

namespace mevrak {

void ColumnSpans::continueFrom(ScreenPixel point) {
  drawStretch();
  last_ = point;
  hasPen_ = true;
}

void ColumnSpans::lineTo(ScreenPixel point) {
  if (holding_ && point.x == x_) {
    top_ = std::min(top_, point.y);
    bottom_ = std::max(bottom_, point.y);
    last_ = point;
    return;
  }
  drawStretch();
  // After continueFrom no stretch is held, yet the pen still joins to the first point.
  if (hasPen_) screen_.drawSolidLine(last_, point);
  startStretch(point);
}

void ColumnSpans::pointAt(ScreenPixel point) {
  drawStretch();
  startStretch(point);
}

void ColumnSpans::finish() {
  drawStretch();
  if (hasPen_) screen_.moveTo(last_);
}

void ColumnSpans::startStretch(ScreenPixel point) {
  holding_ = true;
  hasPen_ = true;
  x_ = point.x;
  top_ = point.y;
  bottom_ = point.y;
  last_ = point;
}

void ColumnSpans::drawStretch() {
  if (holding_) screen_.drawColumnSpan(x_, top_, bottom_);
  holding_ = false;
}

}  // namespace mevrak
