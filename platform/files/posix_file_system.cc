/*
 * Carries out file operations through the `sys` layer and turns its error results into exceptions.
 * A failed call goes to `raiseFor`, which pairs the call's name and errno with the number from
 * `errorForErrno`; a few outcomes, such as a missing name in `status`, are answers instead. An
 * opened descriptor is handed to a PosixFileHandle before anything else is checked, so an
 * exception raised after that closes it on the way out.
 */
#include "platform/files/posix_file_system.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>

#include <cerrno>
#include <string_view>

#include "core/numbered_error.h"
#include "platform/system_call.h"

namespace mevrak {

namespace {

[[noreturn]] void raiseFor(const SystemError& failure) {
  throw FileSystemError(errorForErrno(failure.code), failure.call, failure.code);
}

/// A file system or device that cannot sync (EINVAL, EROFS) has nothing more to give.
void syncedOrRaise(const SystemResult<void>& synced) {
  if (!synced && synced.errorCode() != EINVAL && synced.errorCode() != EROFS) raiseFor(synced.error());
}

// O_NOFOLLOW looks at the last part of the path only; links in the directories before it are still
// followed. A refused link fails with ELOOP.
int linkFlag(LinkPolicy links) { return links == LinkPolicy::refuse ? O_NOFOLLOW : 0; }

// Owns its descriptor; `fd_` is -1 once `close` has run.
class PosixFileHandle final : public FileHandle {
 public:
  explicit PosixFileHandle(int fd) : fd_(fd) {}
  // A failed close goes unreported here, so a caller who must know of it calls `close` first.
  ~PosixFileHandle() override {
    if (fd_ >= 0) sys::close(fd_);
  }
  PosixFileHandle(const PosixFileHandle&) = delete;
  PosixFileHandle& operator=(const PosixFileHandle&) = delete;

  void writeAll(const char* bytes, std::size_t size, std::size_t& written) override {
    // `written` is filled in before the exception leaves, so after a full disk the caller can
    // still tell how many bytes went out.
    if (SystemResult<void> wrote = sys::writeAll(fd_, bytes, size, &written); !wrote) raiseFor(wrote.error());
  }
  std::size_t readSome(char* bytes, std::size_t size) override {
    SystemResult<std::size_t> got = sys::read(fd_, bytes, size);
    if (!got) raiseFor(got.error());
    return got.value();
  }
  void syncData() override { syncedOrRaise(sys::fdatasync(fd_)); }
  void sync() override { syncedOrRaise(sys::fsync(fd_)); }
  void close() override {
    if (fd_ < 0) return;
    SystemResult<void> closed = sys::close(fd_);
    // Forgotten before the failure is raised: on Linux a failed close has released the descriptor
    // as well, and the destructor closing that number again could hit a file opened since.
    fd_ = -1;
    if (!closed) raiseFor(closed.error());
  }
  bool tryLock() override {
    SystemResult<void> locked = sys::flock(fd_, LOCK_EX | LOCK_NB);
    // A lock held elsewhere is an answer (false), not a failure.
    if (!locked && locked.errorCode() != EWOULDBLOCK) raiseFor(locked.error());
    return static_cast<bool>(locked);
  }
  void truncate(std::uint64_t size) override {
    if (SystemResult<void> cut = sys::truncateAt(fd_, static_cast<off_t>(size)); !cut) raiseFor(cut.error());
  }

 private:
  int fd_;
};

// A symbolic link shows up only in a mode from `lstat`; `fstat` on an open descriptor tells of the
// file that was opened.
FileKind kindOf(mode_t mode) {
  switch (mode & S_IFMT) {
    case S_IFREG:
      return FileKind::regularFile;
    case S_IFDIR:
      return FileKind::directory;
    case S_IFLNK:
      return FileKind::symbolicLink;
    case S_IFCHR:
    case S_IFBLK:
      return FileKind::device;
    case S_IFIFO:
      return FileKind::fifo;
    case S_IFSOCK:
      return FileKind::socket;
    default:
      return FileKind::other;
  }
}

std::unique_ptr<FileHandle> opened(const std::string& path, int flags, mode_t mode = 0) {
  // O_CLOEXEC keeps the descriptor from passing to a program this one starts by exec.
  SystemResult<int> fd = sys::open(path.c_str(), flags | O_CLOEXEC, mode);
  if (!fd) raiseFor(fd.error());
  return std::make_unique<PosixFileHandle>(fd.value());
}

}  // namespace

// An errno without a case of its own, such as ENOSPC or EIO, counts as a device error. ELOOP
// stands with the path errors because a link refused by O_NOFOLLOW ends there.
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

std::unique_ptr<FileHandle> PosixFileSystem::openForWriting(const std::string& path, LinkPolicy links,
                                                            CreateMode mode) {
  // With O_EXCL an existing name fails with EEXIST, even a link that leads nowhere; with O_TRUNC
  // an existing file is emptied by the open itself.
  int flags = O_WRONLY | O_CREAT | (mode == CreateMode::createNew ? O_EXCL : O_TRUNC) | linkFlag(links);
  try {
    return opened(path, flags, 0666);
  } catch (const FileSystemError& failure) {
    // Only the number changes for ENOENT; the call and the errno stay as they were.
    if (failure.systemError() != ENOENT) throw;
    throw FileSystemError(error::pathFileAccessError, failure.call(), failure.systemError());
  }
}

std::unique_ptr<FileHandle> PosixFileSystem::openForReading(const std::string& path, LinkPolicy links) {
  // Without O_NONBLOCK a FIFO holds the open until a writer comes; on a regular file the flag changes
  // nothing.
  SystemResult<int> fd =
      sys::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC | linkFlag(links));
  if (!fd) raiseFor(fd.error());
  auto file = std::make_unique<PosixFileHandle>(fd.value());
  // The kind is read from the open descriptor, not from the path, so it holds for the file that
  // will be read even if the name is given to another one meanwhile. O_NOCTTY matters because a
  // terminal is open by now, before its kind is known.
  SystemResult<struct stat> found = sys::fstat(fd.value());
  if (!found) raiseFor(found.error());
  FileKind kind = kindOf(found.value().st_mode);
  if (kind != FileKind::regularFile) throw NotRegularFileError(kind);
  return file;
}

std::unique_ptr<FileHandle> PosixFileSystem::openDirectory(const std::string& path) {
  return opened(path, O_RDONLY | O_DIRECTORY);
}

std::unique_ptr<FileHandle> PosixFileSystem::createUnique(const std::string& directory,
                                                          const std::string& prefix, std::string& path) {
  // mkostemp writes the chosen characters over the six X in place, so the string must be writable,
  // and it holds the real name afterwards.
  std::string pattern = directory + "/" + prefix + "XXXXXX";
  SystemResult<int> fd = sys::mkostemp(pattern.data(), O_CLOEXEC);
  if (!fd) raiseFor(fd.error());
  auto file = std::make_unique<PosixFileHandle>(fd.value());
  // mkostemp creates the file with 0600. With a mask of 022 this makes it 0644.
  sys::fchmod(fd.value(), 0666 & ~sys::creationMask());
  // Set only now, so a failed creation leaves the caller's string as it was.
  path = pattern;
  return file;
}

// An existing file at `to` is replaced in one step: other programs see the old file or the new
// one.
void PosixFileSystem::rename(const std::string& from, const std::string& to) {
  if (SystemResult<void> renamed = sys::rename(from.c_str(), to.c_str()); !renamed) raiseFor(renamed.error());
}

void PosixFileSystem::remove(const std::string& path) {
  if (SystemResult<void> removed = sys::unlink(path.c_str()); !removed) raiseFor(removed.error());
}

std::vector<std::string> PosixFileSystem::list(const std::string& directory) {
  SystemResult<DIR*> stream = sys::opendir(directory.c_str());
  if (!stream) raiseFor(stream.error());
  std::vector<std::string> names;
  for (;;) {
    SystemResult<dirent*> entry = sys::readdir(stream.value());
    // No object owns the stream, so it is closed by hand before raising. The end of the directory
    // is no failure: it comes as a null entry.
    if (!entry) {
      sys::closedir(stream.value());
      raiseFor(entry.error());
    }
    if (entry.value() == nullptr) break;
    std::string_view name = entry.value()->d_name;
    // The name is copied because the next `readdir` may overwrite the entry.
    if (name != "." && name != "..") names.emplace_back(name);
  }
  sys::closedir(stream.value());
  return names;
}

// lstat does not follow a link at the end of the path, so a dangling link is still found. A
// missing name gives the default status; a name below a regular file (ENOTDIR) is raised.
FileStatus PosixFileSystem::status(const std::string& path) {
  SystemResult<struct stat> found = sys::lstat(path.c_str());
  if (!found) {
    if (found.errorCode() == ENOENT) return {};
    raiseFor(found.error());
  }
  FileKind kind = kindOf(found.value().st_mode);
  // The size is kept for regular files only, as for a link lstat gives the length of its target's
  // name. Device and inode together identify the file. The sticky bit counts on directories alone,
  // where it limits who may remove or rename entries.
  return {kind,
          kind == FileKind::regularFile ? static_cast<std::uint64_t>(found.value().st_size) : 0,
          static_cast<std::uint64_t>(found.value().st_dev),
          static_cast<std::uint64_t>(found.value().st_ino),
          kind == FileKind::directory && (found.value().st_mode & S_ISVTX) != 0,
          found.value().st_uid == sys::effectiveUser()};
}

std::unique_ptr<FileHandle> PosixFileSystem::lockDirectory(const std::string& path) {
  SystemResult<int> fd = sys::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (!fd) raiseFor(fd.error());
  auto directory = std::make_unique<PosixFileHandle>(fd.value());
  // The lock belongs to this one opening of the directory, so a second attempt within the same
  // program is refused too. It lasts as long as the returned handle stays open.
  if (SystemResult<void> locked = sys::flock(fd.value(), LOCK_EX | LOCK_NB); !locked) {
    // Held by another program: the file is locked, in the program's terms.
    if (locked.errorCode() == EWOULDBLOCK) {
      throw FileSystemError(error::permissionDenied, "flock", locked.errorCode());
    }
    raiseFor(locked.error());
  }
  return directory;
}

std::string PosixFileSystem::currentDirectory() {
  SystemResult<std::string> directory = sys::currentDirectory();
  // A failure gives an empty string, not an exception.
  return directory ? directory.value() : std::string();
}

void PosixFileSystem::makeDirectory(const std::string& path) {
  if (SystemResult<void> made = sys::mkdir(path.c_str(), 0777); !made) raiseFor(made.error());
}

// Unlike `rename`, this does not replace an existing `to`: link fails with EEXIST.
void PosixFileSystem::hardLink(const std::string& from, const std::string& to) {
  if (SystemResult<void> linked = sys::link(from.c_str(), to.c_str()); !linked) raiseFor(linked.error());
}

}  // namespace mevrak
