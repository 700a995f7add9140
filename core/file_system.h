#pragma once

#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "core/numbered_error.h"

namespace mevrak {

/// A refused file operation: the numbered error the program goes on with, and the system call and its error
/// code, kept for a message.
class FileSystemError : public NumberedError {
 public:
  FileSystemError(int number, const char* call, int systemError)
      : NumberedError(number), call_(call), systemError_(systemError) {}
  const char* call() const { return call_; }
  int systemError() const override { return systemError_; }

 private:
  const char* call_;
  int systemError_;
};

/// Whether opening may go through a symbolic link at the file's own name. Temporary files refuse, so a
/// planted link cannot redirect the writes.
enum class LinkPolicy { follow, refuse };

/// Whether a file opened for writing may exist already.
enum class CreateMode { createOrEmpty, createNew };

/// What stands at a name: the link itself when it is a symbolic link.
enum class FileKind { none, regularFile, directory, symbolicLink, device, fifo, socket, other };

/// The kind in words, with its article ("a FIFO"), for a message.
const char* kindText(FileKind kind);

/// Opening for reading found no regular file at the name (after its links): a directory, a FIFO, a device or
/// a socket, which a reader of whole files would wait on for ever or never see the end of. Error 75.
class NotRegularFileError : public FileSystemError {
 public:
  explicit NotRegularFileError(FileKind found)
      : FileSystemError(error::pathFileAccessError, "open", 0), found_(found) {}
  FileKind found() const { return found_; }

 private:
  FileKind found_;
};

struct FileStatus {
  FileKind kind = FileKind::none;
  /// The size in bytes of a regular file.
  std::uint64_t size = 0;
  /// Which file it is: two names of one file have the same pair.
  std::uint64_t device = 0;
  std::uint64_t inode = 0;
  /// A directory with the sticky bit, shared by several users (/tmp): there only a file's owner may take it
  /// away, or root, who must not.
  bool sticky = false;
  /// The file belongs to the user the program acts as.
  bool ownedByUser = true;
};

/// An open file or directory. Every failure raises a FileSystemError.
class FileHandle {
 public:
  virtual ~FileHandle() = default;
  /// Writes all the bytes, a part at a time as the system takes them. On a failure the bytes before it are
  /// written and `written` counts them.
  virtual void writeAll(const char* bytes, std::size_t size, std::size_t& written) = 0;
  /// Reads up to `size` bytes; 0 at the end of the file.
  virtual std::size_t readSome(char* bytes, std::size_t size) = 0;
  /// The data on disk (fdatasync).
  virtual void syncData() = 0;
  /// Data and metadata on disk (fsync); a directory or file system that cannot sync counts as synced.
  virtual void sync() = 0;
  /// Releases the file; closing a closed file does nothing.
  virtual void close() = 0;
  /// Takes an exclusive lock on the file without waiting, held while the handle is open: false when another
  /// holder has it.
  virtual bool tryLock() { return true; }
  /// Cuts the file to `size` bytes; writing goes on from there.
  virtual void truncate(std::uint64_t /*size*/) {
    throw FileSystemError(error::deviceIoError, "ftruncate", ENOSYS);
  }
};

/// The file system as the program uses it: one implementation per platform, which the tests use too, in a
/// temporary directory.
class FileSystem {
 public:
  virtual ~FileSystem() = default;
  virtual std::unique_ptr<FileHandle> openForWriting(const std::string& path, LinkPolicy links,
                                                     CreateMode mode) = 0;
  /// A regular file, opened without ever waiting (a FIFO with no writer would hold the open); anything else
  /// is a NotRegularFileError.
  virtual std::unique_ptr<FileHandle> openForReading(const std::string& path, LinkPolicy links) = 0;
  /// A directory, opened to be synced.
  virtual std::unique_ptr<FileHandle> openDirectory(const std::string& path) = 0;
  /// A new file in `directory` whose name, `prefix` and a few letters, no other file has; its path goes to
  /// `path`.
  virtual std::unique_ptr<FileHandle> createUnique(const std::string& directory, const std::string& prefix,
                                                   std::string& path) = 0;
  virtual void rename(const std::string& from, const std::string& to) = 0;
  /// Deletes the name (a link itself, never its target).
  virtual void remove(const std::string& path) = 0;
  /// The names in a directory, "." and ".." left out.
  virtual std::vector<std::string> list(const std::string& directory) = 0;
  /// The current directory as an absolute path; empty when unknown.
  virtual std::string currentDirectory() = 0;
  /// What stands at `path`, without following a link; kind `none` when nothing does.
  virtual FileStatus status(const std::string& /*path*/) {
    throw FileSystemError(error::deviceIoError, "lstat", ENOSYS);
  }
  /// An exclusive lock on the directory, held while the handle is open, so that two runs never share their
  /// files there. 70 when another program holds it.
  virtual std::unique_ptr<FileHandle> lockDirectory(const std::string& /*path*/) {
    throw FileSystemError(error::deviceIoError, "flock", ENOSYS);
  }
  /// Makes the directory `path`; EEXIST when anything stands there.
  virtual void makeDirectory(const std::string& /*path*/) {
    throw FileSystemError(error::deviceIoError, "mkdir", ENOSYS);
  }
  /// A second name `to` for the file `from`; EEXIST when anything stands at `to`, which is never replaced.
  virtual void hardLink(const std::string& /*from*/, const std::string& /*to*/) {
    throw FileSystemError(error::deviceIoError, "link", ENOSYS);
  }
};

}  // namespace mevrak
