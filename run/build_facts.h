#pragma once

#include <string>
#include <vector>

namespace mevrak {

/// What "--version" prints: "mevrak " and the version, then one line of the build's facts (compiler, timing,
/// libraries), without its line end.
std::vector<std::string> versionLines(const std::string& version);

}  // namespace mevrak
