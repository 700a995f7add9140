#pragma once

#include "core/file_system.h"

namespace mevrak {

/// The error number nearest to the errno of a file operation.
int errorForErrno(int errnum);

/// The file system through the system-call layer. Every refusal is a FileSystemError with the number
/// `errorForErrno` gives.
class PosixFileSystem final : public FileSystem {
 public:
  /// Creating can only miss a directory on the way, never the file itself: ENOENT is then 75, not 53.
  std::unique_ptr<FileHandle> openForWriting(const std::string& path, LinkPolicy links,
                                             CreateMode mode) override;
  std::unique_ptr<FileHandle> openForReading(const std::string& path, LinkPolicy links) override;
  std::unique_ptr<FileHandle> openDirectory(const std::string& path) override;
  /// The file has the mode a created file gets (0666 less the umask), not mkostemp's private one.
  std::unique_ptr<FileHandle> createUnique(const std::string& directory, const std::string& prefix,
                                           std::string& path) override;
  void rename(const std::string& from, const std::string& to) override;
  void remove(const std::string& path) override;
  std::vector<std::string> list(const std::string& directory) override;
  std::string currentDirectory() override;
  FileStatus status(const std::string& path) override;
  /// flock on the directory itself: no file is made for it, and the lock goes with the program, however it
  /// ends.
  std::unique_ptr<FileHandle> lockDirectory(const std::string& path) override;
  /// Mode 0777 less the umask, as a shell's mkdir makes it.
  void makeDirectory(const std::string& path) override;
  void hardLink(const std::string& from, const std::string& to) override;
};

}  // namespace mevrak
