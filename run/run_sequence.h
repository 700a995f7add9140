#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "core/reading_receiver.h"

namespace mevrak {

struct Program;
struct GraphView;

/// Opens one feature's receiver of the readings before the instrument is touched: null when the feature is
/// not asked for. It may refuse the run (a setting that cannot be used).
using ReceiverOpener = std::function<std::unique_ptr<ReadingReceiver>(Program&)>;

/// The whole program: the fixed sequence of top-level steps. Never returns: every path ends through
/// endProgram. Each of `openers` is asked in order, and the receivers it opens take the readings in that
/// order.
[[noreturn]] void runSequence(Program& program, GraphView& graph, const std::vector<std::string>& arguments,
                              const std::vector<ReceiverOpener>& openers = {});

}  // namespace mevrak
