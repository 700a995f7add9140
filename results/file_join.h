#pragma once

#include <string>
#include <vector>

#include "core/file_system.h"

namespace mevrak {

/// Stores the bytes of `sources`, one after the other, under `target`: they
/// go to a new temporary file in the target's directory, which is synced and
/// renamed onto `target`, so the target is whole or absent. Raises the
/// numbered error of the first failure; the target is then untouched.
void joinFiles(FileSystem& files, const std::vector<std::string>& sources, const std::string& target);

}  // namespace mevrak
