// One folder's files scanned on several threads: each thread opens the next
// file through the walk (one descriptor per thread), scans it and moves on,
// largest files first so that the threads end together.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "folder_walk.h"
#include "signatures.h"

namespace arkvane::scanner {

struct ScanReport {
  std::vector<std::pair<std::string, std::string>> found;   // path, signature
  std::vector<std::pair<std::string, std::string>> failed;  // path, what went wrong
  std::vector<std::string> unscanned;                       // too large to be read
};

class ParallelScan {
 public:
  /// Starts `threads` threads over `files` at once. `delay_per_file` slows
  /// each file down (tests that must catch a scan while it runs).
  ParallelScan(const Signatures& signatures, const FolderWalk& walk, std::vector<ListedFile> files,
               unsigned threads, std::chrono::milliseconds delay_per_file = {});
  /// Stops and waits.
  ~ParallelScan();
  ParallelScan(const ParallelScan&) = delete;
  ParallelScan& operator=(const ParallelScan&) = delete;

  /// No further file is begun, and what the running ones embed is passed over.
  void stop() { stop_ = true; }
  bool finished() const { return running_.load() == 0; }
  /// Becomes readable when the last thread has finished (for poll()).
  int finished_fd() const { return finished_fd_; }
  uint64_t files_done() const { return files_done_.load(); }
  uint64_t bytes_done() const { return bytes_done_.load(); }
  /// Waits for every thread; the report lists paths in name order.
  ScanReport join();

 private:
  void run();
  void scan_one(const ListedFile& file);

  const Signatures& signatures_;
  const FolderWalk& walk_;
  std::vector<ListedFile> files_;
  std::chrono::milliseconds delay_;
  std::atomic<bool> stop_{false};
  std::atomic<size_t> next_{0};
  std::atomic<unsigned> running_{0};
  std::atomic<uint64_t> files_done_{0}, bytes_done_{0};
  std::mutex report_lock_;
  ScanReport report_;
  std::vector<std::thread> threads_;
  int finished_fd_;
};

}  // namespace arkvane::scanner
