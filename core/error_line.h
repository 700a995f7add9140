#pragma once

#include <functional>
#include <string>
#include <string_view>

namespace mevrak {

/// How much a line matters, as the system log ranks it: what ended the job, what went wrong while it goes on
/// (the most lines), and what is only worth knowing.
enum class LinePriority { error = 3, warning = 4, note = 6 };

/// Says `text` to the user: one line on standard error, the program's name and ": " before it, without its
/// line end. Every standard-error line of the program goes through here, from whatever thread, so that each
/// reaches the user whole, wherever standard error goes, in the order it was said, and with its control
/// characters shown as '?'.
void writeErrorLine(std::string_view text, LinePriority priority = LinePriority::warning);

/// The line the user gets for `text`, as `writeErrorLine` writes it.
std::string errorLineFor(std::string_view text, LinePriority priority = LinePriority::warning);

/// Whether each line begins with its priority as the system log reads it ("<4>"): set when standard error is
/// the journal's stream, so that the journal ranks the lines.
void setErrorLinePriorities(bool shown);

/// The program's name, which starts each of its own lines: "mevrak" unless a companion program that shares
/// the code sets its own.
const std::string& errorLineName();
void setErrorLineName(std::string name);

/// How the lines are written: by default to stderr with a line feed; the program puts in the writer that
/// knows its terminal. Null puts the default back.
///
/// A writer is called only on the thread that set it, the main thread: a line said on another thread waits
/// until that thread writes the waiting lines, at its next line, its next step boundary, or when the writer
/// is taken away, whichever comes first.
using ErrorLineWriter = std::function<void(std::string_view line)>;
void setErrorLineWriter(ErrorLineWriter writer);

/// Lines said on other threads wait for the writer's thread.
bool errorLinesWaiting();
/// On the writer's thread: writes the lines that wait, in the order they were said. Elsewhere it does
/// nothing.
void writeWaitingErrorLines();

}  // namespace mevrak
