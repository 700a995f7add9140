#pragma once

#include <deque>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "text/screen_device.h"

namespace mevrak {

/// An in-memory screen: the cell grid of the current mode, the shown cursor, and a record of the operations
/// that are not cell writes ("bell", "scroll 1-24", "clear 1-24", "mode graphics", "mode text").
class FakeScreen final : public ScreenDevice {
 public:
  explicit FakeScreen(CellPosition start = {}, bool graphicsAvailable = true);

  CellPosition startCursor() const override { return start_; }
  bool setMode(ScreenMode mode) override;
  void writeCell(int row, int column, unsigned char code) override;
  void scrollUp(int lastRow) override;
  void clearRows(int firstRow, int lastRow) override;
  void bell() override { operations.push_back("bell"); }
  void showCursor(int row, int column) override {
    shownCursor = {row, column};
    ++cursorUpdates;
  }

  int rows() const { return static_cast<int>(cells_.size()); }
  /// The 80 cells of a row as bytes.
  const std::string& rowText(int row) const { return cells_.at(row - 1); }
  unsigned char cell(int row, int column) const;
  /// Fills every cell of a row with `code`, as if something had been printed there before.
  void fillRow(int row, char code);

  CellPosition shownCursor;
  int cursorUpdates = 0;
  std::vector<std::string> operations;
  bool graphicsAvailable;

 private:
  void blankGrid(int rows);

  CellPosition start_;
  std::vector<std::string> cells_;
};

/// Redirected output that keeps every byte.
class FakeRedirectedOutput final : public RedirectedOutput {
 public:
  void write(std::string_view bytes) override {
    this->bytes += bytes;
    ++writes;
  }
  std::string bytes;
  int writes = 0;
};

/// Queued keys; for redirected input an end of input can follow them.
class FakeKeyboard final : public KeySource {
 public:
  enum class Source { keyboard, redirected };
  explicit FakeKeyboard(Source source = Source::keyboard) : source_(source) {}

  void press(std::string key) { keys_.push_back(std::move(key)); }
  /// The input ends after the keys queued so far.
  void endInput() { ended_ = true; }

  KeyPoll poll() override;
  /// Does not block: with nothing queued it answers as if another descriptor had woken it.
  KeyPoll wait(std::span<const int>) override { return poll(); }
  int descriptor() const override { return -1; }
  void discardWaiting() override { keys_.clear(); }
  bool redirected() const override { return source_ == Source::redirected; }

  int pollCount = 0;

 private:
  Source source_;
  std::deque<std::string> keys_;
  bool ended_ = false;
};

}  // namespace mevrak
