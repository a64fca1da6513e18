#include "zip_packer.h"

#ifndef _WIN32
#include <signal.h>
#endif

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <thread>

#include "compression_pipeline.h"
#include "listed_file.h"
#include "output_folder.h"
#include "pack_failure.h"
#include "pending_file.h"
#include "progress.h"
#include "report.h"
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
    // expected_[i] is entries_[i]: every entry ends once, in order.
    expected_.push_back({e.kind == SourceEntry::Kind::Directory ? e.name + "/" : e.name, size, crc,
                         static_cast<uint32_t>(e.mode)});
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

void pack_zip(const std::string& zip, const std::vector<Source>& sources, bool show_progress) {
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
  const Listing listing = list_sources(sources, self_device, self_inode);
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
