// The progress bar while one large archive converts in the real window,
// with the real archiver: it moves inside the archive and ends on the count.
#include <algorithm>
#include <cstring>
#include <random>
#include <set>

#include "rar_writer.h"
#include "ui_test_support.h"

namespace arkvane::testing {
namespace {

using namespace std::chrono_literals;

TEST_F(AppTest, BarMovesInsideOneLargeArchiveAndEndsOnTheCount) {
  write_file(program / "config.json", "{\"after_convert\": \"keep\", \"auto_close\": false}");
  // Random bytes, stored: extraction and checking take a few seconds.
  std::mt19937_64 rng(11);
  std::vector<RarEntry> entries;
  for (int f = 0; f < 16; ++f) {
    std::string data(16u << 20, '\0');
    for (size_t i = 0; i + 8 <= data.size(); i += 8) {
      const uint64_t v = rng();
      std::memcpy(&data[i], &v, 8);
    }
    entries.push_back({RarEntry::Kind::File, "data/f" + std::to_string(f), data});
  }
  const std::string rar = write_rar((root / "large").string(), entries).front();
  entries.clear();

  start();
  ASSERT_TRUE(app->start_batch({rar}));
  std::vector<double> samples;
  pump_until([&] {
    samples.push_back(std::stod(cget(app->progress_total, "-value")));
    return !app->is_processing();
  }, 300s);
  ASSERT_FALSE(app->is_processing());
  update();

  EXPECT_TRUE(std::is_sorted(samples.begin(), samples.end())) << "the bar went down";
  std::set<double> inside;
  for (double v : samples)
    if (v > 0.0 && v < 1.0) inside.insert(v);
  EXPECT_GE(inside.size(), 3u) << "the bar stood still while the archive converted";
  EXPECT_EQ(std::stod(cget(app->progress_total, "-value")), 1.0);
  EXPECT_EQ(cget(app->progress_total, "-maximum"), "1");
  EXPECT_EQ(cget(app->progress_total_text, "-text"), "1/1");
  EXPECT_TRUE(fs::exists(root / "large.zip"));
}

}  // namespace
}  // namespace arkvane::testing
