// What a decoder may take of the machine. A RAR header declares the window
// (dictionary) its decoder allocates, whatever the size of the data: unar
// allocates the declared window whole and writes all of it, so a 300-byte
// archive declaring 4 GiB takes 4 GiB of memory. These limits keep a hostile
// archive from doing that, with room for every archive RAR writes by default.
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

/// The address space unar runs in (RLIMIT_AS): the largest dictionary plus
/// room for unar itself (under 100 MiB measured) and a PPMd model of RAR
/// 2.9/3.x (at most 256 MiB). Beyond it an allocation fails and unar says
/// so, where the machine's memory would otherwise run out.
inline constexpr uint64_t kUnarAddressSpace = kMaxDictionary + (uint64_t{512} << 20);

/// The first entry whose declared dictionary is beyond kMaxDictionary,
/// as the error (TOO_LARGE) that refuses the archive before any decoder
/// runs.
std::optional<Finding> dictionary_beyond_limit(const RarListing& listing);

/// "4 GiB", "512 MiB", "1.5 GiB": a size for a message.
std::string binary_size(uint64_t bytes);

}  // namespace arkvane::archiver
