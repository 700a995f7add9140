#pragma once

#include <functional>
#include <string>
#include <vector>

namespace mevrak {

struct Program;
struct GraphView;

/// The whole program: the fixed sequence of top-level steps. Never returns:
/// every path ends through endProgram.
/// `openPlatformReceivers` adds the receivers of the readings that the platform provides (the
/// live picture), before the instrument is touched; it may refuse the run.
[[noreturn]] void runSequence(Program& program, GraphView& graph, const std::vector<std::string>& arguments,
                              const std::function<void(Program&)>& openPlatformReceivers = {});

}  // namespace mevrak
