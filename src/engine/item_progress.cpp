#include "engine/item_progress.h"

#include <algorithm>

namespace arkvane {

StepShares step_shares(bool has_scanner) {
  // Timed with bench/progress_bench on the engine benchmark's data (text
  // and random bytes, many small files and a few large ones): res/7z
  // extracts such an archive in about a quarter of the time that
  // extraction and packing take together (0.25 s of 1.04 s for 64 MB);
  // Deflate on every core is the rest. The scan's share is ClamAV's scan
  // by the scanner helper on every core, with a small test database:
  // bench/clamav_bench.sh timed it at 50 % of extraction + scan + packing
  // on its 312 MB set on an idle machine, 52-58 % with other builds
  // running (clamscan on one core: 59-65 %), and by hand on the 287 MB set
  // at 45-58 %. Within it the bar follows the helper's reports.
  constexpr double EXTRACT_PART = 0.24;
  constexpr double SCAN_SHARE = 0.5;
  const double scan = has_scanner ? SCAN_SHARE : 0.0;
  const double rest = 1.0 - scan;
  return {rest * EXTRACT_PART, scan, rest * (1.0 - EXTRACT_PART)};
}

ItemProgress::ItemProgress(int index, bool has_scanner)
    : index_(index), shares_(step_shares(has_scanner)), value_(index), handed_out_(index) {}

double ItemProgress::share_of(ItemStep step) const {
  switch (step) {
    case ItemStep::Extract: return shares_.extract;
    case ItemStep::Scan: return shares_.scan;
    case ItemStep::Pack: return shares_.pack;
  }
  return 0.0;
}

double ItemProgress::start_of(ItemStep step) const {
  double start = 0.0;
  for (ItemStep s : {ItemStep::Extract, ItemStep::Scan, ItemStep::Pack}) {
    if (s == step) break;
    start += share_of(s);
  }
  return start;
}

void ItemProgress::raise_to(double v) {
  // Rounding of the shares must never carry the bar past the item's end.
  v = std::min(v, static_cast<double>(index_) + 1.0);
  value_ = std::max(value_, v);
}

void ItemProgress::begin(ItemStep step) {
  if (step < step_) return;
  step_ = step;
  raise_to(index_ + start_of(step));
}

void ItemProgress::step_percent(ItemStep step, int percent) {
  if (step != step_) return;
  const double part = std::clamp(percent, 0, 100) / 100.0;
  raise_to(index_ + start_of(step) + share_of(step) * part);
}

std::optional<double> ItemProgress::take_update(Clock::time_point now) {
  if (value_ <= handed_out_) return std::nullopt;
  if (last_handed_out_ && now - *last_handed_out_ < kMinInterval) return std::nullopt;
  last_handed_out_ = now;
  handed_out_ = value_;
  return value_;
}

}  // namespace arkvane
