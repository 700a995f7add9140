#pragma once

#include <string_view>

namespace mevrak {

struct Program;

/// The identity marker of a THS 7xx, byte for byte and case-sensitive.
bool namesThs7xx(std::string_view instrumentId);

/// Opens the line, identifies the instrument, reads its DMM settings and switches its reply headers off; or
/// ends the program when no THS 7xx answers.
void setUpInstrument(Program& program);

/// Closes the serial line and frees its channel; nothing when it is closed.
void closeSerialLine(Program& program);

}  // namespace mevrak
