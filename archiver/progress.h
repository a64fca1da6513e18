// Progress in 7-Zip's own form (-bsp1): "  NN% + name", each update erased
// with backspaces, blanks and backspaces again, no line ends, so that a
// reader of 7-Zip's output reads ours the same way.
#pragma once

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <string>

namespace arkvane::archiver {

class ProgressPrinter {
 public:
  /// Prints nothing unless `enabled`; `total` is what 100% stands for.
  ProgressPrinter(bool enabled, uint64_t total, std::FILE* out = stdout);
  ~ProgressPrinter();
  ProgressPrinter(const ProgressPrinter&) = delete;
  ProgressPrinter& operator=(const ProgressPrinter&) = delete;

  /// At most ten updates a second reach the output (unless `force`d, as
  /// the last one is); a percentage that has not changed is not printed again.
  void update(uint64_t done, const std::string& name = {}, bool force = false);
  /// Erases the last update.
  void finish();

 private:
  void erase();

  bool enabled_;
  uint64_t total_;
  std::FILE* out_;
  int last_percent_ = -1;
  size_t shown_ = 0;  // characters of the update on screen
  std::chrono::steady_clock::time_point last_;
};

/// The percentage 7-Zip would show: done/total, 0..100, 0 for an empty total.
int percent_of(uint64_t done, uint64_t total);

}  // namespace arkvane::archiver
