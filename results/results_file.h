#pragma once

#include <string>

#include "text/text_file.h"

namespace mevrak {

struct Program;

inline constexpr const char* kSampleFileName = "dmm1.tmp";
inline constexpr const char* kHeaderFileName = "dmm2.tmp";

/// Deletes the results file of an earlier run: 53 when there is none.
void removeOldResults(Program& program);

/// Opens `name` as a new empty temporary file on `outChannel`. A planted
/// symbolic link is refused, never followed.
void openOutChannel(Program& program, const std::string& name, LineSync sync);

/// Closes `outChannel` and forgets its file; nothing when it is not open.
void closeOutChannel(Program& program);

/// One reading line: "####.####" as a Real32, or the number text of a value
/// that picture cannot hold; then the line end.
void writeSampleLine(Program& program, float value);

/// What a reading line holds for a reading that failed: the word that
/// spreadsheets, numpy, pandas and gnuplot take for a missing value.
inline constexpr const char* kFailedReadingText = "NaN";

/// One reading line for a reading that failed, so that it keeps its place.
void writeFailedSampleLine(Program& program);

/// Writes the header into the header file, joins header and sample file into
/// the results file and deletes both. When the results file could not be
/// made, both temporary files stay and standard error says where.
void writeResultsFile(Program& program);

}  // namespace mevrak
