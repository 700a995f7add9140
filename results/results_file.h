#pragma once

#include <string>

#include "text/text_file.h"

namespace mevrak {

struct Program;

inline constexpr const char* kSampleFileName = "dmm1.tmp";
inline constexpr const char* kHeaderFileName = "dmm2.tmp";

/// Looks at the results name at the start of the logging path: 64 for a bad
/// name, 53 when no file has it yet. An earlier results file is not deleted:
/// it stays until the new one replaces it, so a run that makes none (no
/// instrument, a full disk) loses nothing.
void removeOldResults(Program& program);

/// Opens `name` as a new empty temporary file on `outChannel`. A planted
/// symbolic link is refused, never followed.
void openOutChannel(Program& program, const std::string& name, LineSync sync);

/// Closes `outChannel` and forgets its file; nothing when it is not open.
void closeOutChannel(Program& program);

/// One reading line: "####.####" as a Real32, then the line end.
void writeSampleLine(Program& program, float value);

/// Writes the header into the header file, joins header and sample file into
/// the results file and deletes both. When the results file could not be
/// made, both temporary files stay and standard error says where.
void writeResultsFile(Program& program);

}  // namespace mevrak
