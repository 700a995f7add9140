#pragma once

// The terminal's grid and the escape sequences that place its cursor, shared by the screen, the key reader
// and the session.

#include <string>

namespace mevrak::terminal_codes {

inline constexpr int gridRows = 25;
inline constexpr int gridColumns = 80;
inline constexpr char escape = '\x1b';

inline std::string controlSequence(int first, char final) { return "\x1b[" + std::to_string(first) + final; }

inline std::string controlSequence(int first, int second, char final) {
  return "\x1b[" + std::to_string(first) + ";" + std::to_string(second) + final;
}

inline std::string cursorTo(int row, int column) { return controlSequence(row, column, 'H'); }

}  // namespace mevrak::terminal_codes
