// The system's part of `7z x`: the archive as a file, the output folder,
// its free room, and emptying it again after a failure.
#pragma once

#include <cstdint>
#include <optional>
#include <set>
#include <string>

#include "report.h"

namespace arkvane::archiver {

/// Why the archive cannot be read at all (NOT_FOUND, NOT_RAR for a folder,
/// NO_ACCESS), or nothing.
std::optional<Finding> check_source(const std::string& source);

/// Whether anything is at `path`.
bool path_exists(const std::string& path);

/// Creates the output folder with its parents; the failure otherwise.
std::optional<Finding> make_output_folder(const std::string& folder);

/// Bytes the user may still write below `folder`, when the system says.
std::optional<uint64_t> free_space(const std::string& folder);

/// Entries of `folder` that were there before extraction started; a retry
/// or a failure removes everything else, so the folder is left as it was.
std::set<std::string> top_level(const std::string& folder);

/// Removes every top-level entry of `folder` not in `before`, with
/// everything below it at any depth, never following a link (the link
/// itself goes) and going on past what resists. What stayed, if anything:
/// NOT_REMOVED naming the first entry that stayed and why.
std::optional<Finding> remove_new_entries(const std::string& folder, const std::set<std::string>& before);

}  // namespace arkvane::archiver
