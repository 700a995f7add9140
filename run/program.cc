#include "run/program.h"

namespace mevrak {

int runMevrak(int, char**) { return 0; }

}  // namespace mevrak
