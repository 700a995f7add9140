#pragma once

namespace mevrak {

struct LoggingState;
struct Program;

/// The logging run: a fresh sample file, the sampling timer on, and the key-polling loop until the sample
/// limit, a key or a stop signal.
void runLogging(Program& program, LoggingState& logging);

}  // namespace mevrak
