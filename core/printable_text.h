#pragma once

#include <string>
#include <string_view>

namespace mevrak {

/// `text` with every control character shown as '?': the bytes below 0x20, 0x7F, and 0x80 to
/// 0x9F (which a terminal may take as 8-bit control codes). Every text from outside (the
/// instrument's replies, paths, environment values) passes through here before it is shown
/// or stored, so none of it can drive the user's terminal.
std::string printableText(std::string_view text);

}  // namespace mevrak
