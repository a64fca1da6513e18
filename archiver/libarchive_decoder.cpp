#include <archive.h>
#include <archive_entry.h>
#include <sys/mman.h>
#include <unistd.h>
#include <zlib.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <stdexcept>

#include "children.h"
#include "decoders.h"
#include "exit_code.h"
#include "safe_tree.h"

namespace arkvane::archiver {
namespace {

/// What the decoding child tells the watching parent, in shared memory.
struct Shared {
  std::atomic<uint64_t> progress;
  char error[2048];
  char notes[16384];
  size_t notes_len;
  size_t entries;
};

constexpr int kChildOk = 0;
constexpr int kChildRefused = 3;
constexpr int kChildFailed = 2;
constexpr size_t kBlockSize = 1 << 20;

class Extraction {
 public:
  Extraction(Shared* sh, const std::string& folder, const std::map<std::string, uint32_t>& crc)
      : sh_(sh), tree_(folder), crc_(crc) {}

  int run(const std::vector<std::string>& volumes) {
    struct archive* a = archive_read_new();
    archive_read_support_format_all(a);
    archive_read_support_filter_all(a);
    std::vector<const char*> names;
    for (const auto& v : volumes) names.push_back(v.c_str());
    names.push_back(nullptr);
    int rc;
    if (archive_read_open_filenames(a, names.data(), kBlockSize) != ARCHIVE_OK)
      rc = fail(archive_error_string(a));
    else
      rc = entries(a);
    archive_read_free(a);
    return rc;
  }

 private:
  int fail(const char* why) {
    std::snprintf(sh_->error, sizeof sh_->error, "%s", why && *why ? why : "unknown error");
    return kChildFailed;
  }

  void note(const std::string& s) {
    std::string line = s + "\n";
    if (sh_->notes_len + line.size() < sizeof sh_->notes) {
      std::memcpy(sh_->notes + sh_->notes_len, line.data(), line.size());
      sh_->notes_len += line.size();
    }
  }

  int entries(struct archive* a) {
    int64_t last_header = -1;
    for (;;) {
      struct archive_entry* e;
      int r = archive_read_next_header(a, &e);
      if (r == ARCHIVE_EOF) break;
      if (r < ARCHIVE_WARN) return fail(archive_error_string(a));
      // A header counts as progress only when it lies further on: a decoder
      // that keeps returning the same header is looping.
      int64_t at = archive_read_header_position(a);
      if (at > last_header) {
        last_header = at;
        sh_->progress.fetch_add(1);
      }
      ++sh_->entries;
      if (int rc = entry(a, e); rc != kChildOk) return rc;
    }
    if (!refused_.empty()) {
      std::string msg = std::to_string(refused_.size()) + " entr" +
                        (refused_.size() == 1 ? "y was" : "ies were") + " refused: ";
      for (size_t i = 0; i < refused_.size() && i < 3; ++i) msg += (i ? "; " : "") + refused_[i];
      if (refused_.size() > 3) msg += "; ...";
      fail(msg.c_str());
      return kChildRefused;
    }
    return kChildOk;
  }

  int entry(struct archive* a, struct archive_entry* e) {
    const char* raw = archive_entry_pathname_utf8(e);
    if (!raw) raw = archive_entry_pathname(e);
    if (!raw) return fail("an entry has a name that cannot be read");
    const std::string name = raw;
    bool changed;
    std::string rel = safe_relative_path(name, changed);
    if (rel.empty()) {
      if (changed && name != "." && name != "./") note("skipped \"" + name + "\": nothing of the name is left inside the folder");
      return kChildOk;
    }
    if (changed) {
      if (tree_.was_written(rel)) rel = tree_.unused_variant(rel);
      note("\"" + name + "\" would be written outside the folder; extracted as \"" + rel + "\"");
    }
    std::string err;
    const char* hard = archive_entry_hardlink_utf8(e);
    if (!hard) hard = archive_entry_hardlink(e);
    const auto type = archive_entry_filetype(e);
    if (hard) {
      bool c2;
      err = tree_.make_hardlink(rel, safe_relative_path(hard, c2));
    } else if (type == AE_IFDIR) {
      err = tree_.make_directory(rel);
    } else if (type == AE_IFLNK) {
      const char* target = archive_entry_symlink_utf8(e);
      if (!target) target = archive_entry_symlink(e);
      err = tree_.make_symlink(rel, target ? target : "");
    } else if (type == AE_IFREG || type == 0) {
      int fd = -1;
      err = tree_.create_file(rel, (archive_entry_perm(e) & 0777) | 0600, &fd);
      if (err.empty()) {
        int rc = copy_data(a, e, fd);
        ::close(fd);
        if (rc != kChildOk) return rc;
      }
    } else {
      note("skipped \"" + name + "\": not a file, folder or link");
      return kChildOk;
    }
    if (!err.empty()) {
      refused_.push_back("\"" + name + "\": " + err);
      return kChildOk;
    }
    tree_.note_written(rel);
    if (archive_entry_mtime_is_set(e) && type != AE_IFDIR)
      tree_.set_mtime(rel, archive_entry_mtime(e), archive_entry_mtime_nsec(e));
    return kChildOk;
  }

  int copy_data(struct archive* a, struct archive_entry* e, int fd) {
    const int64_t declared = archive_entry_size_is_set(e) ? archive_entry_size(e) : -1;
    const char* raw = archive_entry_pathname_utf8(e);
    auto want = raw ? crc_.find(raw) : crc_.end();
    uLong crc = crc32(0L, Z_NULL, 0);
    int64_t pos = 0;
    for (;;) {
      const void* buf;
      size_t size;
      la_int64_t off;
      int r = archive_read_data_block(a, &buf, &size, &off);
      if (r == ARCHIVE_EOF) break;
      if (r < ARCHIVE_WARN) return fail(archive_error_string(a));
      if (off != pos && ::lseek(fd, off, SEEK_SET) < 0) return fail(std::strerror(errno));
      const char* p = static_cast<const char*>(buf);
      if (want != crc_.end()) {
        if (off != pos) want = crc_.end();  // sparse data: not worth following
        else crc = crc32_z(crc, static_cast<const Bytef*>(buf), size);
      }
      for (size_t done = 0; done < size;) {
        ssize_t w = ::write(fd, p + done, size - done);
        if (w < 0) {
          if (errno == EINTR) continue;
          std::string why = std::string("cannot write \"") + archive_entry_pathname(e) + "\": " + std::strerror(errno);
          return fail(why.c_str());
        }
        done += static_cast<size_t>(w);
      }
      pos = off + static_cast<int64_t>(size);
      if (declared >= 0 && pos > declared)
        return fail("the decoder produced more data than the entry declares");
      sh_->progress.fetch_add(1);
    }
    if (declared > pos && ::ftruncate(fd, declared) != 0) return fail(std::strerror(errno));
    if (want != crc_.end() && crc != want->second) {
      std::string why = std::string("\"") + raw + "\": the data does not match its checksum (damaged archive)";
      return fail(why.c_str());
    }
    return kChildOk;
  }

  Shared* sh_;
  SafeTree tree_;
  const std::map<std::string, uint32_t>& crc_;
  std::vector<std::string> refused_;
};

}  // namespace

DecodeResult decode_with_libarchive(const std::vector<std::string>& volumes,
                                    const std::string& folder,
                                    const std::map<std::string, uint32_t>& expected_crc,
                                    std::chrono::milliseconds stall_limit) {
  DecodeResult res;
  void* mem = ::mmap(nullptr, sizeof(Shared), PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS, -1, 0);
  if (mem == MAP_FAILED) {
    res.error = std::string("cannot map shared memory: ") + std::strerror(errno);
    return res;
  }
  auto* sh = new (mem) Shared{};
  struct Unmap {
    void* m;
    ~Unmap() { ::munmap(m, sizeof(Shared)); }
  } unmap{mem};

  Child child = Child::fork_function([&] {
    try {
      Extraction x(sh, folder, expected_crc);
      return x.run(volumes);
    } catch (const std::exception& ex) {
      std::snprintf(sh->error, sizeof sh->error, "%s", ex.what());
      return kChildFailed;
    }
  });

  using Clock = std::chrono::steady_clock;
  uint64_t seen = 0;
  auto last_change = Clock::now();
  while (!child.poll()) {
    ::usleep(10000);
    const uint64_t now = sh->progress.load();
    if (now != seen) {
      seen = now;
      last_change = Clock::now();
    } else if (Clock::now() - last_change > stall_limit) {
      child.kill();
      child.wait();
      res.error = "libarchive stopped making progress (no data for " +
                  std::to_string(stall_limit.count() / 1000.0).substr(0, 4) + " s) and was abandoned";
      return res;
    }
  }
  for (size_t i = 0, start = 0; i < sh->notes_len; ++i)
    if (sh->notes[i] == '\n') {
      res.notes.emplace_back(sh->notes + start, i - start);
      start = i + 1;
    }
  res.entries = sh->entries;
  switch (child.exit_status()) {
    case kChildOk: res.status = DecodeResult::Status::Extracted; break;
    case kChildRefused:
      res.status = DecodeResult::Status::Refused;
      res.error = sh->error;
      break;
    case kChildFailed: res.error = sh->error; break;
    default:
      res.error = "libarchive ended abnormally (status " + std::to_string(child.exit_status()) + ")";
  }
  return res;
}

}  // namespace arkvane::archiver
