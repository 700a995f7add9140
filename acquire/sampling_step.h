#pragma once

namespace mevrak {

struct Program;

/// One reading: ask the instrument, update the statistics, append the sample
/// line, rewrite the progress line, and stop the run at the sample limit.
/// Only the step boundary calls it.
void samplingStep(Program& program);

}  // namespace mevrak
