/*
 * Keeps a whole file system in memory, as a map from path to bytes and a set of directories, so
 * that tests can read and arrange its state directly. Opening gives a handle that holds only the
 * path and looks the bytes up again at each call, so changes made through the map or another
 * handle show at once. Tests can plan failures per path, for opening and for reading from a given
 * offset, and can limit how much one read returns. A count of open handles shows whether they were
 * closed.
 */
#include "core/fake_file_system.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <functional>

namespace mevrak {

namespace {

/// A handle on one path of the fake: reads and writes go to its bytes in the map as they stand at that
/// moment.
class FakeFileHandle : public FileHandle {
 public:
  // The handle keeps a reference to the file system, which must therefore outlive it.
  FakeFileHandle(FakeFileSystem& files, std::string path) : files_(files), path_(std::move(path)) {
    ++files_.openHandles;
  }
  ~FakeFileHandle() override { close(); }

  void writeAll(const char* bytes, std::size_t size, std::size_t& written) override {
    // Set before anything can throw, so the caller has a valid count after a failure as well.
    written = 0;
    if (!open_) throw FileSystemError(error::badFileNumber, "write", EBADF);
    // Writes go to the end of the file whatever the read offset is. If the path has been removed
    // or renamed since the opening, this makes a new entry under the old name.
    files_.files[path_].append(bytes, size);
    written = size;
  }
  std::size_t readSome(char* bytes, std::size_t size) override {
    if (!open_) throw FileSystemError(error::badFileNumber, "read", EBADF);
    auto file = files_.files.find(path_);
    // A missing file reads as an ended one. This comes before the planned failure, so a failure
    // offset at or past the end of the bytes never throws.
    if (file == files_.files.end() || offset_ >= file->second.size()) return 0;
    std::size_t count = std::min(size, file->second.size() - offset_);
    if (files_.readChunk != 0) count = std::min(count, files_.readChunk);
    // Bytes before the failure offset are still delivered. With a failure at 10, a chunk limit of
    // 4 and a longer file, the reads give 4, 4 and 2 bytes, and the next one throws.
    if (auto failure = files_.readFailureAt.find(path_); failure != files_.readFailureAt.end()) {
      if (offset_ >= failure->second) throw FileSystemError(error::deviceIoError, "read", EIO);
      count = std::min(count, failure->second - offset_);
    }
    std::memcpy(bytes, file->second.data() + offset_, count);
    offset_ += count;
    return count;
  }
  void syncData() override {}
  void sync() override {}
  void close() override {
    // The destructor closes again after an explicit close; without this check the handle would be
    // counted out twice.
    if (!open_) return;
    open_ = false;
    --files_.openHandles;
  }

 private:
  FakeFileSystem& files_;
  std::string path_;
  std::size_t offset_ = 0;
  bool open_ = true;
};

// "a/b.txt" gives "a", "/b.txt" gives "/", and a bare "b.txt" gives ".", which is always a
// directory here.
std::string directoryOf(const std::string& path) {
  auto slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  return slash == 0 ? "/" : path.substr(0, slash);
}

}  // namespace

// A directory exists if it was added by name or if some file lies under it. The map is sorted, so
// the first key not below "logs/" decides: "logs/a.txt" makes "logs" a directory, while "logs.txt"
// does not.
bool FakeFileSystem::isDirectory(const std::string& path) const {
  if (path == "." || directories.count(path) != 0) return true;
  std::string prefix = path + "/";
  auto after = files.lower_bound(prefix);
  return after != files.end() && after->first.compare(0, prefix.size(), prefix) == 0;
}

std::unique_ptr<FileHandle> FakeFileSystem::openForWriting(const std::string& path, LinkPolicy,
                                                           CreateMode mode) {
  // A planned failure goes before every other check, so a test gets its chosen error whatever
  // state the path is in.
  if (auto failure = openFailures.find(path); failure != openFailures.end())
    throw FileSystemError(failure->second, "open", EIO);
  if (isDirectory(path)) throw FileSystemError(error::pathFileAccessError, "open", EISDIR);
  if (!isDirectory(directoryOf(path))) throw FileSystemError(error::pathFileAccessError, "open", ENOENT);
  if (mode == CreateMode::createNew && files.count(path) != 0)
    throw FileSystemError(error::pathFileAccessError, "open", EEXIST);
  // Empties an existing file or makes the entry, so the file is there before its first write.
  files[path].clear();
  return std::make_unique<FakeFileHandle>(*this, path);
}

std::unique_ptr<FileHandle> FakeFileSystem::openForReading(const std::string& path, LinkPolicy) {
  if (auto failure = openFailures.find(path); failure != openFailures.end())
    throw FileSystemError(failure->second, "open", EIO);
  if (isDirectory(path)) throw NotRegularFileError(FileKind::directory);
  if (files.count(path) == 0) throw FileSystemError(error::fileNotFound, "open", ENOENT);
  // Noted only once every check has passed, so refused openings do not appear in the record.
  opened.push_back(path);
  return std::make_unique<FakeFileHandle>(*this, path);
}

std::unique_ptr<FileHandle> FakeFileSystem::openDirectory(const std::string& path) {
  if (!isDirectory(path)) throw FileSystemError(error::fileNotFound, "open", ENOENT);
  return std::make_unique<FakeFileHandle>(*this, path);
}

std::unique_ptr<FileHandle> FakeFileSystem::createUnique(const std::string& directory,
                                                         const std::string& prefix, std::string& path) {
  for (int number = 0;; ++number) {
    path = directory + "/" + prefix + std::to_string(number);
    // With "run0" taken, the prefix "run" gives "run1". `path` is set before the opening, so it
    // names the attempted file even if that throws.
    if (files.count(path) == 0) return openForWriting(path, LinkPolicy::refuse, CreateMode::createNew);
  }
}

void FakeFileSystem::rename(const std::string& from, const std::string& to) {
  auto file = files.find(from);
  if (file == files.end()) throw FileSystemError(error::fileNotFound, "rename", ENOENT);
  // The bytes are taken out and the old entry erased before the new one is set, so renaming a file
  // to its own name keeps it. An existing target is replaced.
  std::string bytes = std::move(file->second);
  files.erase(file);
  files[to] = std::move(bytes);
}

void FakeFileSystem::remove(const std::string& path) {
  if (files.erase(path) == 0) throw FileSystemError(error::fileNotFound, "unlink", ENOENT);
}

// The inode comes from the name alone: it is the same at each call, changes with a rename, and its
// lowest bit is set so that it is never 0. A path that does not exist gives a default status and
// no exception.
FileStatus FakeFileSystem::status(const std::string& path) {
  // Each name is a file of its own: the fake keeps no links.
  const std::uint64_t inode = std::hash<std::string>{}(path) | 1;
  if (auto file = files.find(path); file != files.end())
    return {FileKind::regularFile, file->second.size(), 1, inode};
  if (isDirectory(path)) return {FileKind::directory, 0, 1, inode};
  return {};
}

std::vector<std::string> FakeFileSystem::list(const std::string& directory) {
  if (!isDirectory(directory)) throw FileSystemError(error::fileNotFound, "opendir", ENOENT);
  // A set, because several files in one subdirectory would otherwise repeat its name. With
  // "/logs/a.txt", "/logs/old/b.txt" and "/logs/old/c.txt", listing "/logs" gives "a.txt" and
  // "old".
  std::set<std::string> names;
  auto addEntry = [&](const std::string& path) {
    std::string rest;
    if (directory == ".") {
      if (path.starts_with('/')) return;
      rest = path;
    } else {
      std::string prefix = directory == "/" ? "/" : directory + "/";
      // The size test keeps the directory "/" from being listed as a nameless entry of itself.
      if (path.compare(0, prefix.size(), prefix) != 0 || path.size() == prefix.size()) return;
      rest = path.substr(prefix.size());
    }
    names.insert(rest.substr(0, rest.find('/')));
  };
  for (const auto& [path, bytes] : files) addEntry(path);
  for (const auto& path : directories) addEntry(path);
  return {names.begin(), names.end()};
}

void FakeFileSystem::makeDirectory(const std::string& path) {
  if (files.contains(path) || isDirectory(path))
    throw FileSystemError(error::pathFileAccessError, "mkdir", EEXIST);
  directories.insert(path);
}

void FakeFileSystem::hardLink(const std::string& from, const std::string& to) {
  auto file = files.find(from);
  if (file == files.end()) throw FileSystemError(error::fileNotFound, "link", ENOENT);
  if (files.contains(to) || isDirectory(to))
    throw FileSystemError(error::pathFileAccessError, "link", EEXIST);
  // The bytes are copied, so a later write through one name does not reach the other.
  files[to] = file->second;
}

}  // namespace mevrak
