#include "zip_packer.h"

#ifndef _WIN32
#include <signal.h>
#endif

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <thread>
#include <unordered_map>

#include "compression_pipeline.h"
#include "deflater.h"
#include "listed_file.h"
#include "output_folder.h"
#include "pack_failure.h"
#include "pending_file.h"
#include "progress.h"
#include "report.h"
#include "unix_mode.h"
#include "zip_content_check.h"
#include "zip_readback.h"
#include "zip_writer.h"

namespace arkvane::archiver {
namespace {

/// Writes each entry through the ZipWriter and notes what the read-back
/// must find.
class ZipSink : public EntrySink {
 public:
  ZipSink(ZipWriter& writer, const std::vector<SourceEntry>& entries, ProgressPrinter& progress)
      : writer_(writer), entries_(entries), progress_(progress) {
    expected_.reserve(entries.size());
  }

  void begin(size_t index, bool deflated) override {
    const SourceEntry& e = entries_[index];
    current_ = index;
    pieces_.clear();
    EntryAttributes a;
    a.name = e.kind == SourceEntry::Kind::Directory ? e.name + "/" : e.name;
    a.mode = e.mode;
    a.mtime = e.mtime;
    writer_.begin_entry(a, deflated, e.size);
  }
  void data(const uint8_t* bytes, size_t n, uint64_t size) override {
    writer_.write(bytes, n);
    pieces_.push_back({n, size});
  }
  void end(uint32_t crc, uint64_t size) override {
    writer_.end_entry(crc, size);
    const SourceEntry& e = entries_[current_];
    // expected_[i] is entries_[i]: every entry ends once, in order. A
    // link's size and CRC32 come from its target as listed (or recorded),
    // not from what was written, so that the read-back holds the ZIP
    // against the folder and the record.
    const uint8_t* target = reinterpret_cast<const uint8_t*>(e.link_target.data());
    const bool link = e.kind == SourceEntry::Kind::Symlink;
    expected_.push_back({e.kind == SourceEntry::Kind::Directory ? e.name + "/" : e.name,
                         link ? e.link_target.size() : size,
                         link ? crc32_of(0, target, e.link_target.size()) : crc, static_cast<uint32_t>(e.mode)});
    // One piece is the whole data; more are a large file's pieces.
    if (pieces_.size() > 1) expected_.back().pieces = std::move(pieces_);
    pieces_.clear();
    if (e.kind == SourceEntry::Kind::File) packed_ += size;
    progress_.update(packed_, e.name);
  }

  const std::vector<ExpectedEntry>& expected() const { return expected_; }

 private:
  ZipWriter& writer_;
  const std::vector<SourceEntry>& entries_;
  size_t current_ = 0;
  std::vector<WrittenPiece> pieces_;  // of the current entry
  std::vector<ExpectedEntry> expected_;
  ProgressPrinter& progress_;
  uint64_t packed_ = 0;
};

/// Test seam: with ARKVANE_TEST_PAUSE_AFTER_LISTING=PATH set, the command
/// creates PATH once the sources are listed (the temporary ZIP exists) and
/// waits until PATH is removed, so that a test can change a file or stop
/// the command at that point.
void pause_for_test() {
  const char* marker = std::getenv("ARKVANE_TEST_PAUSE_AFTER_LISTING");
  if (!marker || !*marker) return;
  std::ofstream(marker).put('\n');
  const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (path_exists(marker) && std::chrono::steady_clock::now() < give_up)
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
}

#ifdef _WIN32
constexpr bool kBackslashSeparates = true;  // "FOLDER\*" as well
#else
constexpr bool kBackslashSeparates = false;
#endif

}  // namespace

std::vector<Source> sources_from_arguments(const std::vector<std::string>& args) {
  std::vector<Source> sources;
  for (const auto& a : args) {
    if (a == "*") {
      sources.push_back({".", true});
    } else if (a.size() >= 2 && (a.compare(a.size() - 2, 2, "/*") == 0 || (kBackslashSeparates && a.compare(a.size() - 2, 2, "\\*") == 0))) {
      std::string folder = a.substr(0, a.size() - 2);
      sources.push_back({folder.empty() ? "/" : folder, true});
    } else {
      sources.push_back({a, false});
    }
  }
  return sources;
}

void add_recorded_links(Listing& listing, const std::string& folder, const std::vector<RecordedLink>& recorded) {
  if (recorded.empty()) return;
  int64_t folder_seconds = 0;
  long folder_nanoseconds = 0;
  if (!modification_time(folder, &folder_seconds, &folder_nanoseconds))
    throw system_failure(last_system_error(), "", "cannot read the folder's time: " + folder);
  std::unordered_map<std::string, SourceEntry::Kind> kinds;
  for (const auto& e : listing.entries) kinds.emplace(e.name, e.kind);
  for (const auto& link : recorded) {
    if (kinds.count(link.path))
      throw PackFailure(Key::Damaged, link.path, "recorded as a link that could not be made, but the folder holds another entry at its path");
    // Its folders: on disk as folders, or added as folder entries.
    for (size_t slash = link.path.find('/'); slash != std::string::npos; slash = link.path.find('/', slash + 1)) {
      const std::string parent = link.path.substr(0, slash);
      const auto it = kinds.find(parent);
      if (it != kinds.end()) {
        if (it->second != SourceEntry::Kind::Directory)
          throw PackFailure(Key::Damaged, link.path, "recorded as a link inside \"" + parent + "\", which is not a folder");
        continue;
      }
      SourceEntry dir;
      dir.kind = SourceEntry::Kind::Directory;
      dir.name = parent;
      dir.mode = kUnixFolder | 0755;
      dir.mtime = folder_seconds;
      dir.mtime_ns = folder_nanoseconds;
      kinds.emplace(parent, dir.kind);
      listing.entries.push_back(std::move(dir));
    }
    SourceEntry e;
    e.kind = SourceEntry::Kind::Symlink;
    e.name = link.path;
    e.mode = kUnixLink | 0777;
    e.mtime = link.has_time ? link.seconds : folder_seconds;
    e.mtime_ns = link.has_time ? link.nanoseconds : folder_nanoseconds;
    // Windows' separator is a ZIP's '/', as for a link listed on Windows.
    e.link_target = link.target;
    std::replace(e.link_target.begin(), e.link_target.end(), '\\', '/');
    e.size = e.link_target.size();
    kinds.emplace(e.name, e.kind);
    listing.entries.push_back(std::move(e));
  }
  finish_listing(listing);
}

void pack_zip(const std::string& zip, const std::vector<Source>& sources, bool show_progress,
              const std::vector<RecordedLink>* recorded) {
#ifndef _WIN32
  // A file size limit (RLIMIT_FSIZE) then fails a write with EFBIG, which
  // is reported, instead of ending the command.
  ::signal(SIGXFSZ, SIG_IGN);
#endif
  refuse_existing(zip);
  PendingFile out(zip);

  uint64_t self_device = 0, self_inode = 0;
  if (!identity_of(out.fd(), &self_device, &self_inode))
    throw system_failure(last_system_error(), "", "cannot write the ZIP");
  Listing listing = list_sources(sources, self_device, self_inode);
  if (recorded) add_recorded_links(listing, sources.front().path, *recorded);
  for (const auto& skipped : listing.skipped) print_warning("SKIPPED", skipped.name, skipped.why, zip);
  pause_for_test();

  uint64_t total = 0;
  for (const auto& e : listing.entries)
    if (e.kind == SourceEntry::Kind::File) total += e.size;
  ProgressPrinter progress(show_progress, total);
  ZipWriter writer(out.fd());
  ZipSink sink(writer, listing.entries, progress);
  compress_in_order(listing.entries, sink);
  writer.finish();
  // Read back: the central directory, then every entry's data.
  check_zip_against(out.fd(), sink.expected());
  check_zip_contents(out.fd(), sink.expected(), [&](size_t index, uint64_t offset, uint8_t* into, size_t n) {
    const SourceEntry& e = listing.entries[index];
    FileCloser file(open_listed_file(e));
    for (size_t done = 0; done < n;) {
      const int64_t r = read_at(file.get(), into + done, n - done, offset + done);
      if (r < 0) throw system_failure(last_system_error(), e.name, "cannot read the file again");
      if (r == 0) throw PackFailure(Key::Damaged, e.name, "the file shrank after it was packed");
      done += static_cast<size_t>(r);
    }
  });
  out.publish();
  progress.update(total, {}, true);
  progress.finish();
}

}  // namespace arkvane::archiver
