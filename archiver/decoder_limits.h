// What a decoder may take of the machine. A RAR header declares the window
// (dictionary) its decoder allocates, whatever the size of the data: a
// decoder that allocates the declared window whole (unar did, and wrote all
// of it) lets a 300-byte archive declaring 4 GiB take 4 GiB of memory. This
// limit keeps a hostile archive from doing that, with room for every archive
// RAR writes by default.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "rar_headers.h"
#include "report.h"

namespace arkvane::archiver {

/// The largest dictionary read: 1 GiB, the most that RAR 5 and RAR 6 write
/// (the RAR 5.0 format's largest documented size). RAR 7 writes larger ones
/// (up to 4 GB in this format, up to 64 GB in its own) only when asked to,
/// for data that large, and its own extractor refuses more than 4 GB unless
/// told to allow it; libarchive reads no more than 64 MiB anyway.
inline constexpr uint64_t kMaxDictionary = uint64_t{1} << 30;

/// The first entry whose declared dictionary is beyond kMaxDictionary,
/// as the error (TOO_LARGE) that refuses the archive before any decoder
/// runs.
std::optional<Finding> dictionary_beyond_limit(const RarListing& listing);

}  // namespace arkvane::archiver
