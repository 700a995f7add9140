/*
 * Routes cell, scroll and clear calls to the graphics or the text screen by the current mode,
 * which setMode alone changes. The bell goes to the text screen in both modes. The remembered text
 * cursor lets it do so.
 */
#include "graph/screen_switch.h"

namespace mevrak {

bool ScreenSwitch::setMode(ScreenMode mode) {
  if (mode == ScreenMode::graphics) {
    // Both checks come before any state changes, so a refusal leaves the mode as it was.
    if (!display_.canShow() || !display_.show()) return false;
    graphics_.switchOn();
    mode_ = ScreenMode::graphics;
    return true;
  }
  if (graphicsShown()) {
    display_.hide();
    graphics_.switchOff();
    mode_ = ScreenMode::text;
  }
  textCursor_ = {1, 1};
  return textScreen_.setMode(ScreenMode::text);
}

void ScreenSwitch::writeCell(int row, int column, unsigned char code) {
  if (graphicsShown()) {
    graphics_.drawCell(row, column, code);
  } else {
    textScreen_.writeCell(row, column, code);
  }
}

void ScreenSwitch::scrollUp(int lastRow) {
  if (graphicsShown()) {
    graphics_.scrollTextRows(lastRow);
  } else {
    textScreen_.scrollUp(lastRow);
  }
}

void ScreenSwitch::clearRows(int firstRow, int lastRow) {
  if (graphicsShown()) {
    graphics_.clearTextRows(firstRow, lastRow);
  } else {
    textScreen_.clearRows(firstRow, lastRow);
  }
}

void ScreenSwitch::bell() {
  textScreen_.bell();
  // The text screen sends its output when it shows its cursor, which it does not while the graphics screen is
  // shown.
  if (graphicsShown()) textScreen_.showCursor(textCursor_.row, textCursor_.column);
}

void ScreenSwitch::showCursor(int row, int column) {
  // Returning before the store keeps the text position that bell needs.
  if (graphicsShown()) return;
  textCursor_ = {row, column};
  textScreen_.showCursor(row, column);
}

}  // namespace mevrak
