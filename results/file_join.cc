#include "results/file_join.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "core/numbered_error.h"
#include "text/text_file.h"

namespace mevrak {

namespace {

[[noreturn]] void raiseFromErrno(int errnum) { raiseError(errorForErrno(errnum)); }

int openRetrying(const char* path, int flags) {
  int fd;
  do {
    fd = ::open(path, flags);
  } while (fd < 0 && errno == EINTR);
  return fd;
}

/// Closes the descriptor at the end of the scope.
struct Descriptor {
  int fd = -1;
  ~Descriptor() {
    if (fd >= 0) ::close(fd);
  }
};

/// Removes the temporary file unless it was renamed onto the target.
struct TemporaryName {
  std::string path;
  bool kept = false;
  ~TemporaryName() {
    if (!path.empty() && !kept) ::unlink(path.c_str());
  }
};

void writeAll(int fd, const char* bytes, std::size_t size) {
  while (size > 0) {
    ssize_t written = ::write(fd, bytes, size);
    if (written < 0) {
      if (errno == EINTR) continue;
      raiseFromErrno(errno);
    }
    bytes += written;
    size -= static_cast<std::size_t>(written);
  }
}

void copyInto(const std::string& source, int target) {
  Descriptor input{openRetrying(source.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC)};
  if (input.fd < 0) raiseFromErrno(errno);
  char buffer[65536];
  for (;;) {
    ssize_t count = ::read(input.fd, buffer, sizeof buffer);
    if (count < 0) {
      if (errno == EINTR) continue;
      raiseFromErrno(errno);
    }
    if (count == 0) return;
    writeAll(target, buffer, static_cast<std::size_t>(count));
  }
}

void syncOrRaise(int fd) {
  if (::fsync(fd) != 0 && errno != EINVAL && errno != EROFS) raiseFromErrno(errno);
}

std::string directoryOf(const std::string& path) {
  auto slash = path.find_last_of('/');
  if (slash == std::string::npos) return ".";
  if (slash == 0) return "/";
  return path.substr(0, slash);
}

}  // namespace

void joinFiles(const std::vector<std::string>& sources, const std::string& target) {
  if (isBadFileName(target) || target.back() == '/') raiseError(error::badFileName);
  std::string directory = directoryOf(target);
  Descriptor directoryFd{openRetrying(directory.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC)};
  if (directoryFd.fd < 0) raiseFromErrno(errno);

  TemporaryName temporary{directory + "/.mevrak-join-XXXXXX"};
  Descriptor output{::mkostemp(temporary.path.data(), O_CLOEXEC)};
  if (output.fd < 0) {
    int failure = errno;
    temporary.path.clear();
    raiseFromErrno(failure);
  }
  // mkostemp makes the file private; the results file gets the usual mode.
  mode_t mask = ::umask(0);
  ::umask(mask);
  ::fchmod(output.fd, 0666 & ~mask);

  for (const std::string& source : sources) copyInto(source, output.fd);
  syncOrRaise(output.fd);
  syncOrRaise(directoryFd.fd);
  if (::rename(temporary.path.c_str(), target.c_str()) != 0) raiseFromErrno(errno);
  temporary.kept = true;
  syncOrRaise(directoryFd.fd);
}

}  // namespace mevrak
