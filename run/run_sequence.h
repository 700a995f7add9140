#pragma once

#include <string>
#include <vector>

namespace mevrak {

struct Program;
struct GraphView;

/// The whole program: the fixed sequence of top-level steps. Never returns:
/// every path ends through endProgram.
[[noreturn]] void runSequence(Program& program, GraphView& graph, const std::vector<std::string>& arguments);

}  // namespace mevrak
