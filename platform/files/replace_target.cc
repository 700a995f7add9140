/*
 * Asks the file system what kind of thing stands at the path itself and turns each kind a rename
 * must not displace into a sentence.
 */
#include "platform/files/replace_target.h"

#include "core/file_system.h"
#include "platform/files/posix_file_system.h"

namespace mevrak {

std::string replaceRefusal(const std::string& path) {
  FileKind kind = FileKind::none;
  try {
    kind = PosixFileSystem().status(path).kind;
  } catch (const FileSystemError&) {
    return {};
  }
  if (kind == FileKind::none || kind == FileKind::regularFile) return {};
  return path + " is " + kindText(kind) + ", not a regular file";
}

}  // namespace mevrak
