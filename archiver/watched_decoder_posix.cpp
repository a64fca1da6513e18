// The in-process decoders on Linux: the extraction runs in a forked copy of
// this process, watched through shared memory, so that a decoder that loops
// (or crashes) takes only the copy with it.
#include <archive.h>
#include <archive_entry.h>
#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>
#include <new>
#include <string>
#include <vector>

#include "children.h"
#include "decoders.h"
#include "libarchive_extraction.h"
#include "unarr_reader.h"

namespace arkvane::archiver {

// Returns libarchive's UTF-8 pathname, or the raw pathname when there is no UTF-8 form, so this
// version yields at most one name. It yields an empty vector when the entry has neither.
std::vector<std::string> entry_names_utf8(struct archive_entry* e) {
  const char* raw = archive_entry_pathname_utf8(e);
  if (!raw) raw = archive_entry_pathname(e);
  if (!raw) return {};
  return {raw};
}

DecodeResult decode_watched(InProcessDecoder which, const RarListing& listing, const ExtractionPlan& plan,
                            const std::string& folder, uint64_t room, std::chrono::milliseconds stall_limit,
                            const ProgressSink& progress) {
  const std::string name = decoder_name(which);
  DecodeResult res;
  // The status lives in a shared anonymous mapping, so the forked child's writes to it are seen
  // here. It is built in place at 81, and Unmap releases it on every return, including after a
  // kill.
  void* mem = ::mmap(nullptr, sizeof(ExtractionStatus), PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS, -1, 0);
  if (mem == MAP_FAILED) {
    res.finding = Finding{ErrorKey::Damaged, "", std::string("cannot map shared memory: ") + std::strerror(errno)};
    return res;
  }
  auto* sh = new (mem) ExtractionStatus{};
  struct Unmap {
    void* m;
    ~Unmap() { ::munmap(m, sizeof(ExtractionStatus)); }
  } unmap{mem};

  // The lambda's return value becomes the child's exit status. On an exception, the child records
  // the key (from errno) and the message in the shared status, and snprintf cuts the message to
  // the size of `what`.
  Child child = Child::fork_function([&] {
    try {
      auto reader = which == InProcessDecoder::Libarchive ? make_libarchive_reader(listing, sh)
                                                          : make_unarr_reader(listing, sh);
      return run_extraction(*reader, sh, listing, plan, folder, room);
    } catch (const std::exception& ex) {
      sh->key = static_cast<int>(key_for_errno(errno, ErrorKey::Damaged));
      std::snprintf(sh->what, sizeof sh->what, "%s", ex.what());
      return kChildFailed;
    }
  });

  using Clock = std::chrono::steady_clock;
  // Polls every 10 ms, passing the byte count on each time. If the progress counter stays
  // unchanged for longer than stall_limit, the child is killed and reaped.
  uint64_t seen = 0;
  auto last_change = Clock::now();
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
                            name + " stopped making progress (it neither read nor wrote anything for " +
                                std::to_string(stall_limit.count() / 1000.0).substr(0, 4) + " s) and was abandoned"};
      return res;
    }
  }
  // kChildFailed means the child filled in key, entry and what itself. Any other status, such as a
  // crash or signal, gets a generic finding instead.
  if (child.exit_status() == kChildOk) {
    res.extracted = true;
    res.contents_verified = true;
  } else if (child.exit_status() == kChildFailed) {
    res.finding = Finding{static_cast<ErrorKey>(sh->key), sh->entry, sh->what};
  } else {
    res.finding = Finding{ErrorKey::Damaged, "", name + " ended abnormally (status " + std::to_string(child.exit_status()) + ")"};
  }
  return res;
}

}  // namespace arkvane::archiver
