/*
 * Scans a sorted file list on a fixed set of threads. Each thread claims the next index from an
 * atomic counter, opens the file through the walk, scans it with the signatures, and adds the
 * outcome to a shared report under a mutex. The last thread to exit signals an eventfd, which the
 * caller can poll. join() waits for the threads and then sorts the report.
 */
#include "parallel_scan.h"

#include <sys/eventfd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "engine/clamav_locate.h"

namespace arkvane::scanner {

ParallelScan::ParallelScan(const Signatures& signatures, const FolderWalk& walk,
                           std::vector<ListedFile> files, unsigned threads,
                           std::chrono::milliseconds delay_per_file)
    : signatures_(signatures),
      walk_(walk),
      files_(std::move(files)),
      delay_(delay_per_file),
      finished_fd_(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {
  // Largest first; files of equal size keep their walk order.
  std::stable_sort(files_.begin(), files_.end(),
                   [](const ListedFile& a, const ListedFile& b) { return a.size > b.size; });
  // Clamps to between one and the file count: 8 threads over 3 files gives 3, and an empty list
  // still gets 1.
  threads = std::max(1u, std::min<unsigned>(threads, static_cast<unsigned>(std::max<size_t>(files_.size(), 1))));
  // Set before any thread starts, so finished() cannot be true before the work has begun.
  running_ = threads;
  for (unsigned i = 0; i < threads; ++i) threads_.emplace_back([this] { run(); });
}

ParallelScan::~ParallelScan() {
  stop();
  for (auto& t : threads_)
    if (t.joinable()) t.join();
  if (finished_fd_ >= 0) ::close(finished_fd_);
}

void ParallelScan::run() {
  for (;;) {
    if (stop_) break;
    // The atomic increment hands each index to exactly one thread.
    const size_t i = next_++;
    if (i >= files_.size()) break;
    // The delay is slept in 10 ms steps, so a stop is noticed within about 10 ms.
    for (auto waited = std::chrono::milliseconds(0); waited < delay_ && !stop_;
         waited += std::chrono::milliseconds(10))
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    if (stop_) break;
    scan_one(files_[i]);
    // Counted even when the file failed or was too large, so progress reaches the announced
    // totals.
    bytes_done_ += files_[i].size;
    ++files_done_;
  }
  // Only the thread that takes the count to zero writes, which makes the eventfd readable.
  if (--running_ == 0 && finished_fd_ >= 0) {
    const uint64_t one = 1;
    [[maybe_unused]] ssize_t n = ::write(finished_fd_, &one, sizeof one);
  }
}

void ParallelScan::scan_one(const ListedFile& file) {
  const int fd = walk_.open_file(file.path);
  if (fd < 0) {
    const std::string reason = std::strerror(errno);
    std::lock_guard lock(report_lock_);
    report_.failed.push_back({file.path, "Can't open file " + file.path + ": " + reason});
    return;
  }
  struct stat st{};
  ::fstat(fd, &st);
  FileVerdict verdict{FileVerdict::Kind::Clean, {}};
  // The size is taken from the opened file, not from the listing.
  bool too_large = static_cast<uint64_t>(st.st_size) > CLAMAV_LARGEST_FILE;
  // An empty file has nothing to find (clamscan passes it over too).
  if (!too_large && st.st_size > 0) verdict = signatures_.scan(fd, file.path, stop_);
  ::close(fd);
  if (stop_) return;  // a cancelled scan reports nothing
  std::lock_guard lock(report_lock_);
  if (too_large)
    report_.unscanned.push_back(file.path);
  else if (verdict.kind == FileVerdict::Kind::Found)
    report_.found.push_back({file.path, verdict.text});
  else if (verdict.kind == FileVerdict::Kind::Error)
    report_.failed.push_back({file.path, file.path + ": " + verdict.text});
}

ScanReport ParallelScan::join() {
  for (auto& t : threads_)
    if (t.joinable()) t.join();
  std::sort(report_.found.begin(), report_.found.end());
  std::sort(report_.failed.begin(), report_.failed.end());
  std::sort(report_.unscanned.begin(), report_.unscanned.end());
  return std::move(report_);
}

}  // namespace arkvane::scanner
