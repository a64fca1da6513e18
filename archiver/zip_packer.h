// `7z a -tzip -y ZIP SOURCES...`: a new ZIP of the sources, written by this
// program (libdeflate, zlib, minizip), checked by reading it back, and only
// then given its name.
#pragma once

#include <string>
#include <vector>

#include "folder_listing.h"
#include "recorded_links.h"

namespace arkvane::archiver {

/// Turns the command line's source arguments into sources: "FOLDER/*" is
/// FOLDER's content (the "*" taken literally: no pattern is ever matched,
/// and FOLDER may itself hold "*", "?" or "["); any other path goes in
/// under its own name.
std::vector<Source> sources_from_arguments(const std::vector<std::string>& args);

/// Packs `sources` into the new ZIP `zip`. Never touches anything already at
/// `zip` (EXISTS); leaves no file behind on failure. Entries skipped
/// (devices, FIFOs, sockets) are reported as WARNING lines. Throws
/// PackFailure. With `show_progress`, progress goes to standard output in
/// 7-Zip's form (-bsp1), from the bytes packed against the files' total.
/// `recorded`: the links `x` recorded instead of making them
/// (recorded_links.h), for the one source, a folder's content
/// (add_recorded_links).
void pack_zip(const std::string& zip, const std::vector<Source>& sources, bool show_progress = false,
              const std::vector<RecordedLink>* recorded = nullptr);

/// Adds the links recorded for `folder` to its listing, each as the entry a
/// real link there would be: mode 0120777, the target with '\' as '/',
/// the archive entry's time if recorded, else the folder's. A folder on
/// the way that is not on disk goes in as a folder entry (with the folder's
/// time). Throws PackFailure (DAMAGED) when anything on disk is at a
/// recorded link's path, or a file or link where one of its folders goes.
void add_recorded_links(Listing& listing, const std::string& folder, const std::vector<RecordedLink>& recorded);

}  // namespace arkvane::archiver
