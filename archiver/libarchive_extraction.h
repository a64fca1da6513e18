// libarchive as an EntryReader (extraction.h writes what it reads), and the
// volumes of a set as libarchive reads them (libarchive_volumes.cpp).
#pragma once

#include <cstddef>
#include <memory>
#include <string>
#include <vector>

#include "entry_reader.h"
#include "extraction.h"
#include "rar_headers.h"

struct archive;
struct archive_entry;

namespace arkvane::archiver {

/// libarchive's RAR readers (RAR formats only) over the listing's volumes;
/// input read further into the set counts as progress in `status`.
std::unique_ptr<EntryReader> make_libarchive_reader(const RarListing& listing, ExtractionStatus* status);

/// Opens the set's volumes, in order, on the reader `a`, read through the
/// system's own files (libarchive_volumes.cpp). Each
/// read that reaches further into the set counts as progress in `status`
/// (InputProgress).
int open_volumes(struct archive* a, const std::vector<std::string>& volumes, size_t block_size,
                 ExtractionStatus* status);

/// The entry's path as libarchive read it, in UTF-8. On Windows both of
/// its forms (UTF-8 and UTF-16) are given: without iconv, libarchive fills
/// one or the other correctly depending on the name's record, and the
/// other through the ANSI code page, which loses what it cannot hold.
std::vector<std::string> entry_names_utf8(struct archive_entry* e);

}  // namespace arkvane::archiver
