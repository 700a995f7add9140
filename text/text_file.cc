/*
 * Collects text in a fixed buffer and passes it on to a file handle in blocks, raising numbered
 * errors on a refusal. Bytes come in through write, and writeOut alone hands them to the handle.
 * While the file is open, written_ + used_ is the length it would have with the buffer written
 * out, and writeOut keeps that true even when it fails halfway; dropLineFrom relies on it.
 */
#include "text/text_file.h"

#include <algorithm>
#include <cstring>
#include <exception>
#include <utility>

#include "core/numbered_error.h"

namespace mevrak {

bool isBadFileName(std::string_view path) {
  constexpr std::string_view kRefused = "\"+,:;<=>[]|";
  if (path.empty()) return true;
  for (char c : path) {
    // Without the cast, bytes from 128 up would be negative where char is signed and be refused as
    // control characters.
    if (static_cast<unsigned char>(c) < ' ' || kRefused.find(c) != std::string_view::npos) return true;
  }
  return false;
}

TextFile TextFile::create(FileSystem& files, const std::string& path, LinkPolicy links, LineSync sync,
                          CreateMode mode) {
  if (isBadFileName(path)) raiseError(error::badFileName);
  return TextFile(files.openForWriting(path, links, mode), sync);
}

TextFile::TextFile(TextFile&& other) noexcept
    : file_(std::move(other.file_)),
      sync_(other.sync_),
      used_(std::exchange(other.used_, 0)),
      written_(std::exchange(other.written_, 0)) {
  // used_ has already been taken over from other, whose own count is now zero, so the length must
  // come from this object.
  std::memcpy(buffer_, other.buffer_, used_);
}

TextFile& TextFile::operator=(TextFile&& other) noexcept {
  if (this != &other) {
    try {
      // The old file's held bytes go out before its handle is replaced.
      close();
    } catch (const NumberedError&) {
    }
    file_ = std::move(other.file_);
    sync_ = other.sync_;
    used_ = std::exchange(other.used_, 0);
    written_ = std::exchange(other.written_, 0);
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
    file_->syncData();
  }
}

void TextFile::writeWholeLine(std::string_view text) {
  if (!isOpen()) raiseError(error::badFileNumber);
  std::uint64_t lineStart = written_ + used_;
  try {
    write(text);
    write("\r\n");
    writeOut();
    file_->syncData();
  } catch (const NumberedError&) {
    dropLineFrom(lineStart);
    throw;
  }
}

/// Forgets the bytes from `lineStart` on, in the buffer and on disk.
void TextFile::dropLineFrom(std::uint64_t lineStart) {
  // With lineStart 522 and written_ 512 the line is still wholly in the buffer, and used_ goes
  // back to 10. With written_ 530, 8 bytes of it are in the file and have to be truncated.
  if (lineStart >= written_) {
    used_ = static_cast<std::size_t>(lineStart - written_);
    return;
  }
  used_ = 0;
  try {
    file_->truncate(lineStart);
    written_ = lineStart;
  } catch (const NumberedError&) {
    // The first failure is the one reported; a file that cannot even be cut back keeps what the disk took.
  }
}

void TextFile::close() {
  if (!isOpen()) return;
  // The first failure is the one reported.
  std::exception_ptr failure;
  try {
    writeOut();
  } catch (const NumberedError&) {
    failure = std::current_exception();
  }
  try {
    file_->close();
  } catch (const NumberedError&) {
    if (!failure) failure = std::current_exception();
  }
  file_.reset();
  used_ = 0;
  if (failure) std::rethrow_exception(failure);
}

/// Writes the buffer out; on a failure the bytes not written stay at its front.
void TextFile::writeOut() {
  std::size_t written = 0;
  try {
    file_->writeAll(buffer_, used_, written);
  } catch (const NumberedError&) {
    // When 200 of 512 bytes were taken, the other 312 move to the front, so the next try neither
    // repeats nor skips a byte. The two ranges may overlap, hence memmove.
    std::memmove(buffer_, buffer_ + written, used_ - written);
    used_ -= written;
    written_ += written;
    throw;
  }
  written_ += used_;
  used_ = 0;
}

void deleteFile(FileSystem& files, const std::string& path) {
  if (isBadFileName(path)) raiseError(error::badFileName);
  files.remove(path);
}

}  // namespace mevrak
