// A batch of generated archives (>= 300 MB) converted through the engine,
// against the same two res/7z commands per archive run by hand; then the
// same batch in the real window while a 10 ms timer measures how late the
// window thread serves it.
//
//   engine_bench RES_7Z [MEGABYTES]          (the window part needs a display)
#include <tcl.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <cstring>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "engine/engine.h"
#include "platform/child_process.h"
#include "platform/paths.h"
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
  void set_item_progress(double) override {}
  void set_cancel_enabled(bool) override {}
  void log_line(const std::string& m, const std::string& tag) override {
    if (tag == "error") std::fprintf(stderr, "%s\n", m.c_str());
  }
  void close_window_after(int) override {}
};

/// Text-like data (compressible) and random data, many small files and a
/// few large ones, split over several archives.
std::vector<std::string> make_batch(const fs::path& dir, size_t megabytes) {
  // The fixed seed makes the batch the same on every run with the same MEGABYTES, so timings from
  // different runs compare like for like.
  std::mt19937_64 rng(42);
  auto random_bytes = [&](size_t n) {
    std::string s(n, '\0');
    // Each draw fills 8 bytes, and any tail shorter than 8 stays zero; for n = 4100, 512 draws
    // fill 4096 bytes and the last 4 stay '\0'.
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
  std::vector<std::string> archives;
  const int count = 4;
  // Bytes per archive; with the default 320, (320 << 20) / 4 = 83,886,080 bytes, or 80 MiB each.
  const size_t per = (megabytes << 20) / count;
  for (int a = 0; a < count; ++a) {
    std::vector<testing::RarEntry> entries;
    size_t total = 0;
    // Files of 4096 to 64,095 bytes are added, random for even i and text for odd i, over folders
    // small/0 to small/19, until they reach half of `per`; the last file can overshoot by up to
    // 64,095 bytes.
    for (int i = 0; total < per / 2; ++i) {  // half in small files
      std::string d = (i % 2) ? text(4096 + rng() % 60000) : random_bytes(4096 + rng() % 60000);
      total += d.size();
      entries.push_back({testing::RarEntry::Kind::File,
                         "small/" + std::to_string(i % 20) + "/f" + std::to_string(i), d});
    }
    // The other half is two files of per/4 each, one compressible and one random, so both kinds of
    // data weigh alike.
    entries.push_back({testing::RarEntry::Kind::File, "large/text.txt", text(per / 4)});
    entries.push_back({testing::RarEntry::Kind::File, "large/random.bin", random_bytes(per / 4)});
    // Only the first path write_rar returns is kept as the archive to convert.
    archives.push_back(
        testing::write_rar((dir / ("batch" + std::to_string(a))).string(), entries).front());
  }
  return archives;
}

void remove_zips(const std::vector<std::string>& archives) {
  // The ZIP from either way lies beside its source with the extension swapped; removing it before
  // each run means no run starts with the previous run's output in place.
  for (auto& a : archives) fs::remove(fs::path(a).replace_extension(".zip"));
}

double by_engine(const std::string& sevenzip, const std::vector<std::string>& archives,
                 const fs::path& tmp) {
  // Every view update is dropped except error lines, so a failed conversion still shows on stderr
  // during a silent timing run.
  QuietView view;
  SharedSettings settings;
  settings.record = make_default_settings();
  // "keep" leaves the source archives in place, which the later rounds and the window part need in
  // order to convert them again.
  settings.record.set("after_convert", JsonValue("keep"));
  ConversionEngine engine(view, settings, EngineConfig{sevenzip, std::nullopt,
                                                       std::chrono::seconds(180), tmp.string()});
  auto t0 = clock_type::now();
  // The time covers the whole batch, from the start call until the engine reports idle, waiting at
  // most an hour.
  engine.start_batch(archives);
  engine.wait_until_idle(std::chrono::hours(1));
  return std::chrono::duration<double>(clock_type::now() - t0).count();
}

double by_hand(const std::string& sevenzip, const std::vector<std::string>& archives,
               const fs::path& tmp) {
  auto t0 = clock_type::now();
  for (auto& a : archives) {
    // One work folder is reused and removed after each archive, so each extraction starts into an
    // empty folder and the "*" below packs only that archive's files.
    fs::path work = tmp / "by_hand";
    fs::create_directories(work);
    // 7z's "-o" takes its folder without a space, and "-y" answers every prompt with yes so the
    // child never waits for input.
    auto x = platform::ChildProcess::start({sevenzip, "x", a, "-o" + work.string(), "-y"});
    // Each child is waited for before the next starts, so the two steps and the archives run one
    // after another, as the engine is timed.
    x->wait();
    auto p = platform::ChildProcess::start(
        {sevenzip, "a", "-tzip", "-y", fs::path(a).replace_extension(".zip").string(),
         (work / "*").string()});
    p->wait();
    fs::remove_all(work);
  }
  return std::chrono::duration<double>(clock_type::now() - t0).count();
}

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  // The element at size/2 after sorting: the middle of three values, the upper middle for an even
  // count; an empty vector is not allowed.
  return v[v.size() / 2];
}

/// The batch in the real window; returns the 99th percentile of how late a
/// 10 ms timer was served, in milliseconds.
double window_timer_lateness(const std::string& sevenzip, const std::vector<std::string>& archives,
                             const fs::path& dir, double* max_ms, size_t* samples) {
  fs::path program = dir / "program";
  fs::create_directories(program / "res");
  // create_symlink fails when the link already exists, so an earlier one is removed first; the
  // folder mimics a program folder with its res/7z.
  fs::remove(program / "res" / "7z");
  fs::create_symlink(fs::absolute(sevenzip), program / "res" / "7z");
  std::ofstream(program / "config.json")
      << "{\"after_convert\": \"keep\", \"auto_close\": false}";
  ui::TkHost tk;
  ui::AppOptions options;
  options.base_dir = program.string();
  options.try_dnd = false;
  ui::ArkvaneApp app(tk, options);
  std::vector<double> lateness;
  // The first tick is due 10 ms from now, the delay the first "after" below asks for.
  auto due = clock_type::now() + std::chrono::milliseconds(10);
  tk.command("::bench_tick", [&](const std::vector<std::string>&) {
    auto now = clock_type::now();
    lateness.push_back(std::chrono::duration<double, std::milli>(now - due).count());
    // `due` is reset from the time the tick is served, not from the old due time, so one late tick
    // does not make the next look late; due at 100 ms, served at 115, gives 15 ms late and a new
    // due time of 125.
    due = now + std::chrono::milliseconds(10);
    tk.call({"after", 10, "::bench_tick"});
  });
  tk.call({"after", 10, "::bench_tick"});
  app.start_batch(archives);
  while (app.is_processing()) Tcl_DoOneEvent(TCL_ALL_EVENTS);
  app.destroy_window();
  app.finish();
  std::sort(lateness.begin(), lateness.end());
  *samples = lateness.size();
  *max_ms = lateness.empty() ? 0 : lateness.back();
  // Index size × 99 / 100 of the sorted samples; with 500 ticks that is index 495.
  return lateness.empty() ? 0 : lateness[lateness.size() * 99 / 100];
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: engine_bench RES_7Z [MEGABYTES]\n");
    return 2;
  }
  const std::string sevenzip = fs::absolute(argv[1]).string();
  // 320 MB by default; stoul throws on an argument that is not a number.
  const size_t megabytes = argc > 2 ? std::stoul(argv[2]) : 320;
  fs::path dir = fs::temp_directory_path() / "arkvane_engine_bench";
  // Anything left from an earlier run is cleared so the new batch is made from scratch.
  fs::remove_all(dir);
  fs::create_directories(dir / "tmp");
  auto archives = make_batch(dir, megabytes);
  size_t bytes = 0;
  for (auto& a : archives) bytes += fs::file_size(a);
  std::printf("batch: %zu archives, %.0f MB\n", archives.size(), bytes / 1048576.0);

  std::vector<double> engine_s, hand_s;
  // Each round runs the engine and then the commands by hand, so slow drift in the machine affects
  // both series alike.
  for (int round = 0; round < 3; ++round) {
    remove_zips(archives);
    engine_s.push_back(by_engine(sevenzip, archives, dir / "tmp"));
    remove_zips(archives);
    hand_s.push_back(by_hand(sevenzip, archives, dir / "tmp"));
  }
  std::printf("engine %.2f s, by hand %.2f s (medians of 3): ratio %.3f\n", median(engine_s),
              median(hand_s), median(engine_s) / median(hand_s));

  // The window part runs only when an X display is named.
  if (getenv("DISPLAY")) {
    remove_zips(archives);
    double max_ms = 0;
    size_t samples = 0;
    double p99 = window_timer_lateness(sevenzip, archives, dir, &max_ms, &samples);
    std::printf("10 ms timer in the window during the batch: p99 late by %.1f ms, max %.1f ms "
                "(%zu ticks)\n", p99, max_ms, samples);
  } else {
    std::printf("no display: window timer not measured\n");
  }
  fs::remove_all(dir);
  return 0;
}
