/*
 * Checks how one item's share of the progress bar is split across extracting, scanning and
 * packing. The value starts at the item's index and must stay within one unit of it, never going
 * down. take_update hands out a grown value at most once per 100 ms.
 */
#include "engine/item_progress.h"

#include <gtest/gtest.h>

#include <random>

namespace arkvane {
namespace {

using Clock = ItemProgress::Clock;
using namespace std::chrono_literals;

TEST(StepShares, SplitTheWholeStepAndGiveNoScanWithoutAScanner) {
  for (bool scanner : {false, true}) {
    const StepShares s = step_shares(scanner);
    EXPECT_NEAR(s.extract + s.scan + s.pack, 1.0, 1e-12) << scanner;
    EXPECT_GT(s.extract, 0.0);
    EXPECT_GT(s.pack, 0.0);
    EXPECT_EQ(s.scan > 0.0, scanner);
  }
}

// Whatever the archiver reports (backwards, repeated, beyond 100, for a step
// that has ended), the value stays within the item and never goes down.
TEST(ItemProgress, StaysWithinTheItemAndNeverGoesDown) {
  // A fixed seed makes the 300 random rounds repeatable. Percents from -30 to 229 include values
  // below zero and beyond 100.
  std::mt19937 rng(7);
  const ItemStep steps[] = {ItemStep::Extract, ItemStep::Scan, ItemStep::Pack};
  for (int round = 0; round < 300; ++round) {
    const int index = static_cast<int>(rng() % 5);
    ItemProgress p(index, rng() % 2 == 0);
    double last = p.value();
    EXPECT_EQ(last, index);
    for (int event = 0; event < 60; ++event) {
      const ItemStep step = steps[rng() % 3];
      if (rng() % 4 == 0)
        p.begin(step);
      else
        p.step_percent(step, static_cast<int>(rng() % 260) - 30);
      EXPECT_GE(p.value(), last);
      EXPECT_GE(p.value(), index);
      EXPECT_LE(p.value(), index + 1);
      last = p.value();
    }
  }
}

TEST(ItemProgress, MovesThroughTheStepsInOrder) {
  for (bool scanner : {false, true}) {
    const StepShares s = step_shares(scanner);
    ItemProgress p(3, scanner);
    p.step_percent(ItemStep::Extract, 50);
    EXPECT_DOUBLE_EQ(p.value(), 3 + s.extract / 2);
    // A percent for a step that has not begun, or that has already ended, leaves the value
    // unchanged.
    p.step_percent(ItemStep::Pack, 90);  // packing has not begun
    EXPECT_DOUBLE_EQ(p.value(), 3 + s.extract / 2);
    p.step_percent(ItemStep::Extract, 100);
    // Beginning the next step counts the previous step as complete: after this call the value is 3
    // + extract.
    p.begin(ItemStep::Scan);
    EXPECT_DOUBLE_EQ(p.value(), 3 + s.extract);
    p.begin(ItemStep::Pack);
    EXPECT_DOUBLE_EQ(p.value(), 3 + s.extract + s.scan);
    p.step_percent(ItemStep::Extract, 100);  // extraction has ended
    EXPECT_DOUBLE_EQ(p.value(), 3 + s.extract + s.scan);
    // 250 is held to the full pack share, so the value reaches 3 + extract + scan + pack, which is
    // 4.
    p.step_percent(ItemStep::Pack, 250);
    EXPECT_DOUBLE_EQ(p.value(), 4.0);
  }
}

// Nothing is handed out until the value grows past what was last handed out, and not within 100 ms
// of the last update: 99 ms is refused and 100 ms is accepted.
TEST(ItemProgress, HandsOutGrownValuesAtMostTenTimesASecond) {
  ItemProgress p(0, false);
  const auto t0 = Clock::now();
  EXPECT_EQ(p.take_update(t0), std::nullopt) << "nothing done yet";
  p.step_percent(ItemStep::Extract, 10);
  auto first = p.take_update(t0);
  ASSERT_TRUE(first);
  EXPECT_DOUBLE_EQ(*first, p.value());
  p.step_percent(ItemStep::Extract, 20);
  EXPECT_EQ(p.take_update(t0 + 99ms), std::nullopt) << "too soon";
  auto second = p.take_update(t0 + 100ms);
  ASSERT_TRUE(second);
  EXPECT_GT(*second, *first);
  EXPECT_EQ(p.take_update(t0 + 500ms), std::nullopt) << "nothing new";
}

}  // namespace
}  // namespace arkvane
