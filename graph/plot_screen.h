#pragma once

namespace mevrak {

struct Program;

/// Shows the graph of the results file and waits for a key.
void showGraph(Program& program);

}  // namespace mevrak
