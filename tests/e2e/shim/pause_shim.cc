// Preloaded into a program under test: pauses before the first rename() so a
// test can send a signal while the program stands inside its results
// assembly. MEVRAK_TEST_PAUSE_MARK names a file created when the pause
// begins; MEVRAK_TEST_PAUSE_MS is its length (default 1500).

#include <dlfcn.h>
#include <fcntl.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>

extern "C" int rename(const char* from, const char* to) {
  using RenameCall = int (*)(const char*, const char*);
  static RenameCall real = reinterpret_cast<RenameCall>(dlsym(RTLD_NEXT, "rename"));
  static bool paused = false;
  const char* mark = std::getenv("MEVRAK_TEST_PAUSE_MARK");
  if (mark != nullptr && !paused) {
    paused = true;
    int fd = ::open(mark, O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
    if (fd >= 0) ::close(fd);
    const char* length = std::getenv("MEVRAK_TEST_PAUSE_MS");
    long ms = length != nullptr ? std::atol(length) : 1500;
    timespec pause{ms / 1000, (ms % 1000) * 1000000};
    while (::nanosleep(&pause, &pause) != 0 && errno == EINTR) {
    }
  }
  return real(from, to);
}
