/*
 * Tells whether standard error is the journal's stream by comparing the device and inode in
 * JOURNAL_STREAM with those fstat reports. Text other than two whole decimal numbers around a
 * colon is no match.
 */
#include "platform/systemd/journal_stream.h"

#include <unistd.h>

#include <charconv>
#include <cstdlib>

#include "platform/system_call.h"

namespace mevrak {

bool namesStream(std::optional<std::string_view> journalStream, std::uint64_t device, std::uint64_t inode) {
  if (!journalStream) return false;
  std::string_view text = *journalStream;
  auto colon = text.find(':');
  if (colon == std::string_view::npos) return false;
  std::uint64_t namedDevice = 0;
  std::uint64_t namedInode = 0;
  auto deviceEnd = std::from_chars(text.data(), text.data() + colon, namedDevice);
  auto inodeEnd = std::from_chars(text.data() + colon + 1, text.data() + text.size(), namedInode);
  // from_chars stops without an error at the first non-digit, so the end is checked too: "12345x"
  // would otherwise pass as 12345.
  if (deviceEnd.ec != std::errc() || deviceEnd.ptr != text.data() + colon) return false;
  if (inodeEnd.ec != std::errc() || inodeEnd.ptr != text.data() + text.size() || colon + 1 == text.size())
    return false;
  return namedDevice == device && namedInode == inode;
}

bool standardErrorIsJournal() {
  const char* stream = std::getenv("JOURNAL_STREAM");
  if (stream == nullptr) return false;
  // The variable alone is no proof: a child process inherits it even when its standard error goes
  // elsewhere.
  SystemResult<struct stat> found = sys::fstat(STDERR_FILENO);
  if (!found) return false;
  return namesStream(std::string_view(stream), static_cast<std::uint64_t>(found.value().st_dev),
                     static_cast<std::uint64_t>(found.value().st_ino));
}

}  // namespace mevrak
