#pragma once

#include <cstddef>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "core/file_system.h"

namespace mevrak {

/// A file system in memory for tests: files are paths with their bytes, a directory is every path prefix up
/// to a slash (plus those named in `directories`). Names without a slash stand in the current directory ".".
class FakeFileSystem : public FileSystem {
 public:
  std::unique_ptr<FileHandle> openForWriting(const std::string& path, LinkPolicy links,
                                             CreateMode mode) override;
  std::unique_ptr<FileHandle> openForReading(const std::string& path, LinkPolicy links) override;
  std::unique_ptr<FileHandle> openDirectory(const std::string& path) override;
  std::unique_ptr<FileHandle> createUnique(const std::string& directory, const std::string& prefix,
                                           std::string& path) override;
  void rename(const std::string& from, const std::string& to) override;
  void remove(const std::string& path) override;
  std::vector<std::string> list(const std::string& directory) override;
  std::string currentDirectory() override { return "/fake"; }
  FileStatus status(const std::string& path) override;
  void makeDirectory(const std::string& path) override;
  /// A copy: the fake keeps no links.
  void hardLink(const std::string& from, const std::string& to) override;

  /// Path to bytes. Handles read and write these live, as a real file would.
  std::map<std::string, std::string> files;
  std::set<std::string> directories;
  /// A path here refuses to open, for reading or writing, with this number.
  std::map<std::string, int> openFailures;
  /// The most bytes one read hands out (0: all that is asked), so a reader's buffer is refilled at odd
  /// places.
  std::size_t readChunk = 0;
  /// Reading a path fails with 57 once its bytes up to this offset are read.
  std::map<std::string, std::size_t> readFailureAt;
  /// Handles opened and not yet closed.
  int openHandles = 0;
  /// Every path opened for reading, in order.
  std::vector<std::string> opened;

 private:
  bool isDirectory(const std::string& path) const;
};

}  // namespace mevrak
