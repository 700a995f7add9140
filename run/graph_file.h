#pragma once

namespace mevrak {

struct Program;

/// Looks at the results file before its graph is drawn. One that cannot be opened (missing, no access, no
/// regular file), is empty, or is no results file at all (line 1 is not two quoted texts) gets no graph:
/// standard error names it and why, and the exit status is 4. A results file with a header field that cannot
/// be read is drawn all the same, and standard error names the first such field.
bool resultsFileToDraw(Program& program);

class GraphicsDisplay;

/// A picture of the graph is renamed over what has its name, so it may not name a file of the run's own (see
/// runFileNamed), the CSV file, nor, with -O, the file drawn: standard error says which, and the graph, and
/// the run with it, is refused before anything is done.
void refuseImageOverOwnFiles(Program& program, const GraphicsDisplay& display);

}  // namespace mevrak
