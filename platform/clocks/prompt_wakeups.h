#pragma once

#include <pthread.h>

namespace mevrak {

/// What the command line asks for, as far as timing goes.
enum class RunKind { logging, other };

/// The timing a run got.
enum class Timing { realTimePriority, ordinaryPriority };

/// At start-up, before any file, port or outside input is touched. A logging
/// run asks that the calling (main) thread run as soon as it wakes, ahead of
/// ordinary work on the machine (the lowest real-time priority), so that a
/// reading goes out on the tick grid even when every core is busy; the
/// threads it starts later inherit that. The threads never spin, so they take
/// no time from others. Then, whatever came of it, a run by a user other than
/// root gives up every capability it holds: the package grants the program
/// one for this alone. Without the privilege the thread keeps the ordinary
/// policy.
Timing takeStartUpTiming(RunKind kind);

/// The ordinary policy for the calling thread: a helper thread started by a
/// thread at real-time priority calls this first.
void runAtOrdinaryPriority();
/// The same for another thread of the program.
void runAtOrdinaryPriority(pthread_t thread);

}  // namespace mevrak
