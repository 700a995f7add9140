/*
 * Puts together the two lines about the build: the compiler and most library versions become
 * string literals when this is compiled, while zlib is asked for its version at run time.
 */
#include "run/build_facts.h"

#include <SDL_version.h>
#include <mosquitto.h>
#include <zlib.h>

namespace mevrak {

namespace {

#define MEVRAK_TEXT_OF(value) #value
// The extra step expands the argument before # turns it into text; MEVRAK_TEXT_OF(SDL_PATCHLEVEL)
// alone would give the macro's name.
#define MEVRAK_TEXT(value) MEVRAK_TEXT_OF(value)

#if defined(__clang__)
// Clang defines __GNUC__ as well, so it has to be tested before GCC.
constexpr const char* kCompiler = "clang " __clang_version__;
#elif defined(__GNUC__)
constexpr const char* kCompiler = "GCC " __VERSION__;
#else
constexpr const char* kCompiler = "an unknown compiler";
#endif

}  // namespace

std::vector<std::string> versionLines(const std::string& version) {
  // 65536 / 1193182 s is 54.9254 ms, about 18.2 ticks a second.
  std::string facts = std::string("built with ") + kCompiler +
                      "; timing: a tick every 54.9254 ms (1193182/65536 a second) on the monotonic clock, "
                      "the lowest real-time priority while logging where cap_sys_nice or an rtprio limit "
                      "allows it; libraries: zlib " +
                      std::string(zlibVersion()) +
                      " linked, SDL " MEVRAK_TEXT(SDL_MAJOR_VERSION) "." MEVRAK_TEXT(SDL_MINOR_VERSION) "." MEVRAK_TEXT(
                          SDL_PATCHLEVEL) " loaded for a window, libmosquitto " MEVRAK_TEXT(LIBMOSQUITTO_MAJOR) "." MEVRAK_TEXT(LIBMOSQUITTO_MINOR) "." MEVRAK_TEXT(LIBMOSQUITTO_REVISION) " loaded for a broker";
  return {"mevrak " + version, facts};
}

}  // namespace mevrak
