#include "extraction.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <thread>
#include <vector>

#include "safe_tree.h"

namespace arkvane::archiver {
namespace {

constexpr size_t kBlockSize = 1 << 20;

/// Test seam: ARKVANE_7Z_TEST_DAMAGE_LIBARCHIVE makes the first data block
/// of the first file arrive with one byte changed, as a decoder that returns
/// wrong data would: "1" for every decoder in this program (libarchive and
/// libunarr; unar is left alone), "libarchive" for libarchive alone.
bool damage_first_block(const char* decoder) {
  const char* v = std::getenv("ARKVANE_7Z_TEST_DAMAGE_LIBARCHIVE");
  return v && (std::strcmp(v, "1") == 0 || std::strcmp(v, decoder) == 0);
}

/// Test seam: after the first data block, the decoder stops making
/// progress for good, as libarchive does on some damaged archives.
bool hang_after_first_block() {
  const char* v = std::getenv("ARKVANE_7Z_TEST_HANG_LIBARCHIVE");
  return v && *v == '1';
}

std::string normalised(std::string name) {
  for (char& c : name)
    if (c == '\\') c = '/';
  while (!name.empty() && name.back() == '/') name.pop_back();
  return name;
}

class Extraction {
 public:
  Extraction(EntryReader& r, ExtractionStatus* sh, const RarListing& l, const ExtractionPlan& plan,
             const std::string& folder, uint64_t room)
      : r_(r), sh_(sh), l_(l), plan_(plan), tree_(folder), room_(room), damage_(damage_first_block(r.decoder())),
        hang_(hang_after_first_block()) {}

  int run() {
    if (auto f = r_.open()) return fail(f->key, f->entry, f->what);
    return entries();
  }

 private:
  int fail(ErrorKey key, const std::string& entry, const std::string& what) {
    sh_->key = static_cast<int>(key);
    std::snprintf(sh_->entry, sizeof sh_->entry, "%s", entry.c_str());
    std::snprintf(sh_->what, sizeof sh_->what, "%s", what.c_str());
    return kChildFailed;
  }

  int write_failed(const std::string& entry, const std::string& why, int err) {
    return fail(key_for_system_error(err, ErrorKey::Damaged), entry, why);
  }

  std::string decoder() const { return r_.decoder(); }

  int entries() {
    int64_t last_header = -1;
    size_t i = 0;
    for (;; ++i) {
      ReadEntry e;
      const EntryReader::Next n = r_.next(e);
      if (n == EntryReader::Next::End) break;
      if (n == EntryReader::Next::Failed)
        return fail(ErrorKey::Damaged, i < l_.entries.size() ? l_.entries[i].name : "", r_.words());
      // A header counts as progress only when it lies further on: a decoder
      // that keeps returning the same header is looping.
      if (e.header_position > last_header) {
        last_header = e.header_position;
        sh_->progress.fetch_add(1);
      }
      if (i >= plan_.steps.size())
        return fail(ErrorKey::Damaged, "", decoder() + " found more entries than the headers list");
      if (int rc = entry(e, l_.entries[i], plan_.steps[i]); rc != kChildOk) return rc;
    }
    for (; i < plan_.steps.size(); ++i)
      if (plan_.steps[i].action != PlanStep::Action::Skip)
        return fail(ErrorKey::Missing, l_.entries[i].name, decoder() + " ended before this entry");
    // Links and copies whose file came later: every file is written now.
    for (size_t k = 0; k < plan_.steps.size(); ++k)
      if (plan_.steps[k].deferred)
        if (int rc = link_or_copy(plan_.steps[k], l_.entries[k]); rc != kChildOk) return rc;
    // Every write into a folder has moved its time to now: the archive's
    // times go on last.
    folder_times_.apply(tree_);
    return kChildOk;
  }

  /// The reader's entries must be the headers' entries, in order: otherwise
  /// its data would be written under another entry's name. libarchive names
  /// RAR5's older versions "name;N" (the version record's N), and neither an
  /// entry without a name nor a RAR4 entry whose Unicode name decodes to
  /// nothing (whose name is then its legacy part). A decoder may take a file
  /// whose attributes say "folder" for a folder (libarchive does): the
  /// header, which carries its data, says it is a file, and its data is
  /// read all the same (a decoder that gives none fails the size check).
  bool same_entry(const ReadEntry& e, const RarHeaderEntry& h) {
    using Kind = RarHeaderEntry::Kind;
    const bool kinds_agree = e.directory == (h.kind == Kind::Directory) || h.kind == Kind::Special ||
                             (e.directory && h.kind == Kind::File);
    if (!kinds_agree) return false;
    if (e.at_header) return true;
    if (!l_.legacy_encoding.empty() && l_.legacy_encoding != "UTF-8" && !h.unicode_name_lost) return true;  // its names are bytes
    const std::string want = normalised(h.name);
    const std::string version =
        h.version && l_.format == RarListing::Format::Rar5 ? want + ";" + std::to_string(h.version) : std::string();
    if (std::all_of(e.names.begin(), e.names.end(), [](const auto& n) { return n.empty(); }))
      return want.empty() || h.unicode_name_lost;
    for (const auto& name : e.names) {
      const std::string got = normalised(name);
      if (got == want || (!version.empty() && got == version)) return true;
    }
    return false;
  }

  static std::string names_read(const ReadEntry& e) {
    std::string out;
    for (const auto& name : e.names) out += (out.empty() ? "\"" : " or \"") + name + "\"";
    return out.empty() ? "no name" : out;
  }

  int entry(const ReadEntry& e, const RarHeaderEntry& h, const PlanStep& s) {
    if (!same_entry(e, h))
      return fail(ErrorKey::Damaged, h.name,
                  decoder() + "'s entries do not follow the archive's headers (it read " + names_read(e) + ")");
    if (s.action == PlanStep::Action::Skip || s.deferred) return skip(h);
    if (s.action != PlanStep::Action::Write) return link_or_copy(s, h);
    const std::string path = plan_.path(s);
    const ExpectedNode& node = plan_.tree[s.node];
    std::string err;
    switch (node.kind) {
      case ExpectedNode::Kind::Directory: err = tree_.make_directory(path); break;
      case ExpectedNode::Kind::Symlink: {
        // RAR4: the target is the entry's data.
        const std::string& target = h.target_in_data ? e.link_target : h.target;
        err = tree_.make_symlink(path, target, link_leads_to_folder(plan_.tree, s.node, target));
        // Leaving the link out would lose an entry: where no link can be
        // made and there is no record to keep it in (SafeTree records it
        // when there is), the archive is not extracted.
        if (!err.empty() && tree_.cannot_make_links()) return fail(ErrorKey::NoLinks, h.name, err);
        break;
      }
      case ExpectedNode::Kind::File: {
        NativeFile fd = kNoFile;
        err = tree_.create_file(path, (e.permissions & 0777) | 0600, &fd);
        if (err.empty()) {
          sh_->open_file.store(fd);
          int rc = copy_data(h, plan_.tree.content(s.node), fd);
          sh_->open_file.store(kNoFile);
          close_file(fd);
          if (rc != kChildOk) return rc;
        }
        break;
      }
    }
    if (!err.empty()) return write_failed(h.name, err, tree_.last_error());
    if (e.mtime_set) {
      if (node.kind == ExpectedNode::Kind::Directory)
        folder_times_.add(path, e.mtime, e.mtime_nsec);
      else
        tree_.set_mtime(path, e.mtime, e.mtime_nsec);
    }
    return kChildOk;
  }

  /// A hard link or file copy: the content of a file written before.
  int link_or_copy(const PlanStep& s, const RarHeaderEntry& h) {
    if (s.action == PlanStep::Action::Copy) return copy(s, h);
    if (auto err = tree_.make_hardlink(plan_.path(s), plan_.tree.path(s.from)); !err.empty())
      return write_failed(h.name, err, tree_.last_error());
    return kChildOk;
  }

  int skip(const RarHeaderEntry& h) {
    if (!r_.skip()) return fail(ErrorKey::Damaged, h.name, r_.words());
    return kChildOk;
  }

  int check(DigestStream& d, const RarHeaderEntry& h, const RarHeaderEntry& want) {
    if (want.size_known && d.size() != want.size)
      return fail(ErrorKey::Short, h.name, std::to_string(d.size()) + " bytes instead of " + std::to_string(want.size));
    if (auto diff = digest_mismatch(d, want.digest); !diff.empty()) return fail(ErrorKey::Checksum, h.name, diff);
    return kChildOk;
  }

  /// Counts `n` more bytes written; NO_SPACE once they exceed the room the
  /// folder had, which bounds entries of unknown size as the room check
  /// bounds the others.
  int count_written(const RarHeaderEntry& h, uint64_t n) {
    written_ += n;
    if (written_ <= room_) return kChildOk;
    return fail(ErrorKey::NoSpace, h.name,
                "the entries need more than the " + std::to_string(room_) + " bytes the folder had room for");
  }

  int cannot_write(const RarHeaderEntry& h) {
    const int err = last_system_error();
    return fail(key_for_system_error(err), h.name, "cannot write: " + system_error_text(err));
  }

  /// The entry's data into `fd`, held against `want`'s size and checksum.
  int copy_data(const RarHeaderEntry& h, const RarHeaderEntry& want, NativeFile fd) {
    DigestStream d(want.digest.blake2sp.has_value());
    int64_t pos = 0;
    std::string damaged;
    for (;;) {
      const DataBlock b = r_.read();
      if (b.kind == DataBlock::Kind::End) break;
      if (b.kind == DataBlock::Kind::Failed) {
        // A decoder checks the CRC itself and fails instead of the end:
        // when every byte came, the header's checksum says what is wrong.
        if (want.size_known && static_cast<uint64_t>(pos) == want.size)
          if (auto diff = digest_mismatch(d, want.digest); !diff.empty())
            return fail(ErrorKey::Checksum, h.name, diff);
        return fail(ErrorKey::Damaged, h.name, r_.words());
      }
      // Holes come as jumps of the offset: they are zeros of the file.
      if (b.offset > pos) {
        static const char zeros[65536] = {};
        for (int64_t gap = b.offset - pos; gap > 0;) {
          const size_t n = static_cast<size_t>(std::min<int64_t>(gap, sizeof zeros));
          if (int rc = count_written(h, n); rc != kChildOk) return rc;
          if (!write_all(fd, zeros, n)) return cannot_write(h);
          d.update(zeros, n);
          gap -= static_cast<int64_t>(n);
        }
        pos = b.offset;
      } else if (b.offset < pos) {
        return fail(ErrorKey::Damaged, h.name, decoder() + " returned data out of order");
      }
      const char* p = b.data;
      const size_t size = b.size;
      if (damage_ && size > 0) {
        damaged.assign(p, size);
        damaged[0] = static_cast<char>(damaged[0] ^ 0x01);
        p = damaged.data();
        damage_ = false;
      }
      d.update(p, size);
      if (int rc = count_written(h, size); rc != kChildOk) return rc;
      if (!write_all(fd, p, size)) return cannot_write(h);
      if (hang_) for (;;) std::this_thread::sleep_for(std::chrono::seconds(1));
      pos += static_cast<int64_t>(size);
      sh_->bytes.fetch_add(size);
      if (want.size_known && static_cast<uint64_t>(pos) > want.size)
        return fail(ErrorKey::Short, h.name, "the decoder produced more data than the header declares");
      sh_->progress.fetch_add(1);
    }
    return check(d, h, want);
  }

  /// A file-copy reference: the content of a file written earlier.
  int copy(const PlanStep& s, const RarHeaderEntry& h) {
    NativeFile in = kNoFile, out = kNoFile;
    const std::string from = plan_.tree.path(s.from);
    if (auto err = tree_.open_for_reading(from, &in); !err.empty()) return write_failed(h.name, err, tree_.last_error());
    FileCloser in_closer(in);
    if (auto err = tree_.create_file(plan_.path(s), 0644, &out); !err.empty())
      return write_failed(h.name, err, tree_.last_error());
    FileCloser out_closer(out);
    const RarHeaderEntry& want = plan_.tree.content(s.node);
    DigestStream d(want.digest.blake2sp.has_value());
    std::vector<char> buf(kBlockSize);
    for (;;) {
      const int64_t n = read_some(in, buf.data(), buf.size());
      if (n < 0) {
        const int err = last_system_error();
        return write_failed(h.name, "cannot read \"" + from + "\": " + system_error_text(err), err);
      }
      if (n == 0) break;
      d.update(buf.data(), static_cast<size_t>(n));
      if (int rc = count_written(h, static_cast<uint64_t>(n)); rc != kChildOk) return rc;
      if (!write_all(out, buf.data(), static_cast<size_t>(n))) return cannot_write(h);
      sh_->progress.fetch_add(1);
    }
    return check(d, h, want);
  }

  EntryReader& r_;
  ExtractionStatus* sh_;
  const RarListing& l_;
  const ExtractionPlan& plan_;
  SafeTree tree_;
  uint64_t room_;
  uint64_t written_ = 0;
  FolderTimes folder_times_;
  bool damage_;
  bool hang_;
};

}  // namespace

unsigned slow_input_for_test() {
  const char* v = std::getenv("ARKVANE_7Z_TEST_SLOW_INPUT_MS");
  return v && *v ? static_cast<unsigned>(std::strtoul(v, nullptr, 10)) : 0;
}

int run_extraction(EntryReader& reader, ExtractionStatus* status, const RarListing& listing,
                   const ExtractionPlan& plan, const std::string& folder, uint64_t room) {
  Extraction x(reader, status, listing, plan, folder, room);
  return x.run();
}

}  // namespace arkvane::archiver
