#include "results/file_join.h"

#include <memory>

#include "core/numbered_error.h"
#include "text/text_file.h"

namespace mevrak {

namespace {

constexpr const char* kJoinPrefix = ".mevrak-join-";

/// Removes the temporary file unless it was renamed onto the target.
struct TemporaryName {
  FileSystem& files;
  std::string path;
  bool kept = false;
  ~TemporaryName() {
    if (path.empty() || kept) return;
    try {
      files.remove(path);
    } catch (const NumberedError&) {
    }
  }
};

}  // namespace

std::string directoryOf(const std::string& path) {
  auto slash = path.find_last_of('/');
  if (slash == std::string::npos) return ".";
  if (slash == 0) return "/";
  return path.substr(0, slash);
}

void copyInto(FileSystem& files, const std::string& source, FileHandle& target, LinkPolicy links) {
  std::unique_ptr<FileHandle> input = files.openForReading(source, links);
  char buffer[65536];
  for (;;) {
    std::size_t count = input->readSome(buffer, sizeof buffer);
    if (count == 0) return;
    std::size_t written = 0;
    target.writeAll(buffer, count, written);
  }
}

void syncDirectoryOf(FileSystem& files, const std::string& path) {
  try {
    files.openDirectory(directoryOf(path))->sync();
  } catch (const FileSystemError&) {
  }
}

void joinFiles(FileSystem& files, const std::vector<std::string>& sources, const std::string& target) {
  if (isBadFileName(target) || target.back() == '/') raiseError(error::badFileName);
  std::string directory = directoryOf(target);
  std::unique_ptr<FileHandle> directoryHandle = files.openDirectory(directory);

  TemporaryName temporary{files, {}};
  std::unique_ptr<FileHandle> output = files.createUnique(directory, kJoinPrefix, temporary.path);
  // Held until the end: a file of this name that nobody holds is stale.
  output->tryLock();
  for (const std::string& source : sources) copyInto(files, source, *output, LinkPolicy::refuse);
  output->sync();
  directoryHandle->sync();
  // Only a regular file is ever replaced: never a device, a FIFO or a link.
  if (FileKind found = files.status(target).kind; found != FileKind::none && found != FileKind::regularFile)
    throw NotRegularFileError(found);
  files.rename(temporary.path, target);
  temporary.kept = true;
  directoryHandle->sync();
}

void checkJoinCanBeMade(FileSystem& files, const std::string& target) {
  if (isBadFileName(target) || target.back() == '/') raiseError(error::badFileName);
  TemporaryName trial{files, {}};
  files.createUnique(directoryOf(target), kJoinPrefix, trial.path)->close();
}

bool isJoinFileName(const std::string& name) { return name.starts_with(kJoinPrefix); }

std::vector<std::string> removeStaleJoins(FileSystem& files, const std::string& target) {
  std::string directory = directoryOf(target);
  std::vector<std::string> removed;
  bool shared = false;
  try {
    shared = files.status(directory + "/.").sticky;
  } catch (const NumberedError&) {
  }
  for (const std::string& name : files.list(directory)) {
    if (!isJoinFileName(name)) continue;
    std::string path = directory == "." ? name : directory == "/" ? "/" + name : directory + "/" + name;
    try {
      FileStatus found = files.status(path);
      if (found.kind != FileKind::regularFile) continue;
      // In a shared directory another user's file is not this run's to remove.
      if (shared && !found.ownedByUser) continue;
      std::unique_ptr<FileHandle> held = files.openForReading(path, LinkPolicy::refuse);
      if (!held->tryLock()) continue;  // a run in another directory is making its results file
      files.remove(path);
      removed.push_back(path);
    } catch (const NumberedError&) {
      // Gone meanwhile, or not ours to remove: left as it is.
    }
  }
  return removed;
}

}  // namespace mevrak
