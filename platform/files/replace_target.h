#pragma once

#include <string>

namespace mevrak {

/// Why a new file may not be renamed onto `path`: empty when nothing stands there or a regular file does
/// (whose bytes it replaces); otherwise a line's worth of reason naming what stands there, which the rename
/// would take away ("/dev/null is a device, not a regular file"). A symbolic link counts as what it is, not
/// as its target. Anything that keeps the name from being looked at is left to the write itself to report.
std::string replaceRefusal(const std::string& path);

}  // namespace mevrak
