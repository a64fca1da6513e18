/*
 * Shows a percentage on one console line that each update overwrites. update gets the percentage
 * from percent_of, drops unchanged or too-frequent values, erases the previous text and writes the
 * new one, keeping its length in shown_ for the next erase. finish, which the destructor also
 * runs, erases whatever is still on screen.
 */
#include "progress.h"

#include "report.h"

namespace arkvane::archiver {

int percent_of(uint64_t done, uint64_t total) {
  if (total == 0) return 0;
  if (done >= total) return 100;
  // Example: done 50 of total 200 gives 5000 / 200 = 25.
  return static_cast<int>((done * 100) / total);
}

ProgressPrinter::ProgressPrinter(bool enabled, uint64_t total, std::FILE* out)
    : enabled_(enabled), total_(total), out_(out), last_(std::chrono::steady_clock::now() - std::chrono::seconds(1)) {}

ProgressPrinter::~ProgressPrinter() { finish(); }

void ProgressPrinter::erase() {
  if (!shown_) return;
  const std::string back(shown_, '\b'), blank(shown_, ' ');
  std::fputs((back + blank + back).c_str(), out_);
  shown_ = 0;
}

void ProgressPrinter::update(uint64_t done, const std::string& name, bool force) {
  if (!enabled_) return;
  const auto now = std::chrono::steady_clock::now();
  const int pct = percent_of(done, total_);
  if (pct == last_percent_ || (!force && now - last_ < std::chrono::milliseconds(100))) return;
  last_ = now;
  last_percent_ = pct;
  char head[16];
  std::snprintf(head, sizeof head, "%3d%%", pct);
  std::string text = head;
  if (!name.empty()) text += " + " + name;
  erase();
  std::fputs(console_text(text).c_str(), out_);
  std::fflush(out_);
  shown_ = text.size();
}

void ProgressPrinter::finish() {
  if (!enabled_) return;
  erase();
  std::fflush(out_);
}

}  // namespace arkvane::archiver
