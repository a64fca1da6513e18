// Shared pieces of the engine tests: a recording run view, a private
// folder with its own trash, and fixture archives.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <unistd.h>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "engine/engine.h"
#include "rar_writer.h"
#include "settings/settings_store.h"

namespace arkvane::testing {

namespace fs = std::filesystem;

/// Records what the engine shows, in order. A hook may act on a log line
/// from the worker thread, at that exact point of the run.
class RecordingView : public RunView {
 public:
  struct Line {
    std::string text, tag;
    bool operator==(const Line&) const = default;
  };
  void set_status(const std::string& t) override { with_lock([&] { status = t; }); }
  void set_counter(const std::string& t) override { with_lock([&] { counter = t; }); }
  void set_progress(int v) override {
    with_lock([&] {
      progress = v;
      bar_values.push_back(v);
    });
  }
  void set_item_progress(double v) override { with_lock([&] { bar_values.push_back(v); }); }
  void set_progress_maximum(int m) override { with_lock([&] { maximum = m; }); }
  void set_cancel_enabled(bool e) override { with_lock([&] { cancel_enabled = e; }); }
  void log_line(const std::string& m, const std::string& t) override {
    with_lock([&] { lines.push_back({m, t}); });
    if (on_log) on_log(m);
  }
  void close_window_after(int ms) override { with_lock([&] { close_after_ms = ms; }); }

  std::vector<Line> snapshot() {
    std::lock_guard l(mutex);
    return lines;
  }
  std::string joined() {
    std::string s;
    for (auto& l : snapshot()) s += l.text + (l.tag.empty() ? "" : " <" + l.tag + ">") + "\n";
    return s;
  }

  std::mutex mutex;
  std::vector<Line> lines;
  /// Every value the bar was given, whole and within an item, in order.
  std::vector<double> bar_values;
  std::string status, counter;
  int progress = -1, maximum = -1, close_after_ms = -1;
  bool cancel_enabled = false;
  std::function<void(const std::string&)> on_log;

 private:
  template <class F>
  void with_lock(F f) {
    std::lock_guard l(mutex);
    f();
  }
};

inline std::string read_file(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}
inline void write_file(const fs::path& p, const std::string& data) {
  fs::create_directories(p.parent_path());
  std::ofstream(p, std::ios::binary) << data;
}

/// First line of a stub archiver that reads its arguments by place: the
/// engine may ask for progress (-bsp1) and leaves it out once refused, so
/// the stub takes the switch out and then sees "a -tzip -y ZIP FOLDER/*"
/// either way.
inline const std::string WITHOUT_PROGRESS_SWITCH =
    "for a; do shift; [ \"$a\" = -bsp1 ] || set -- \"$@\" \"$a\"; done\n";

/// A private folder for one test, with XDG_DATA_HOME inside it so that the
/// trash of the test is on the same file system as its files.
class EngineTest : public ::testing::Test {
 protected:
  void SetUp() override {
    root = fs::temp_directory_path() /
           ("arkvane_engine_test_" + std::to_string(::getpid()) + "_" +
            ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(root);
    fs::create_directories(root / "tmp");
    fs::create_directories(root / "xdg");
    old_xdg_ = getenv("XDG_DATA_HOME") ? getenv("XDG_DATA_HOME") : "";
    old_home_ = getenv("HOME") ? getenv("HOME") : "";
    setenv("XDG_DATA_HOME", (root / "xdg").c_str(), 1);
    // GIO trashes into XDG_DATA_HOME only for files on the home folder's
    // device; elsewhere it refuses "system internal" mounts such as a
    // tmpfs /tmp. The test's home is its own folder.
    setenv("HOME", root.c_str(), 1);
    settings.record = make_default_settings();
  }
  void TearDown() override {
    if (engine) engine->shutdown(std::chrono::seconds(10));
    engine.reset();
    if (old_xdg_.empty()) unsetenv("XDG_DATA_HOME"); else setenv("XDG_DATA_HOME", old_xdg_.c_str(), 1);
    setenv("HOME", old_home_.c_str(), 1);
    fs::remove_all(root);
  }

  /// An engine whose scanner, when given, follows Defender's rules.
  ConversionEngine& make_engine(std::string sevenzip = ARKVANE_7Z,
                                std::optional<std::string> defender = std::nullopt,
                                std::chrono::milliseconds scan_timeout = std::chrono::seconds(20)) {
    std::optional<ThreatScanner> scanner;
    if (defender) scanner = ThreatScanner::defender(std::move(*defender));
    return make_engine_with(std::move(scanner), scan_timeout, std::move(sevenzip));
  }
  ConversionEngine& make_engine_with(std::optional<ThreatScanner> scanner,
                                     std::chrono::milliseconds scan_timeout = std::chrono::seconds(20),
                                     std::string sevenzip = ARKVANE_7Z) {
    engine.reset();
    engine = std::make_unique<ConversionEngine>(
        view, settings,
        EngineConfig{std::move(sevenzip), std::move(scanner), scan_timeout, (root / "tmp").string()});
    return *engine;
  }

  void set(const char* key, JsonValue v) {
    std::lock_guard l(settings.lock);
    settings.record.set(key, std::move(v));
  }

  /// Runs a batch to its end on the worker thread.
  void run(const std::vector<std::string>& paths) {
    ASSERT_TRUE(engine->start_batch(paths));
    ASSERT_TRUE(engine->wait_until_idle(std::chrono::seconds(120)));
    ASSERT_FALSE(engine->is_processing);
  }

  /// A small archive holding `files` (name -> content).
  std::string make_rar(const std::string& name,
                       std::vector<std::pair<std::string, std::string>> files = {
                           {"a.txt", "alpha\n"}, {"sub/b.txt", "beta\n"}}) {
    std::vector<RarEntry> entries;
    for (auto& [n, d] : files) entries.push_back({RarEntry::Kind::File, n, d});
    fs::path base = root / name;
    std::string b = base.string();
    if (b.size() > 4 && b.substr(b.size() - 4) == ".rar") b.resize(b.size() - 4);
    return write_rar(b, entries).front();
  }

  /// An executable script in the test folder (stub scanner or archiver).
  std::string script(const std::string& name, const std::string& body) {
    fs::path p = root / "bin" / name;
    write_file(p, "#!/bin/sh\n" + body);
    fs::permissions(p, fs::perms::owner_all);
    return p.string();
  }

  /// The working folders left in the test's temporary folder.
  int leftover_working_folders() {
    int n = 0;
    for (auto& e : fs::directory_iterator(root / "tmp"))
      if (e.path().filename().string().rfind("arkvane_", 0) == 0) ++n;
    return n;
  }

  fs::path trash_files() { return root / "xdg" / "Trash" / "files"; }

  fs::path root;
  RecordingView view;
  SharedSettings settings;
  std::unique_ptr<ConversionEngine> engine;

 private:
  std::string old_xdg_, old_home_;
};

/// Lists a ZIP's entries with their content, read with the real 7-Zip.
std::map<std::string, std::string> zip_content(const std::string& zip, const fs::path& scratch);

}  // namespace arkvane::testing
