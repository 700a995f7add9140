#include "text/text_file.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <utility>

#include "core/numbered_error.h"

namespace mevrak {

namespace {

/// Runs a system call again for as long as a signal interrupts it.
template <typename Call>
auto retryingInterrupts(Call call) {
  auto result = call();
  while (result < 0 && errno == EINTR) result = call();
  return result;
}

int openForWriting(const std::string& path, int flags) {
  return retryingInterrupts([&] { return ::open(path.c_str(), flags, 0666); });
}

ssize_t writeSome(int descriptor, const char* bytes, std::size_t size) {
  return retryingInterrupts([&] { return ::write(descriptor, bytes, size); });
}

int syncData(int descriptor) {
  return retryingInterrupts([&] { return ::fdatasync(descriptor); });
}

int unlinkName(const std::string& path) {
  return retryingInterrupts([&] { return ::unlink(path.c_str()); });
}

/// Not retried: on Linux the descriptor is gone even when close is interrupted.
int closeDescriptor(int descriptor) { return ::close(descriptor); }

[[noreturn]] void raiseForErrno(int errnum) { raiseError(errorForErrno(errnum)); }

}  // namespace

bool isBadFileName(std::string_view path) {
  constexpr std::string_view kRefused = "\"+,:;<=>[]|";
  if (path.empty()) return true;
  for (char c : path) {
    if (static_cast<unsigned char>(c) < ' ' || kRefused.find(c) != std::string_view::npos) return true;
  }
  return false;
}

int errorForErrno(int errnum) {
  switch (errnum) {
    case ENOENT:
      return error::fileNotFound;
    case EACCES:
    case EPERM:
    case EROFS:
      return error::permissionDenied;
    case ENOTDIR:
    case EISDIR:
    case ELOOP:
    case EBUSY:
    case ETXTBSY:
    case EEXIST:
    case ENOTEMPTY:
      return error::pathFileAccessError;
    case ENAMETOOLONG:
      return error::badFileName;
    default:
      return error::deviceIoError;
  }
}

TextFile TextFile::create(const std::string& path, LinkPolicy links, LineSync sync) {
  if (isBadFileName(path)) raiseError(error::badFileName);
  int flags = O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | (links == LinkPolicy::refuse ? O_NOFOLLOW : 0);
  int descriptor = openForWriting(path, flags);
  if (descriptor < 0) {
    // Creating can only miss a directory on the way, never the file itself.
    raiseError(errno == ENOENT ? error::pathFileAccessError : errorForErrno(errno));
  }
  return TextFile(descriptor, sync);
}

TextFile::TextFile(TextFile&& other) noexcept
    : descriptor_(std::exchange(other.descriptor_, -1)),
      sync_(other.sync_),
      used_(std::exchange(other.used_, 0)) {
  std::memcpy(buffer_, other.buffer_, used_);
}

TextFile& TextFile::operator=(TextFile&& other) noexcept {
  if (this != &other) {
    try {
      close();
    } catch (const NumberedError&) {
    }
    descriptor_ = std::exchange(other.descriptor_, -1);
    sync_ = other.sync_;
    used_ = std::exchange(other.used_, 0);
    std::memcpy(buffer_, other.buffer_, used_);
  }
  return *this;
}

TextFile::~TextFile() {
  try {
    close();
  } catch (const NumberedError&) {
  }
}

void TextFile::write(std::string_view bytes) {
  if (!isOpen()) raiseError(error::badFileNumber);
  while (!bytes.empty()) {
    if (used_ == kBufferSize) writeOut();
    std::size_t count = std::min(bytes.size(), kBufferSize - used_);
    std::memcpy(buffer_ + used_, bytes.data(), count);
    used_ += count;
    bytes.remove_prefix(count);
  }
  if (used_ == kBufferSize) writeOut();
}

void TextFile::endLine() {
  write("\r\n");
  if (sync_ == LineSync::everyLine) {
    writeOut();
    // A file system that cannot sync (EINVAL, EROFS) has nothing more to give.
    if (syncData(descriptor_) != 0 && errno != EINVAL && errno != EROFS) raiseForErrno(errno);
  }
}

void TextFile::close() {
  if (!isOpen()) return;
  int failure = 0;
  try {
    writeOut();
  } catch (const NumberedError& error) {
    failure = error.number();
  }
  if (closeDescriptor(descriptor_) != 0 && failure == 0 && errno != EINTR) failure = errorForErrno(errno);
  descriptor_ = -1;
  used_ = 0;
  if (failure != 0) raiseError(failure);
}

/// Writes the buffer out; on a failure the bytes not written stay at its front.
void TextFile::writeOut() {
  std::size_t done = 0;
  while (done < used_) {
    ssize_t written = writeSome(descriptor_, buffer_ + done, used_ - done);
    if (written < 0) {
      int failure = errno;
      std::memmove(buffer_, buffer_ + done, used_ - done);
      used_ -= done;
      raiseForErrno(failure);
    }
    done += static_cast<std::size_t>(written);
  }
  used_ = 0;
}

void deleteFile(const std::string& path) {
  if (isBadFileName(path)) raiseError(error::badFileName);
  if (unlinkName(path) != 0) raiseForErrno(errno);
}

}  // namespace mevrak
