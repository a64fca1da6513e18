// The bar inside an archive: the real archiver's progress read while it
// runs, and an archiver that does not know the progress switch.
#include <algorithm>
#include <cstring>
#include <random>
#include <set>
#include <thread>

#include "engine_test_support.h"

namespace arkvane::testing {
namespace {

using namespace std::chrono_literals;

/// An archive whose extraction takes long enough for several updates:
/// large files of random bytes (stored, so the checksum is what takes time).
std::string make_large_rar(const fs::path& base, size_t megabytes) {
  std::mt19937_64 rng(3);
  std::vector<RarEntry> entries;
  for (size_t f = 0; f < megabytes / 16; ++f) {
    std::string data(16u << 20, '\0');
    for (size_t i = 0; i + 8 <= data.size(); i += 8) {
      const uint64_t v = rng();
      std::memcpy(&data[i], &v, 8);
    }
    entries.push_back({RarEntry::Kind::File, "big/part" + std::to_string(f) + ".bin", data});
  }
  return write_rar(base.string(), entries).front();
}

std::vector<double> values_within(const std::vector<double>& values, double low, double high) {
  std::vector<double> within;
  for (double v : values)
    if (v > low && v < high) within.push_back(v);
  return within;
}

TEST_F(EngineTest, BarMovesWhileOneLargeArchiveConverts) {
  set("after_convert", "keep");
  const std::string rar = make_large_rar(root / "large", 256);
  make_engine();
  run({rar});

  const std::vector<double> bar = view.bar_values;
  ASSERT_FALSE(bar.empty());
  EXPECT_EQ(bar.front(), 0.0);
  EXPECT_EQ(bar.back(), 1.0) << "ends exactly at the completed count";
  EXPECT_TRUE(std::is_sorted(bar.begin(), bar.end())) << "the bar went down";
  const std::vector<double> inside = values_within(bar, 0.0, 1.0);
  EXPECT_GE(std::set<double>(inside.begin(), inside.end()).size(), 3u)
      << "the bar stood still while the archive converted";
  EXPECT_EQ(view.counter, "1/1");
  EXPECT_TRUE(fs::exists(root / "large.zip"));
}

TEST_F(EngineTest, CancelTakesTheBarBackToTheCompletedCount) {
  const std::string small = make_rar("small.rar");
  const std::string large = make_large_rar(root / "large", 256);
  make_engine();
  ASSERT_TRUE(engine->start_batch({small, large}));
  // Cancel once the second archive has moved the bar past 1.
  bool moved = false;
  for (auto until = std::chrono::steady_clock::now() + 60s;
       !moved && engine->is_processing && std::chrono::steady_clock::now() < until;) {
    std::this_thread::sleep_for(5ms);
    std::lock_guard l(view.mutex);
    moved = !values_within(view.bar_values, 1.0, 2.0).empty();
  }
  ASSERT_TRUE(moved) << "no progress within the second archive";
  engine->on_cancel();
  ASSERT_TRUE(engine->wait_until_idle(60s));
  EXPECT_EQ(view.bar_values.back(), 1.0);
  EXPECT_EQ(view.progress, 1);
  EXPECT_EQ(view.counter, "1/2");
  EXPECT_TRUE(fs::exists(large)) << "the cancelled source stays";
}

// An archiver that answers the progress switch with exit 7 (a command-line
// error, as 7-Zip before version 15 does): each refusing command is run once
// more without it and is not given it again; everything converts as before.
TEST_F(EngineTest, ArchiverThatRefusesTheProgressSwitchIsRunWithoutIt) {
  struct Case {
    const char* name;
    const char* refusing;  // the commands that refuse the switch
    std::vector<std::string> calls;
  };
  const Case cases[] = {
      {"old 7-Zip: both commands",
       "x|a",
       {"x -bsp1", "x", "a -bsp1", "a", "x", "a"}},
      {"packing only",
       "a",
       {"x -bsp1", "a -bsp1", "a", "x -bsp1", "a"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    set("after_convert", "keep");
    const fs::path calls = root / "calls.txt";
    fs::remove(calls);
    // Logs the command and whether it had the switch, refuses as the case
    // says, and otherwise hands over to the real archiver.
    const std::string wrapper = script(
        "7z", std::string("has=''; for a in \"$@\"; do [ \"$a\" = -bsp1 ] && has=' -bsp1'; done\n") +
                  "echo \"$1$has\" >> '" + calls.string() + "'\n" +
                  "if [ -n \"$has\" ]; then case \"$1\" in " + c.refusing +
                  ") echo 'Command Line Error: Unknown switch: -bsp1' >&2; exit 7;; esac; fi\n" +
                  "exec '" + ARKVANE_7Z + "' \"$@\"\n");
    const std::string one = make_rar("one.rar"), two = make_rar("two.rar");
    fs::remove(root / "one.zip");
    fs::remove(root / "two.zip");
    view.lines.clear();
    make_engine(wrapper);
    run({one, two});

    std::vector<std::string> seen;
    std::ifstream in(calls);
    for (std::string line; std::getline(in, line);) seen.push_back(line);
    EXPECT_EQ(seen, c.calls);
    EXPECT_TRUE(fs::exists(root / "one.zip")) << view.joined();
    EXPECT_TRUE(fs::exists(root / "two.zip")) << view.joined();
    EXPECT_EQ(view.joined().find("<error>"), std::string::npos) << view.joined();
    EXPECT_EQ(view.progress, 2);
    engine->shutdown(10s);
    engine.reset();
  }
}

}  // namespace
}  // namespace arkvane::testing
