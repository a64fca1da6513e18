// libunarr as an EntryReader: RAR4 archives, solid ones too (libarchive
// refuses the solid flag), read through one stream over the set's volumes
// (rar4_stream.h), since unarr reads one stream and knows no volumes.
#pragma once

#include <memory>

#include "entry_reader.h"
#include "extraction.h"
#include "rar_headers.h"

namespace arkvane::archiver {

/// The reader over `listing`, which must be a RAR4 listing read with its
/// parts. Each entry is the header's own: unarr's entries are matched by
/// where their headers lie in the stream. Input read further into the set,
/// and every block decoded (also of an entry passed over, which a solid
/// archive must decode), counts as progress in `status`.
std::unique_ptr<EntryReader> make_unarr_reader(const RarListing& listing, ExtractionStatus* status);

}  // namespace arkvane::archiver
