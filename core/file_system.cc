/*
 * Gives the words for a file kind. The switch has no default, so `other`, like a value outside the
 * enum, ends at the general phrase after it.
 */
#include "core/file_system.h"

namespace mevrak {

const char* kindText(FileKind kind) {
  switch (kind) {
    case FileKind::none:
      return "nothing";
    case FileKind::regularFile:
      return "a regular file";
    case FileKind::directory:
      return "a directory";
    case FileKind::symbolicLink:
      return "a symbolic link";
    case FileKind::device:
      return "a device";
    case FileKind::fifo:
      return "a FIFO";
    case FileKind::socket:
      return "a socket";
    case FileKind::other:
      break;
  }
  return "not a regular file";
}

}  // namespace mevrak
