// How far the current batch item is, for the progress bar: extraction,
// threat scan and packing each get a share of the item's step.
#pragma once

#include <chrono>
#include <optional>

namespace arkvane {

/// The steps of one item, in the order they run.
enum class ItemStep { Extract, Scan, Pack };

/// The shares of an item's step, summing to 1, by how long each step took
/// on the benchmark batches (the scan: none without a scanner, so that the
/// bar never stands still for a scan that is not made). Within a step the
/// bar follows the archiver's and the scanner helper's reports.
struct StepShares {
  double extract, scan, pack;
};
StepShares step_shares(bool has_scanner);

/// The bar's value while item `index` converts: index plus the part done,
/// never going down, never beyond index + 1. Updates are handed out at
/// most ten times a second so that the window's queue is not flooded.
///
/// Entirely passive: the caller says which step has begun and how far it
/// is, then asks take_update() whether a new value is due.
class ItemProgress {
 public:
  using Clock = std::chrono::steady_clock;
  static constexpr std::chrono::milliseconds kMinInterval{100};

  ItemProgress(int index, bool has_scanner);

  /// A step has begun: every earlier one counts as done.
  void begin(ItemStep step);
  /// `percent` of `step` is done (0..100; more counts as 100). A step that
  /// has already ended, or a percentage below an earlier one, changes nothing.
  void step_percent(ItemStep step, int percent);

  /// index + the part of the item done so far.
  double value() const { return value_; }
  /// The value, when it has grown since the last one handed out and the
  /// last one is at least kMinInterval old at `now`.
  std::optional<double> take_update(Clock::time_point now);

 private:
  double start_of(ItemStep step) const;
  double share_of(ItemStep step) const;
  void raise_to(double v);

  int index_;
  StepShares shares_;
  ItemStep step_ = ItemStep::Extract;
  double value_;
  double handed_out_;
  std::optional<Clock::time_point> last_handed_out_;
};

}  // namespace arkvane
