// The system's part of reading the files a listing names, and of the
// threads that compress them.
#pragma once

#include "folder_listing.h"
#include "native_file.h"

namespace arkvane::archiver {

/// Opens a listed file for reading without following a link, and makes
/// sure it is the very file that was listed. Throws PackFailure.
NativeFile open_listed_file(const SourceEntry& e);

/// Throws PackFailure (DAMAGED) when the open file's modification time is
/// no longer the one listed: somebody wrote to it while it was packed.
void expect_unchanged(NativeFile f, const SourceEntry& e);

/// The file's identity: device and inode (Windows: the volume's serial
/// number and the file's index), as SourceEntry records them.
bool identity_of(NativeFile f, uint64_t* device, uint64_t* inode);

/// The modification time of the entry at `path` (never through a last
/// link); false with last_system_error().
bool modification_time(const std::string& path, int64_t* seconds, long* nanoseconds);

/// The cores this process may run on.
unsigned usable_cores();

/// Lowers the calling thread's priority, so that the last compression
/// worker leaves the window a core.
void lower_this_thread_priority();

}  // namespace arkvane::archiver
