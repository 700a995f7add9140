#pragma once

#include <string>
#include <vector>

#include "core/file_system.h"

namespace mevrak {

/// Stores the bytes of `sources`, one after the other, under `target`: they go to a new temporary file in the
/// target's directory, which is synced and renamed onto `target`, so the target is whole or absent. Raises
/// the numbered error of the first failure; the target is then untouched.
///
/// The temporary file is locked while it is made.
void joinFiles(FileSystem& files, const std::vector<std::string>& sources, const std::string& target);

/// Makes and removes a temporary file where `joinFiles` makes its own, so that a target that cannot be made
/// is found before there is anything to join: raises what the join would.
void checkJoinCanBeMade(FileSystem& files, const std::string& target);

/// Removes the temporary files of joins onto names in `target`'s directory that nobody holds: a run killed
/// while it made its results file left them, and its readings are in its own temporary files. In a shared
/// directory (sticky bit) only the user's own are removed. Their paths.
std::vector<std::string> removeStaleJoins(FileSystem& files, const std::string& target);

/// The directory of `path`: "." for a bare name, "/" for a name in the root.
std::string directoryOf(const std::string& path);

/// Appends the bytes of `source` to `target`.
void copyInto(FileSystem& files, const std::string& source, FileHandle& target, LinkPolicy links);

/// A new name outlasts a power cut once its directory is synced. A directory that cannot be opened for it
/// leaves the file's own syncs to do their work.
void syncDirectoryOf(FileSystem& files, const std::string& path);

/// Whether `name` (without its directory) is the temporary name of a join.
bool isJoinFileName(const std::string& name);

}  // namespace mevrak
