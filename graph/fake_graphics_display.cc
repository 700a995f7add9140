/*
 * Scripts a display: showing and presenting are logged in call order, even a show that fails, and
 * queued input comes out first in, first out.
 */
#include "graph/fake_graphics_display.h"

namespace mevrak {

bool FakeGraphicsDisplay::show() {
  operations.push_back("show");
  return !showFails;
}

void FakeGraphicsDisplay::present(const GraphicsScreen& screen) {
  operations.push_back("present");
  presentedFrame.assign(screen.pixels().begin(), screen.pixels().end());
}

DisplayInput FakeGraphicsDisplay::takeInput() {
  if (input.empty()) return DisplayInput::none;
  DisplayInput next = input.front();
  input.pop_front();
  return next;
}

}  // namespace mevrak
