#pragma once

namespace mevrak {

/// The program entry: wires the real devices, runs the run sequence and returns the exit status.
int runMevrak(int argc, char** argv);

}  // namespace mevrak
