#pragma once

namespace mevrak {

/// The program entry: runs the run sequence and returns the exit status,
/// which is 0 on every path.
int runMevrak(int argc, char** argv);

}  // namespace mevrak
