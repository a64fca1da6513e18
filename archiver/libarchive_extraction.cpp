#include "libarchive_extraction.h"

#include <archive.h>
#include <archive_entry.h>

namespace arkvane::archiver {
namespace {

constexpr size_t kBlockSize = 1 << 20;

class LibarchiveReader : public EntryReader {
 public:
  LibarchiveReader(const RarListing& l, ExtractionStatus* status) : l_(l), status_(status) {}
  ~LibarchiveReader() override { archive_read_free(a_); }

  const char* decoder() const override { return "libarchive"; }

  std::optional<Finding> open() override {
    a_ = archive_read_new();
    // RAR alone: with every format enabled, libarchive happily reads a ZIP
    // stored inside the RAR instead of the RAR itself.
    archive_read_support_format_rar(a_);
    archive_read_support_format_rar5(a_);
    // Names without a Unicode record are bytes of the packing machine's
    // code page; libarchive otherwise reads them in the current locale's
    // (on Windows the ANSI code page), which garbles UTF-8 names there.
    // Refused where the converter lacks it: the names are then only
    // compared where they are UTF-8 (the writing side's same_entry).
    if (!l_.legacy_encoding.empty())
      archive_read_set_format_option(a_, "rar", "hdrcharset", l_.legacy_encoding.c_str());
    if (open_volumes(a_, l_.volumes, kBlockSize, status_) != ARCHIVE_OK)
      return Finding{ErrorKey::Damaged, "", words()};
    return std::nullopt;
  }

  Next next(ReadEntry& out) override {
    struct archive_entry* e;
    const int r = archive_read_next_header(a_, &e);
    if (r == ARCHIVE_EOF) return Next::End;
    if (r < ARCHIVE_WARN) return Next::Failed;
    out.names = entry_names_utf8(e);
    out.directory = archive_entry_filetype(e) == AE_IFDIR;
    if (archive_entry_filetype(e) == AE_IFLNK) {
      const char* t = archive_entry_symlink_utf8(e);
      if (!t) t = archive_entry_symlink(e);
      out.link_target = t ? t : "";
    }
    out.mtime_set = archive_entry_mtime_is_set(e);
    if (out.mtime_set) {
      out.mtime = archive_entry_mtime(e);
      out.mtime_nsec = archive_entry_mtime_nsec(e);
    }
    out.permissions = archive_entry_perm(e);
    out.header_position = archive_read_header_position(a_);
    return Next::Entry;
  }

  DataBlock read() override {
    DataBlock b;
    const void* buf = nullptr;
    size_t size = 0;
    la_int64_t off = 0;
    const int r = archive_read_data_block(a_, &buf, &size, &off);
    if (r == ARCHIVE_EOF) return b;
    if (r < ARCHIVE_WARN) {
      b.kind = DataBlock::Kind::Failed;
      return b;
    }
    b.kind = DataBlock::Kind::Data;
    b.data = static_cast<const char*>(buf);
    b.size = size;
    b.offset = off;
    return b;
  }

  bool skip() override { return archive_read_data_skip(a_) >= ARCHIVE_WARN; }

  std::string words() const override {
    const char* s = a_ ? archive_error_string(a_) : nullptr;
    return std::string("libarchive: ") + (s && *s ? s : "unknown error");
  }

 private:
  const RarListing& l_;
  ExtractionStatus* status_;
  struct archive* a_ = nullptr;
};

}  // namespace

std::unique_ptr<EntryReader> make_libarchive_reader(const RarListing& listing, ExtractionStatus* status) {
  return std::make_unique<LibarchiveReader>(listing, status);
}

}  // namespace arkvane::archiver
