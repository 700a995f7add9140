#pragma once

namespace mevrak {

struct Program;
class GraphicsDisplay;
class GraphicsScreen;

/// What the graph view draws on and where it is seen. The console's screen
/// device shows the same frame buffer in graphics mode.
struct GraphView {
  GraphicsScreen& screen;
  GraphicsDisplay& display;
};

/// Reads the results file back, draws its readings as a line with a dashed
/// mean, writes the labels and the summary panel, waits for a key and returns
/// to the text screen. Every failure goes to the trap; the wait and the
/// return always come.
void showGraph(Program& program, GraphView& view);

}  // namespace mevrak
