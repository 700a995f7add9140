#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

namespace mevrak {

/// Whether JOURNAL_STREAM's text ("DEVICE:INODE", in decimal, as the service manager sets it when it connects
/// a descriptor to the journal) names the file `device` and `inode`.
bool namesStream(std::optional<std::string_view> journalStream, std::uint64_t device, std::uint64_t inode);

/// Standard error is the journal's stream: JOURNAL_STREAM names the file it is.
bool standardErrorIsJournal();

}  // namespace mevrak
