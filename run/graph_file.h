#pragma once

namespace mevrak {

struct Program;

/// Looks at the results file before its graph is drawn. One that cannot be
/// opened (missing, no access, no regular file), is empty, or is no results
/// file at all (line 1 is not two quoted texts) gets no graph: standard
/// error names it and why, and the exit status is 4. A results file with a
/// header field that cannot be read is drawn all the same, and standard
/// error names the first such field.
bool resultsFileToDraw(Program& program);

}  // namespace mevrak
