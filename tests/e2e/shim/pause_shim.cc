// Preloaded into a program under test: pauses it once, at a chosen call, so that a test can act meanwhile
// (send a signal, plant a file).
//   MEVRAK_TEST_PAUSE_MARK  a file created when the pause begins; no pause without it
//   MEVRAK_TEST_PAUSE_CALL  "rename" (the default): before the first rename();
//                           "unlink": after the first unlink() of a name that
//                           ends in MEVRAK_TEST_PAUSE_PATH
//   MEVRAK_TEST_PAUSE_MS    the pause's length (default 1500)

#include <dlfcn.h>
#include <fcntl.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <string_view>

namespace {

bool paused = false;

bool pauseAt(std::string_view call, const char* path) {
  const char* mark = std::getenv("MEVRAK_TEST_PAUSE_MARK");
  if (mark == nullptr || paused) return false;
  const char* chosen = std::getenv("MEVRAK_TEST_PAUSE_CALL");
  if (call != (chosen != nullptr ? chosen : "rename")) return false;
  const char* ending = std::getenv("MEVRAK_TEST_PAUSE_PATH");
  if (ending != nullptr && !std::string_view(path).ends_with(ending)) return false;
  return true;
}

void pauseHere() {
  paused = true;
  int fd = ::open(std::getenv("MEVRAK_TEST_PAUSE_MARK"), O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
  if (fd >= 0) ::close(fd);
  const char* length = std::getenv("MEVRAK_TEST_PAUSE_MS");
  long ms = length != nullptr ? std::atol(length) : 1500;
  timespec pause{ms / 1000, (ms % 1000) * 1000000};
  while (::nanosleep(&pause, &pause) != 0 && errno == EINTR) {
  }
}

}  // namespace

extern "C" int rename(const char* from, const char* to) {
  using RenameCall = int (*)(const char*, const char*);
  static RenameCall real = reinterpret_cast<RenameCall>(dlsym(RTLD_NEXT, "rename"));
  if (pauseAt("rename", from)) pauseHere();
  return real(from, to);
}

extern "C" int unlink(const char* path) {
  using UnlinkCall = int (*)(const char*);
  static UnlinkCall real = reinterpret_cast<UnlinkCall>(dlsym(RTLD_NEXT, "unlink"));
  int result = real(path);
  int savedErrno = errno;
  if (pauseAt("unlink", path)) pauseHere();
  errno = savedErrno;
  return result;
}
