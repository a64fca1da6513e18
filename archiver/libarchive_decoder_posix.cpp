// libarchive on Linux: the extraction runs in a forked copy of this process,
// watched through shared memory, so that a decoder that loops is killed. The
// volumes are read through callbacks of this file, which count what is read.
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

namespace arkvane::archiver {

namespace {

/// One volume as libarchive reads it through the callbacks below (its own
/// file reader cannot tell how far into the set it has read).
struct Volume {
  std::string name;
  // The volume's position in the list, reported to InputProgress together with how far reading has
  // reached.
  size_t index = 0;
  int fd = -1;
  uint64_t at = 0;  // where the next read starts
  std::vector<char> buffer;
  // Shared by all volumes and owned by g_input.
  InputProgress* input = nullptr;
  // Nonzero only from slow_input_for_test: each read then waits this many ms and asks for at most
  // kSlowInputRead bytes.
  unsigned slow_ms = 0;
};

// The volumes of the one archive this process extracts; libarchive holds
// pointers to them until the reader is freed, after which the process ends.
std::vector<std::unique_ptr<Volume>> g_volumes;
// Built on the ExtractionStatus given to open_volumes, and fed by every read.
std::unique_ptr<InputProgress> g_input;

// A failure is put into libarchive's error text, so the message names the volume.
int volume_open(struct archive* a, void* data) {
  auto* v = static_cast<Volume*>(data);
  v->fd = ::open(v->name.c_str(), O_RDONLY | O_CLOEXEC);
  if (v->fd < 0) {
    archive_set_error(a, errno, "cannot open \"%s\": %s", v->name.c_str(), std::strerror(errno));
    return ARCHIVE_FATAL;
  }
  // Each open reads the volume from its start.
  v->at = 0;
  return ARCHIVE_OK;
}

// Returns up to one buffer of data. libarchive uses that block only until the next call, so one
// buffer per volume is enough.
la_ssize_t volume_read(struct archive* a, void* data, const void** buffer) {
  auto* v = static_cast<Volume*>(data);
  size_t want = v->buffer.size();
  if (v->slow_ms) {
    want = std::min(want, kSlowInputRead);
    ::usleep(v->slow_ms * 1000);
  }
  ssize_t got;
  // Retries on EINTR. A 0 at end of file is passed on unchanged.
  do got = ::read(v->fd, v->buffer.data(), want);
  while (got < 0 && errno == EINTR);
  if (got < 0) {
    archive_set_error(a, errno, "cannot read \"%s\": %s", v->name.c_str(), std::strerror(errno));
    return -1;
  }
  v->at += static_cast<uint64_t>(got);
  // Every read reports the volume's new offset. A read of 0 reports the same offset again.
  v->input->reached(v->index, v->at);
  *buffer = v->buffer.data();
  return got;
}

la_int64_t volume_seek(struct archive*, void* data, la_int64_t offset, int whence) {
  auto* v = static_cast<Volume*>(data);
  const off_t to = ::lseek(v->fd, static_cast<off_t>(offset), whence);
  if (to < 0) return ARCHIVE_FATAL;
  v->at = static_cast<uint64_t>(to);
  return to;
}

// libarchive expects the count of bytes actually skipped, so the offset is taken before and after
// a relative seek: at 4096, a skip of 1000 ends at 5096 and returns 1000. Returning 0 makes
// libarchive read over the data instead.
la_int64_t volume_skip(struct archive* a, void* data, la_int64_t request) {
  const la_int64_t before = volume_seek(a, data, 0, SEEK_CUR);
  if (before < 0) return 0;  // libarchive then reads over it
  const la_int64_t after = volume_seek(a, data, request, SEEK_CUR);
  return after < 0 ? 0 : after - before;
}

int volume_close(struct archive*, void* data) {
  auto* v = static_cast<Volume*>(data);
  if (v->fd >= 0) ::close(v->fd);
  v->fd = -1;
  return ARCHIVE_OK;
}

// Moving on closes the volume being left and opens the next one from its start.
int volume_switch(struct archive* a, void* from, void* to) {
  volume_close(a, from);
  return volume_open(a, to);
}

}  // namespace

// Rebuilds the globals for this extraction. The Volume objects must outlive the reader, because
// libarchive keeps their addresses as callback data.
int open_volumes(struct archive* a, const std::vector<std::string>& volumes, size_t block_size,
                 ExtractionStatus* status) {
  g_volumes.clear();
  g_input = std::make_unique<InputProgress>(status);
  const unsigned slow_ms = slow_input_for_test();
  for (const auto& name : volumes) {
    auto v = std::make_unique<Volume>();
    v->name = name;
    v->index = g_volumes.size();
    v->buffer.resize(block_size);
    v->input = g_input.get();
    v->slow_ms = slow_ms;
    g_volumes.push_back(std::move(v));
  }
  archive_read_set_open_callback(a, volume_open);
  archive_read_set_read_callback(a, volume_read);
  // Without seek and skip callbacks libarchive reads everything through volume_read, so in slow
  // test mode every byte goes through the delay.
  if (!slow_ms) {
    archive_read_set_seek_callback(a, volume_seek);
    archive_read_set_skip_callback(a, volume_skip);
  }
  archive_read_set_close_callback(a, volume_close);
  archive_read_set_switch_callback(a, volume_switch);
  // One callback datum per volume, in order: libarchive reads them as one stream and calls
  // volume_switch between them.
  for (auto& v : g_volumes)
    if (archive_read_append_callback_data(a, v.get()) != ARCHIVE_OK) return ARCHIVE_FATAL;
  return archive_read_open1(a);
}

// Gives one name, in UTF-8 when libarchive has it and otherwise raw, or no name when the entry has
// none.
std::vector<std::string> entry_names_utf8(struct archive_entry* e) {
  const char* raw = archive_entry_pathname_utf8(e);
  if (!raw) raw = archive_entry_pathname(e);
  if (!raw) return {};
  return {raw};
}

// Runs run_libarchive_extraction in a forked child, passing room on, and watches the
// ExtractionStatus shared with it. Both reading input and writing output advance progress, so the
// child is killed only when it does neither for longer than stall_limit.
DecodeResult decode_with_libarchive(const RarListing& listing, const ExtractionPlan& plan,
                                    const std::string& folder, uint64_t room, std::chrono::milliseconds stall_limit,
                                    const ProgressSink& progress) {
  DecodeResult res;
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

  Child child = Child::fork_function([&] {
    try {
      // The extraction's return value is the child's result. An exception becomes kChildFailed
      // with a key taken from errno and no entry name.
      return run_libarchive_extraction(sh, listing, plan, folder, room);
    } catch (const std::exception& ex) {
      sh->key = static_cast<int>(key_for_errno(errno, ErrorKey::Damaged));
      std::snprintf(sh->what, sizeof sh->what, "%s", ex.what());
      return kChildFailed;
    }
  });

  using Clock = std::chrono::steady_clock;
  uint64_t seen = 0;
  auto last_change = Clock::now();
  // Polls every 10 ms, reports the byte count, and resets the stall clock only when progress
  // changes.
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
                            "libarchive stopped making progress (it neither read nor wrote anything for " +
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
    // Any status other than kChildOk and kChildFailed means the child ended without reporting a
    // failure of its own.
    res.finding = Finding{ErrorKey::Damaged, "", "libarchive ended abnormally (status " + std::to_string(child.exit_status()) + ")"};
  }
  return res;
}

}  // namespace arkvane::archiver
