#pragma once

#include <string>

#include "text/text_file.h"

namespace mevrak {

struct Program;

inline constexpr const char* kSampleFileName = "dmm1.tmp";
inline constexpr const char* kHeaderFileName = "dmm2.tmp";

/// Takes the current directory, where the temporary files live, for this run alone. When another run holds
/// it, standard error says so and the program ends before it touches any file or the port. A directory that
/// cannot be locked for another reason is used without the lock. In a shared directory (sticky bit) a
/// symbolic link or another user's file at a temporary name is left alone, and the program ends the same way
/// naming it.
void holdRunFiles(Program& program);

/// Looks at the results name at the start of the logging path: 64 for a bad name, 53 when no file has it yet.
/// An earlier results file is not deleted: it stays until the new one replaces it, so a run that makes none
/// (no instrument, a full disk) loses nothing.
void removeOldResults(Program& program);

/// Opens `name` as a new temporary file on `outChannel`. Whatever stands at the name (a file, a planted link
/// of either kind) is refused, never written through.
void openOutChannel(Program& program, const std::string& name, LineSync sync);

/// Makes the temporary names free for a new run. A non-empty "dmm1.tmp" or "dmm2.tmp" (left by a run that was
/// killed, or whose results file could not be made) is kept under a name no other file has, "dmm1-" or
/// "dmm2-", the date and time, "-" and six letters, and one line on standard error says where. Anything else
/// at "dmm1.tmp" is deleted: 53 when there is nothing. What a shared directory holds of another's is refused
/// as holdRunFiles does.
void keepEarlierRunFiles(Program& program);

/// Opens "dmm1.tmp" for the run's readings. When it cannot be made, standard error says so and why, and the
/// program ends: a reading it cannot keep is not taken.
void openSampleFile(Program& program);

/// Closes `outChannel` and forgets its file; nothing when it is not open.
void closeOutChannel(Program& program);

/// One reading line: "####.####" as a Real32, or the number text of a value that picture cannot hold; then
/// the line end.
void writeSampleLine(Program& program, float value);

/// What a reading line holds for a reading that failed: the word that spreadsheets, numpy, pandas and gnuplot
/// take for a missing value.
inline constexpr const char* kFailedReadingText = "NaN";

/// One reading line for a reading that failed, so that it keeps its place.
void writeFailedSampleLine(Program& program);

/// Writes the header into the header file, joins header and sample file into the results file and deletes
/// both. When the results file could not be made, both temporary files stay and standard error says where.
void writeResultsFile(Program& program);

}  // namespace mevrak
