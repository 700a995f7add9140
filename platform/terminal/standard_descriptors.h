#pragma once

namespace mevrak {

/// Opens each of standard input, output and error that is closed on /dev/null, so that no descriptor the
/// program opens later (the wake-up descriptor, a file) is taken for the keyboard or the console.
void openMissingStandardDescriptors();

}  // namespace mevrak
