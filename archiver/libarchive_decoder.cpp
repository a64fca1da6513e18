/*
 * Extracts a RAR archive with libarchive in a forked child, so a decoder that loops or crashes can
 * be killed while this process carries on. The parent maps an anonymous shared Shared block,
 * forks, and polls it every 10 ms. The child's Extraction advances the progress count for each new
 * header and data block, and the parent kills the child when that count stays still longer than
 * stall_limit. Extraction walks libarchive's entries in step with the listing's headers and the
 * plan's steps, matched by index, and writes through SafeTree while checking each file's size and
 * digest. A failure is written into the shared block and signalled by the child's exit status.
 */
#include <archive.h>
#include <archive_entry.h>
#include <sys/mman.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <stdexcept>

#include "children.h"
#include "decoders.h"
#include "safe_tree.h"

namespace arkvane::archiver {
namespace {

/// What the decoding child tells the watching parent, in shared memory.
struct Shared {
  // Incremented per new header, data block or copied block. The parent only looks for a change,
  // never at the value.
  std::atomic<uint64_t> progress;
  // Bytes of decoded data written so far; these are handed to the progress sink.
  std::atomic<uint64_t> bytes;
  // key, entry and what are plain fields. The child fills them before exiting with kChildFailed,
  // and the parent reads them only after seeing that status.
  int key;  // ErrorKey of the failure
  // snprintf cuts longer texts to 2047 bytes plus the terminator.
  char entry[2048];
  char what[2048];
};

// Child exit statuses. kChildFailed means the shared block holds the failure, and any other
// nonzero status is reported as an abnormal end.
constexpr int kChildOk = 0;
constexpr int kChildFailed = 2;
constexpr size_t kBlockSize = 1 << 20;

/// Test seam: makes the first data block of the first file arrive with one
/// byte changed, as a decoder that returns wrong data would.
bool damage_first_block() {
  const char* v = std::getenv("ARKVANE_7Z_TEST_DAMAGE_LIBARCHIVE");
  return v && *v == '1';
}

// Makes names comparable across separators and trailing slashes: "dir\sub/" becomes "dir/sub".
std::string normalised(std::string name) {
  for (char& c : name)
    if (c == '\\') c = '/';
  while (!name.empty() && name.back() == '/') name.pop_back();
  return name;
}

class Extraction {
 public:
  Extraction(Shared* sh, const RarListing& l, const ExtractionPlan& plan, const std::string& folder)
      : sh_(sh), l_(l), plan_(plan), tree_(folder), damage_(damage_first_block()) {}

  int run() {
    struct archive* a = archive_read_new();
    // RAR alone: with every format enabled, libarchive happily reads a ZIP
    // stored inside the RAR instead of the RAR itself.
    archive_read_support_format_rar(a);
    archive_read_support_format_rar5(a);
    // archive_read_open_filenames takes a null-terminated array of the volume names and reads them
    // in turn as one stream.
    std::vector<const char*> names;
    for (const auto& v : l_.volumes) names.push_back(v.c_str());
    names.push_back(nullptr);
    int rc;
    if (archive_read_open_filenames(a, names.data(), kBlockSize) != ARCHIVE_OK)
      rc = fail(ErrorKey::Damaged, "", decoder_words(a));
    else
      rc = entries(a);
    // Freed on both paths, after entries has finished or the open has failed.
    archive_read_free(a);
    return rc;
  }

 private:
  int fail(ErrorKey key, const std::string& entry, const std::string& what) {
    sh_->key = static_cast<int>(key);
    std::snprintf(sh_->entry, sizeof sh_->entry, "%s", entry.c_str());
    std::snprintf(sh_->what, sizeof sh_->what, "%s", what.c_str());
    return kChildFailed;
  }

  int write_failed(const std::string& entry, const std::string& why, int err) {
    return fail(key_for_errno(err, ErrorKey::Damaged), entry, why);
  }

  static std::string decoder_words(struct archive* a) {
    const char* s = archive_error_string(a);
    return std::string("libarchive: ") + (s && *s ? s : "unknown error");
  }

  int entries(struct archive* a) {
    // Starts at -1 so that the first header, at position 0, counts as progress.
    int64_t last_header = -1;
    size_t i = 0;
    for (;; ++i) {
      struct archive_entry* e;
      int r = archive_read_next_header(a, &e);
      if (r == ARCHIVE_EOF) break;
      // ARCHIVE_WARN is accepted and only worse results fail. The entry named is the header with
      // the same index, when there is one.
      if (r < ARCHIVE_WARN)
        return fail(ErrorKey::Damaged, i < l_.entries.size() ? l_.entries[i].name : "", decoder_words(a));
      // A header counts as progress only when it lies further on: a decoder
      // that keeps returning the same header is looping.
      int64_t at = archive_read_header_position(a);
      if (at > last_header) {
        last_header = at;
        sh_->progress.fetch_add(1);
      }
      if (i >= plan_.steps.size())
        return fail(ErrorKey::Damaged, "", "libarchive found more entries than the headers list");
      if (int rc = entry(a, e, l_.entries[i], plan_.steps[i]); rc != kChildOk) return rc;
    }
    // Once libarchive ends, every remaining step that is not a Skip is an entry the headers list
    // but libarchive never returned. Trailing Skip steps are allowed to be missing.
    for (; i < plan_.steps.size(); ++i)
      if (plan_.steps[i].action != PlanStep::Action::Skip)
        return fail(ErrorKey::Missing, l_.entries[i].name, "libarchive ended before this entry");
    return kChildOk;
  }

  /// libarchive's entries must be the headers' entries, in order: otherwise
  /// its data would be written under another entry's name.
  bool same_entry(struct archive_entry* e, const RarHeaderEntry& h) {
    const bool dir = archive_entry_filetype(e) == AE_IFDIR;
    // A Special header matches whether or not libarchive reports a folder.
    if (dir != (h.kind == RarHeaderEntry::Kind::Directory) && h.kind != RarHeaderEntry::Kind::Special) return false;
    // Under a non-UTF-8 legacy encoding the names cannot be compared as text, so only the kind is
    // checked.
    if (!l_.legacy_encoding.empty() && l_.legacy_encoding != "UTF-8") return true;  // its names are bytes
    const char* raw = archive_entry_pathname_utf8(e);
    if (!raw) raw = archive_entry_pathname(e);
    // A missing name never matches.
    return raw && normalised(raw) == normalised(h.name);
  }

  int entry(struct archive* a, struct archive_entry* e, const RarHeaderEntry& h, const PlanStep& s) {
    if (!same_entry(e, h))
      return fail(ErrorKey::Damaged, h.name, "libarchive's entries do not follow the archive's headers");
    std::string err;
    switch (s.action) {
      case PlanStep::Action::Skip: return skip(a, h);
      // Link and Copy reuse a file written earlier (s.from), and the entry's own data is not read
      // here.
      case PlanStep::Action::Link: err = tree_.make_hardlink(s.path, s.from); break;
      case PlanStep::Action::Copy: return copy(s, h);
      case PlanStep::Action::Write:
        switch (s.node.kind) {
          case ExpectedNode::Kind::Directory: err = tree_.make_directory(s.path); break;
          case ExpectedNode::Kind::Symlink: {
            // A target from the headers is used when present.
            std::string target = s.node.link_target ? *s.node.link_target : "";
            if (!s.node.link_target) {  // RAR4: the target is the entry's data
              const char* t = archive_entry_symlink_utf8(e);
              if (!t) t = archive_entry_symlink(e);
              target = t ? t : "";
            }
            err = tree_.make_symlink(s.path, target);
            break;
          }
          case ExpectedNode::Kind::File: {
            int fd = -1;
            // The entry's permission bits are kept, but the owner can always read and write: 0400
            // becomes 0600.
            err = tree_.create_file(s.path, (archive_entry_perm(e) & 0777) | 0600, &fd);
            if (err.empty()) {
              int rc = copy_data(a, h, s, fd);
              ::close(fd);
              if (rc != kChildOk) return rc;
            }
            break;
          }
        }
        break;
    }
    if (!err.empty()) return write_failed(h.name, err, tree_.last_error());
    // Folders get no time here, because later entries written into them would change it again.
    if (archive_entry_mtime_is_set(e) && s.node.kind != ExpectedNode::Kind::Directory)
      tree_.set_mtime(s.path, archive_entry_mtime(e), archive_entry_mtime_nsec(e));
    return kChildOk;
  }

  int skip(struct archive* a, const RarHeaderEntry& h) {
    if (archive_read_data_skip(a) < ARCHIVE_WARN) return fail(ErrorKey::Damaged, h.name, decoder_words(a));
    return kChildOk;
  }

  int check(DigestStream& d, const RarHeaderEntry& h, const ExpectedNode& want) {
    // The size is checked only when the header declares one. Any text returned by digest_mismatch
    // is the failure.
    if (want.size_known && d.size() != want.size)
      return fail(ErrorKey::Short, h.name, std::to_string(d.size()) + " bytes instead of " + std::to_string(want.size));
    if (auto diff = digest_mismatch(d, want.digest); !diff.empty()) return fail(ErrorKey::Checksum, h.name, diff);
    return kChildOk;
  }

  // Loops over short writes and retries on EINTR. On false, errno still holds the cause for the
  // caller's message.
  static bool write_all(int fd, const char* p, size_t size) {
    for (size_t done = 0; done < size;) {
      ssize_t w = ::write(fd, p + done, size - done);
      if (w < 0 && errno == EINTR) continue;
      if (w < 0) return false;
      done += static_cast<size_t>(w);
    }
    return true;
  }

  int copy_data(struct archive* a, const RarHeaderEntry& h, const PlanStep& s, int fd) {
    // BLAKE2sp is computed only when the header carries that digest.
    DigestStream d(s.node.digest.blake2sp.has_value());
    int64_t pos = 0;
    std::string damaged;
    for (;;) {
      const void* buf;
      size_t size;
      la_int64_t off;
      int r = archive_read_data_block(a, &buf, &size, &off);
      if (r == ARCHIVE_EOF) break;
      if (r < ARCHIVE_WARN) return fail(ErrorKey::Damaged, h.name, decoder_words(a));
      // Holes come as jumps of the offset: they are zeros of the file.
      if (off > pos) {
        // A block at offset 200000 after pos 0 writes 200000 zeros in pieces of 65536, 65536,
        // 65536 and 3392, hashing each one.
        static const char zeros[65536] = {};
        for (int64_t gap = off - pos; gap > 0;) {
          const size_t n = static_cast<size_t>(std::min<int64_t>(gap, sizeof zeros));
          if (!write_all(fd, zeros, n)) return write_failed(h.name, "cannot write: " + std::string(std::strerror(errno)), errno);
          d.update(zeros, n);
          gap -= static_cast<int64_t>(n);
        }
        pos = off;
      } else if (off < pos) {
        // Data that goes backwards cannot be written by appending, so it fails.
        return fail(ErrorKey::Damaged, h.name, "libarchive returned data out of order");
      }
      const char* p = static_cast<const char*>(buf);
      // The test seam flips the lowest bit of the first byte once, in a copy of the block, so that
      // the digest check must catch it.
      if (damage_ && size > 0) {
        damaged.assign(p, size);
        damaged[0] = static_cast<char>(damaged[0] ^ 0x01);
        p = damaged.data();
        damage_ = false;
      }
      d.update(p, size);
      if (!write_all(fd, p, size)) return write_failed(h.name, "cannot write: " + std::string(std::strerror(errno)), errno);
      pos += static_cast<int64_t>(size);
      sh_->bytes.fetch_add(size);
      // Fails as soon as the data passes the declared size, so a runaway stream is not written to
      // its end.
      if (s.node.size_known && static_cast<uint64_t>(pos) > s.node.size)
        return fail(ErrorKey::Short, h.name, "the decoder produced more data than the header declares");
      // Every block counts as progress for the parent's stall check.
      sh_->progress.fetch_add(1);
    }
    return check(d, h, s.node);
  }

  /// A file-copy reference: the content of a file written earlier.
  int copy(const PlanStep& s, const RarHeaderEntry& h) {
    // Reads back the earlier file s.from and writes it anew at s.path with mode 0644, hashing what
    // passes so the copy is checked like decoded data.
    int in = -1, out = -1;
    if (auto err = tree_.open_for_reading(s.from, &in); !err.empty()) return write_failed(h.name, err, tree_.last_error());
    if (auto err = tree_.create_file(s.path, 0644, &out); !err.empty()) {
      ::close(in);
      return write_failed(h.name, err, tree_.last_error());
    }
    DigestStream d(s.node.digest.blake2sp.has_value());
    std::vector<char> buf(kBlockSize);
    int rc = kChildOk;
    for (;;) {
      ssize_t n = ::read(in, buf.data(), buf.size());
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) {
        rc = write_failed(h.name, "cannot read \"" + s.from + "\": " + std::strerror(errno), errno);
        break;
      }
      if (n == 0) break;
      d.update(buf.data(), static_cast<size_t>(n));
      if (!write_all(out, buf.data(), static_cast<size_t>(n))) {
        rc = write_failed(h.name, std::string("cannot write: ") + std::strerror(errno), errno);
        break;
      }
      // Copy blocks count as progress too, since libarchive reads nothing during a copy.
      sh_->progress.fetch_add(1);
    }
    ::close(in);
    ::close(out);
    // A read or write failure takes precedence over the size and digest check.
    return rc != kChildOk ? rc : check(d, h, s.node);
  }

  Shared* sh_;
  const RarListing& l_;
  const ExtractionPlan& plan_;
  SafeTree tree_;
  bool damage_;
};

}  // namespace

DecodeResult decode_with_libarchive(const RarListing& listing, const ExtractionPlan& plan,
                                    const std::string& folder, std::chrono::milliseconds stall_limit,
                                    const ProgressSink& progress) {
  DecodeResult res;
  // MAP_SHARED with MAP_ANONYMOUS gives memory that both the parent and the forked child see.
  // Shared{} then builds the block zeroed in place.
  void* mem = ::mmap(nullptr, sizeof(Shared), PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS, -1, 0);
  if (mem == MAP_FAILED) {
    res.finding = Finding{ErrorKey::Damaged, "", std::string("cannot map shared memory: ") + std::strerror(errno)};
    return res;
  }
  auto* sh = new (mem) Shared{};
  // Unmaps on each return after the fork, by which point the child has ended or been killed.
  struct Unmap {
    void* m;
    ~Unmap() { ::munmap(m, sizeof(Shared)); }
  } unmap{mem};

  Child child = Child::fork_function([&] {
    try {
      Extraction x(sh, listing, plan, folder);
      return x.run();
    } catch (const std::exception& ex) {
      // An exception gives kChildFailed with no entry name, and a key taken from errno, with
      // Damaged as the default.
      sh->key = static_cast<int>(key_for_errno(errno, ErrorKey::Damaged));
      std::snprintf(sh->what, sizeof sh->what, "%s", ex.what());
      return kChildFailed;
    }
  });

  using Clock = std::chrono::steady_clock;
  uint64_t seen = 0;
  auto last_change = Clock::now();
  // Polls every 10 ms and passes the byte count to the sink each round. Only a change in progress
  // resets the stall clock.
  while (!child.poll()) {
    ::usleep(10000);
    const uint64_t now = sh->progress.load();
    if (progress) progress(sh->bytes.load());
    if (now != seen) {
      seen = now;
      last_change = Clock::now();
    } else if (Clock::now() - last_change > stall_limit) {
      child.kill();
      child.wait();
      res.finding = Finding{ErrorKey::Damaged, "",
                            "libarchive stopped making progress (no data for " +
                                std::to_string(stall_limit.count() / 1000.0).substr(0, 4) + " s) and was abandoned"};
      return res;
    }
  }
  if (child.exit_status() == kChildOk) {
    res.extracted = true;
    res.contents_verified = true;
  } else if (child.exit_status() == kChildFailed) {
    res.finding = Finding{static_cast<ErrorKey>(sh->key), sh->entry, sh->what};
  } else {
    res.finding = Finding{ErrorKey::Damaged, "", "libarchive ended abnormally (status " + std::to_string(child.exit_status()) + ")"};
  }
  return res;
}

}  // namespace arkvane::archiver
