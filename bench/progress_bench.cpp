// What reading the archiver's progress costs, and what the weighting of
// the steps rests on:
//  1. the share of extraction in extraction + packing, timed step by step
//     with res/7z by hand on the engine benchmark's kind of data;
//  2. the whole conversion through the engine with progress (-bsp1 read
//     while the archiver runs) against the same engine without it, in
//     alternating runs, medians;
//  3. one large archive in the real window while a 10 ms timer measures
//     how late the window thread serves it; the bar's value is sampled.
//
//   progress_bench RES_7Z [MEGABYTES] [RUNS]   (part 3 needs a display)
#include <tcl.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "engine/engine.h"
#include "platform/child_process.h"
#include "rar_writer.h"
#include "settings/settings_store.h"
#include "ui/app.h"

namespace fs = std::filesystem;
using namespace arkvane;
using clock_type = std::chrono::steady_clock;

namespace {

class QuietView : public RunView {
 public:
  void set_status(const std::string&) override {}
  void set_counter(const std::string&) override {}
  void set_progress(int) override {}
  void set_progress_maximum(int) override {}
  // Counts the item-progress calls, i.e. how many bar updates the engine sent in a run; everything
  // else is dropped except error lines, which reach stderr.
  void set_item_progress(double) override { ++updates; }
  void set_cancel_enabled(bool) override {}
  void log_line(const std::string& m, const std::string& tag) override {
    if (tag == "error") std::fprintf(stderr, "%s\n", m.c_str());
  }
  void close_window_after(int) override {}
  int updates = 0;
};

double seconds_since(clock_type::time_point t0) {
  return std::chrono::duration<double>(clock_type::now() - t0).count();
}

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  // The element at size/2 after sorting, the upper middle for an even count; the vector must not
  // be empty.
  return v[v.size() / 2];
}

/// One archive: half many small files (text-like and random), half two
/// large ones, as the engine benchmark's batch.
std::string make_archive(const fs::path& dir, const std::string& name, size_t megabytes,
                         uint64_t seed) {
  // Each archive gets its own seed (42 + index for the batch, 7 for the large one), so the
  // archives differ from one another but are the same on every run.
  std::mt19937_64 rng(seed);
  auto random_bytes = [&](size_t n) {
    std::string s(n, '\0');
    // A tail shorter than 8 bytes stays zero.
    for (size_t i = 0; i + 8 <= n; i += 8) {
      uint64_t v = rng();
      std::memcpy(&s[i], &v, 8);
    }
    return s;
  };
  auto text = [&](size_t n) {
    static const char* words[] = {"アーカイブ ", "archive ", "変換 ", "zip ", "data\n", "folder "};
    std::string s;
    while (s.size() < n) s += words[rng() % 6];
    s.resize(n);
    return s;
  };
  // Half the size goes into small files and two quarters into two large files; with 80 MB that is
  // about 40 MiB of small files and two files of 20 MiB.
  const size_t size = megabytes << 20;
  std::vector<testing::RarEntry> entries;
  size_t total = 0;
  // Files of 4096 to 64,095 bytes, random for even i and text for odd i, are added until they
  // reach half the size; the last may overshoot by one file.
  for (int i = 0; total < size / 2; ++i) {
    std::string d = (i % 2) ? text(4096 + rng() % 60000) : random_bytes(4096 + rng() % 60000);
    total += d.size();
    entries.push_back({testing::RarEntry::Kind::File,
                       "small/" + std::to_string(i % 20) + "/f" + std::to_string(i), d});
  }
  entries.push_back({testing::RarEntry::Kind::File, "large/text.txt", text(size / 4)});
  entries.push_back({testing::RarEntry::Kind::File, "large/random.bin", random_bytes(size / 4)});
  // Only the first path write_rar returns is kept.
  return testing::write_rar((dir / name).string(), entries).front();
}

void remove_zips(const std::vector<std::string>& archives) {
  for (auto& a : archives) fs::remove(fs::path(a).replace_extension(".zip"));
}

/// Seconds of `res/7z x` and of `res/7z a` over the archives.
std::pair<double, double> steps_by_hand(const std::string& sevenzip,
                                        const std::vector<std::string>& archives,
                                        const fs::path& tmp) {
  // Extraction and packing seconds are summed separately over all archives, giving the split
  // between the two steps.
  double x = 0, a = 0;
  for (auto& archive : archives) {
    fs::path work = tmp / "by_hand";
    // The work folder is cleared before use as well as after, so files from an interrupted earlier
    // run cannot be packed into the ZIP.
    fs::remove_all(work);
    fs::create_directories(work);
    auto t0 = clock_type::now();
    // Each child is waited for inside its own timed span, so x and a hold only their own step.
    platform::ChildProcess::start({sevenzip, "x", archive, "-o" + work.string(), "-y"})->wait();
    x += seconds_since(t0);
    t0 = clock_type::now();
    platform::ChildProcess::start({sevenzip, "a", "-tzip", "-y",
                                   fs::path(archive).replace_extension(".zip").string(),
                                   (work / "*").string()})
        ->wait();
    a += seconds_since(t0);
    fs::remove_all(work);
  }
  // The ZIPs made by hand are removed so the engine runs that follow start without them.
  remove_zips(archives);
  return {x, a};
}

double by_engine(const std::string& sevenzip, const std::vector<std::string>& archives,
                 const fs::path& tmp, bool progress, int* updates) {
  QuietView view;
  SharedSettings settings;
  settings.record = make_default_settings();
  settings.record.set("after_convert", JsonValue("keep"));
  EngineConfig config{sevenzip, std::nullopt, std::chrono::seconds(180), tmp.string()};
  // The progress switch is the only difference between the paired runs, so their ratio isolates
  // what reading -bsp1 costs.
  config.archiver_progress = progress;
  ConversionEngine engine(view, settings, config);
  // ZIPs are removed before and after the timed span, so neither this run nor the next starts with
  // output in place.
  remove_zips(archives);
  auto t0 = clock_type::now();
  engine.start_batch(archives);
  engine.wait_until_idle(std::chrono::hours(1));
  double s = seconds_since(t0);
  remove_zips(archives);
  *updates = view.updates;
  return s;
}

/// The single archive in the real window: the 99th percentile of how late
/// a 10 ms timer was served (ms), and the bar's distinct values inside it.
double window_timer_lateness(const std::string& sevenzip, const std::string& archive,
                             const fs::path& dir, double* max_ms, size_t* ticks,
                             size_t* bar_values) {
  fs::path program = dir / "program";
  fs::create_directories(program / "res");
  fs::remove(program / "res" / "7z");
  fs::create_symlink(fs::absolute(sevenzip), program / "res" / "7z");
  std::ofstream(program / "config.json") << "{\"after_convert\": \"keep\", \"auto_close\": false}";
  ui::TkHost tk;
  ui::AppOptions options;
  options.base_dir = program.string();
  options.try_dnd = false;
  ui::ArkvaneApp app(tk, options);
  std::vector<double> lateness;
  // Distinct bar values as text, so a bar that moves in many small steps yields many values.
  std::set<std::string> values;
  auto due = clock_type::now() + std::chrono::milliseconds(10);
  tk.command("::bench_tick", [&](const std::vector<std::string>&) {
    auto now = clock_type::now();
    lateness.push_back(std::chrono::duration<double, std::milli>(now - due).count());
    // The total bar is read on every tick, so its values are sampled every 10 ms or as late as the
    // window serves the tick.
    values.insert(tk.call({app.progress_total, "cget", "-value"}));
    // Reset from the time served, so a late tick does not carry over into the next one's lateness.
    due = now + std::chrono::milliseconds(10);
    tk.call({"after", 10, "::bench_tick"});
  });
  tk.call({"after", 10, "::bench_tick"});
  app.start_batch({archive});
  while (app.is_processing()) Tcl_DoOneEvent(TCL_ALL_EVENTS);
  app.destroy_window();
  app.finish();
  remove_zips({archive});
  std::sort(lateness.begin(), lateness.end());
  *ticks = lateness.size();
  *max_ms = lateness.empty() ? 0 : lateness.back();
  *bar_values = values.size();
  // Index size × 99 / 100 of the sorted samples, e.g. index 990 of 1000 ticks.
  return lateness.empty() ? 0 : lateness[lateness.size() * 99 / 100];
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: progress_bench RES_7Z [MEGABYTES] [RUNS]\n");
    return 2;
  }
  const std::string sevenzip = fs::absolute(argv[1]).string();
  const size_t megabytes = argc > 2 ? std::stoul(argv[2]) : 320;
  // At least 5 runs even when fewer are asked for; stoi throws on an argument that is not a
  // number.
  const int runs = std::max(5, argc > 3 ? std::stoi(argv[3]) : 5);
  fs::path dir = fs::temp_directory_path() / "arkvane_progress_bench";
  fs::remove_all(dir);
  fs::create_directories(dir / "tmp");

  // The engine benchmark's batch (four archives) and one large archive.
  std::vector<std::string> batch;
  // Four archives of a quarter of MEGABYTES each, seeds 42 to 45; with 320 that is four of 80 MB,
  // plus one archive of the whole 320 MB.
  for (int a = 0; a < 4; ++a)
    batch.push_back(make_archive(dir, "batch" + std::to_string(a), megabytes / 4, 42 + a));
  const std::string large = make_archive(dir, "large", megabytes, 7);
  std::printf("batch: 4 archives of %zu MB; one archive of %zu MB\n", megabytes / 4, megabytes);

  std::vector<double> x_s, a_s;
  for (int r = 0; r < 3; ++r) {
    auto [x, a] = steps_by_hand(sevenzip, batch, dir / "tmp");
    x_s.push_back(x);
    a_s.push_back(a);
  }
  // The share is x / (x + a) of the medians; extraction of 6 s and packing of 14 s give 0.30.
  std::printf("by hand: extraction %.2f s, packing %.2f s (medians of 3): extraction's share %.2f\n",
              median(x_s), median(a_s), median(x_s) / (median(x_s) + median(a_s)));

  std::vector<double> with_s, without_s;
  // `ignored` only takes the update count of the runs without progress, which is not printed.
  int updates = 0, ignored = 0;
  // With and without progress alternate within each round, so slow drift in the machine affects
  // both series alike.
  for (int r = 0; r < runs; ++r) {
    with_s.push_back(by_engine(sevenzip, batch, dir / "tmp", true, &updates));
    without_s.push_back(by_engine(sevenzip, batch, dir / "tmp", false, &ignored));
  }
  std::printf("whole batch through the engine: with progress %.2f s, without %.2f s "
              "(medians of %d alternating runs): ratio %.3f; %d bar updates in the last run\n",
              median(with_s), median(without_s), runs, median(with_s) / median(without_s),
              updates);

  // The window part runs only when an X display is named.
  if (getenv("DISPLAY")) {
    double max_ms = 0;
    size_t ticks = 0, values = 0;
    double p99 = window_timer_lateness(sevenzip, large, dir, &max_ms, &ticks, &values);
    std::printf("one %zu MB archive in the window: 10 ms timer p99 late by %.1f ms, max %.1f ms "
                "(%zu ticks); the bar took %zu distinct values\n",
                megabytes, p99, max_ms, ticks, values);
  } else {
    std::printf("no display: window timer not measured\n");
  }
  fs::remove_all(dir);
  return 0;
}
