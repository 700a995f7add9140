#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <utility>

#include "core/file_system.h"

namespace mevrak {

/// When written bytes reach the disk. The sample file syncs every line, so a crash costs at most the reading
/// in progress; the bytes are the same.
enum class LineSync { whenBufferFull, everyLine };

/// A text file opened for writing by the program's rules: lines end CR LF, no width limit, bytes collected in
/// a 512-byte buffer written out when full and at close, nothing added at close (no byte 26).
class TextFile {
 public:
  static constexpr std::size_t kBufferSize = 512;

  /// Creates the file or empties it. Raises 64 for a bad name, otherwise the number of the system's refusal
  /// (75 for a missing directory, a refused link or a directory; 70 for no access). With
  /// `CreateMode::createNew` a file already at the name (a planted link of either kind included) is refused,
  /// 75.
  static TextFile create(FileSystem& files, const std::string& path, LinkPolicy links, LineSync sync,
                         CreateMode mode = CreateMode::createOrEmpty);

  TextFile(TextFile&& other) noexcept;
  TextFile& operator=(TextFile&& other) noexcept;
  TextFile(const TextFile&) = delete;
  TextFile& operator=(const TextFile&) = delete;
  /// Closes; a failure at this point cannot be reported and is dropped.
  ~TextFile();

  /// Adds bytes, writing the buffer out each time it is full. Raises 57 when the disk refuses (full, I/O
  /// error) and 52 on a closed file; bytes not yet on disk stay in the buffer.
  void write(std::string_view bytes);
  /// Carriage return and line feed; with everyLine the buffer is then written out and the data synced.
  void endLine();
  /// One line, its end, written out and its data synced: on disk whole or not at all. On a failure the file
  /// is cut back to where the line began, nothing of it stays in the buffer, and the failure is raised, so
  /// the file holds whole lines only, each one counted.
  void writeWholeLine(std::string_view text);
  /// Writes out the buffer and releases the file, even when the write fails (and then raises). Closing a
  /// closed file does nothing.
  void close();
  bool isOpen() const { return file_ != nullptr; }

 private:
  TextFile(std::unique_ptr<FileHandle> file, LineSync sync) : file_(std::move(file)), sync_(sync) {}
  void writeOut();
  void dropLineFrom(std::uint64_t lineStart);

  std::unique_ptr<FileHandle> file_;
  LineSync sync_ = LineSync::whenBufferFull;
  std::size_t used_ = 0;
  /// Bytes written to the file so far (the file starts empty).
  std::uint64_t written_ = 0;
  char buffer_[kBufferSize];
};

/// Deletes the file of exactly this name (a link itself, never its target). Raises 64 for a bad name, 53 when
/// there is none, 70 without access, 75 when the system refuses otherwise.
void deleteFile(FileSystem& files, const std::string& path);

/// True for a name the program refuses: empty, or holding a character below the blank or one of "+,:;<=>[]|
/// (the path separator / is allowed).
bool isBadFileName(std::string_view path);

}  // namespace mevrak
