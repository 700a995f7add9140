#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "core/run_state.h"
#include "graph/column_summary.h"
#include "graph/graphics_display.h"
#include "graph/graphics_screen.h"
#include "graph/results_reader.h"
#include "graph/screen_switch.h"
#include "text/console.h"
#include "text/screen_device.h"

namespace mevrak {

/// A run's readings so far as its live picture needs them: the column summary of the plot (x from 1 to the
/// sample limit), the statistics as the run keeps them, and the texts of the panel, the latest reading's date
/// and time standing as the stop date and time. Its size does not grow with the number of readings; a copy is
/// a picture's worth.
class LiveReadings {
 public:
  LiveReadings(const RunOptions& options, const RunInfo& info);

  /// The next reading that the results file holds: its value (none when it failed) and the date and time its
  /// query went out.
  void add(std::optional<float> value, std::string date, std::string time);

  /// The header a results file of the readings so far would give the graph view.
  ResultsHeader header() const;
  /// The last reading's x at the right edge: the sample limit.
  std::int32_t lastNumber() const { return lastNumber_; }
  const ColumnSummary& summary() const { return summary_; }

 private:
  std::int32_t lastNumber_;
  ColumnSummary summary_;
  ResultsHeader texts_;
  std::int32_t measuredCount_ = 0;
  float sumValue_ = 0;
  double sumReal64_ = 0;
  bool sumOverflowed_ = false;
};

/// Draws the plot screen of a run's readings so far onto a screen of its own, with a console of its own for
/// the labels and the panel: it touches nothing the program's main thread uses, so a drawing thread can run
/// it while the run goes on.
class LivePicture {
 public:
  LivePicture();
  LivePicture(const LivePicture&) = delete;
  LivePicture& operator=(const LivePicture&) = delete;

  /// The picture of `readings`; a step that fails leaves out what it would have drawn.
  const GraphicsScreen& draw(const LiveReadings& readings);

 private:
  /// Shows nothing: the picture is taken from the frame buffer.
  class FrameOnly final : public GraphicsDisplay {
   public:
    bool canShow() override { return true; }
    bool show() override { return true; }
    void hide() override {}
    void present(const GraphicsScreen&) override {}
    int inputDescriptor() const override { return -1; }
    DisplayInput takeInput() override { return DisplayInput::none; }
  };
  class NoKeys final : public KeySource {
   public:
    KeyPoll poll() override { return {KeyState::none, {}}; }
    KeyPoll wait(std::span<const int>) override { return poll(); }
    int descriptor() const override { return -1; }
    void discardWaiting() override {}
    bool redirected() const override { return true; }
  };

  GraphicsScreen screen_;
  FrameOnly frameOnly_;
  HiddenScreen textScreen_;
  NoKeys keys_;
  ScreenSwitch screens_{textScreen_, screen_, frameOnly_};
  Console console_{screens_, keys_};
};

}  // namespace mevrak
