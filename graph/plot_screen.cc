#include "graph/plot_screen.h"

#include <cstdio>

#include "core/program.h"

namespace mevrak {

void showGraph(Program&) {
  // The graph view comes with the graphics screen; until then say so rather than end silently.
  std::fputs("mevrak: the graph view is not part of this build yet\n", stderr);
}

}  // namespace mevrak
