// The volumes of a set as libarchive reads them: through callbacks of ours
// rather than its own file reader, which cannot tell how far into the set
// it has read (the stall watchdogs count that as progress). The files are
// the system's own (native_file.h): descriptors on Linux, handles opened
// from UTF-16 names on Windows, where libarchive would open a list of names
// only in the ANSI code page.
#include <archive.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "libarchive_extraction.h"
#include "native_file.h"

namespace arkvane::archiver {
namespace {

struct Volume {
  std::string name;
  size_t index = 0;
  NativeFile file = kNoFile;
  uint64_t at = 0;  // where the next read starts
  InputProgress* input = nullptr;
  unsigned slow_ms = 0;
};

// The volumes of the one archive this process extracts; libarchive holds
// pointers to them until the reader is freed, after which the process ends.
std::vector<std::unique_ptr<Volume>> g_volumes;
std::unique_ptr<InputProgress> g_input;
// One read buffer for the whole set: libarchive reads one volume at a time
// and needs a block only until its next read, whichever volume that reads
// (what it keeps it copies first), so the volumes share it. With a buffer
// each, a set of 1,500 volumes held 1.5 GB before the first byte was read.
std::vector<char> g_buffer;

/// libarchive's error number for a system error: errno on Linux; on
/// Windows, whose codes are no errno values, EIO.
int archive_errno_for(int err) {
#ifdef _WIN32
  (void)err;
  return EIO;
#else
  return err;
#endif
}

int volume_open(struct archive* a, void* data) {
  auto* v = static_cast<Volume*>(data);
  v->file = open_for_reading(v->name);
  if (v->file == kNoFile) {
    const int err = last_system_error();
    archive_set_error(a, archive_errno_for(err), "cannot open \"%s\": %s", v->name.c_str(),
                      system_error_text(err).c_str());
    return ARCHIVE_FATAL;
  }
  v->at = 0;
  return ARCHIVE_OK;
}

la_ssize_t volume_read(struct archive* a, void* data, const void** buffer) {
  auto* v = static_cast<Volume*>(data);
  size_t want = g_buffer.size();
  if (v->slow_ms) {
    want = std::min(want, kSlowInputRead);
    std::this_thread::sleep_for(std::chrono::milliseconds(v->slow_ms));
  }
  const int64_t got = read_at(v->file, g_buffer.data(), want, v->at);
  if (got < 0) {
    const int err = last_system_error();
    archive_set_error(a, archive_errno_for(err), "cannot read \"%s\": %s", v->name.c_str(),
                      system_error_text(err).c_str());
    return -1;
  }
  v->at += static_cast<uint64_t>(got);
  v->input->reached(v->index, v->at);
  *buffer = g_buffer.data();
  return static_cast<la_ssize_t>(got);
}

la_int64_t volume_seek(struct archive*, void* data, la_int64_t offset, int whence) {
  auto* v = static_cast<Volume*>(data);
  int64_t base = 0;
  if (whence == SEEK_CUR) {
    base = static_cast<int64_t>(v->at);
  } else if (whence == SEEK_END) {
    uint64_t size = 0;
    if (!size_of(v->file, &size)) return ARCHIVE_FATAL;
    base = static_cast<int64_t>(size);
  }
  if (offset < -base) return ARCHIVE_FATAL;
  v->at = static_cast<uint64_t>(base + offset);
  return static_cast<la_int64_t>(v->at);
}

la_int64_t volume_skip(struct archive* a, void* data, la_int64_t request) {
  const la_int64_t before = volume_seek(a, data, 0, SEEK_CUR);
  if (before < 0) return 0;  // libarchive then reads over it
  const la_int64_t after = volume_seek(a, data, request, SEEK_CUR);
  return after < 0 ? 0 : after - before;
}

int volume_close(struct archive*, void* data) {
  auto* v = static_cast<Volume*>(data);
  if (v->file != kNoFile) close_file(v->file);
  v->file = kNoFile;
  return ARCHIVE_OK;
}

int volume_switch(struct archive* a, void* from, void* to) {
  volume_close(a, from);
  return volume_open(a, to);
}

}  // namespace

int open_volumes(struct archive* a, const std::vector<std::string>& volumes, size_t block_size,
                 ExtractionStatus* status) {
  g_volumes.clear();
  g_input = std::make_unique<InputProgress>(status);
  g_buffer.assign(block_size, '\0');
  const unsigned slow_ms = slow_input_for_test();
  for (const auto& name : volumes) {
    auto v = std::make_unique<Volume>();
    v->name = name;
    v->index = g_volumes.size();
    v->input = g_input.get();
    v->slow_ms = slow_ms;
    g_volumes.push_back(std::move(v));
  }
  archive_read_set_open_callback(a, volume_open);
  archive_read_set_read_callback(a, volume_read);
  if (!slow_ms) {
    archive_read_set_seek_callback(a, volume_seek);
    archive_read_set_skip_callback(a, volume_skip);
  }
  archive_read_set_close_callback(a, volume_close);
  archive_read_set_switch_callback(a, volume_switch);
  for (auto& v : g_volumes)
    if (archive_read_append_callback_data(a, v.get()) != ARCHIVE_OK) return ARCHIVE_FATAL;
  return archive_read_open1(a);
}

}  // namespace arkvane::archiver
