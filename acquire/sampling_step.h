#pragma once

namespace mevrak {

struct LoggingState;
struct Program;

/// One reading: ask the instrument, update the statistics, append the sample line, rewrite the progress line,
/// and stop the run at the sample limit. Only the step boundary calls it.
void samplingStep(Program& program, LoggingState& logging);

/// Whether a key or a stop signal asks the run to stop. A key is taken from the keyboard and kept for the
/// key-polling loop. The waits of the serial line ask it too, so that a stop never waits for a silent
/// instrument.
bool stopAsked(Program& program);

/// Whether a receiver of the readings was given a key (a key in the live window); taken.
bool receiverKeyTaken(Program& program);

}  // namespace mevrak
