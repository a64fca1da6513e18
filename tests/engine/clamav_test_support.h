// ClamAV for the engine tests: the installed clamscan and clamdscan, a
// signature database made here, and a clamd of the test's own (private
// socket, private database, foreground) that the test starts and stops.
// The machine's clamd and its database are never used.
#pragma once

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "engine/clamav_locate.h"
#include "engine_test_support.h"
#include "platform/child_process.h"

namespace arkvane::testing {

/// The EICAR test file: harmless, and what every scanner is made to find.
inline constexpr const char* EICAR =
    "X5O!P%@AP[4\\PZX54(P^)7CC)7}$EICAR-STANDARD-ANTIVIRUS-TEST-FILE!$H+H*";
/// Found anywhere inside a file by the body signature of the database:
/// it shows that the whole of a large file was read.
inline constexpr const char* MARKER = "ARKVANE-TEST-MARKER-7f3c9e0d";
inline constexpr const char* EICAR_FOUND = "Arkvane.Test.EICAR.UNOFFICIAL";
inline constexpr const char* MARKER_FOUND = "Arkvane.Test.Marker.UNOFFICIAL";

// Log lines of the scan step, as the view records them.
inline const RecordingView::Line SKIPPED_AFTER_FAILURE{"  ⚠ ウイルスチェックをスキップしました(ClamAVで確認できませんでした)", "warn"};
inline const RecordingView::Line PACKING{"  ZIP作成中...", ""};
inline const RecordingView::Line THREAT{"  🛑 ウイルスを検出しました。このファイルの変換を中止します。", "error"};
inline const RecordingView::Line SOURCE_KEPT{"  元のRARファイルはそのまま残しています。", "warn"};
inline const RecordingView::Line SKIPPED_ITEM{"  ✗ エラー: スキップしました", "error"};
inline const RecordingView::Line NO_DATABASE{"  ⚠ ウイルス定義ファイルがありません(freshclamで取得してください)", "warn"};

class ClamavTest : public EngineTest {
 protected:
  void SetUp() override {
    EngineTest::SetUp();
    db = root / "db";
    auto need = [](const char* dir, const char* name) {
      auto p = find_command({dir}, name);
      EXPECT_TRUE(p) << name << " is missing: scripts/setup.sh installs it";
      return p.value_or("");
    };
    clamscan = need("/usr/bin", "clamscan");
    clamdscan = need("/usr/bin", "clamdscan");
    clamd = need("/usr/sbin", "clamd");
    // The hash signature is ClamAV's own format for "this exact file": MD5,
    // size, name. The body signature matches the marker's bytes anywhere.
    write_file(db / "arkvane.hdb", "44d88612fea8a8f36de82e1278abb02f:68:Arkvane.Test.EICAR\n");
    std::string hex;
    for (const char* c = MARKER; *c; ++c) {
      char b[3];
      std::snprintf(b, sizeof b, "%02x", static_cast<unsigned char>(*c));
      hex += b;
    }
    write_file(db / "arkvane.ndb", "Arkvane.Test.Marker:0:*:" + hex + "\n");
    fs::create_directories(root / "empty db");
  }
  void TearDown() override {
    stop_clamd();
    EngineTest::TearDown();
  }

  /// A clamd configuration; `extra` adds lines (limits).
  std::string write_clamd_config(const std::string& name, const fs::path& socket,
                                 const std::string& extra = "") {
    fs::path conf = root / name;
    write_file(conf, "LocalSocket " + socket.string() + "\nDatabaseDirectory " + db.string() +
                         "\nForeground yes\nLogFile " + (root / "clamd.log").string() +
                         "\nLogSyslog no\n" + extra);
    return conf.string();
  }

  /// Starts the test's clamd on `conf` and waits until it answers.
  void start_clamd(const std::string& conf, const fs::path& socket) {
    clamd_process = platform::ChildProcess::start({clamd, "-c", conf});
    for (int i = 0; i < 600; ++i) {
      if (clamd_answers(socket.string(), std::chrono::milliseconds(200))) return;
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    ADD_FAILURE() << "the test's clamd did not answer: " << read_file(root / "clamd.log");
  }
  void stop_clamd() {
    if (!clamd_process) return;
    clamd_process->terminate();
    if (!clamd_process->wait(std::chrono::seconds(10))) {
      clamd_process->kill();
      clamd_process->wait();
    }
    clamd_process.reset();
  }

  ThreatScanner clamscan_scanner(const fs::path& database) const {
    return {ScannerKind::ClamScan, clamscan, std::nullopt, "", database.string()};
  }
  /// clamscan with the program's scanner helper in its stead.
  ThreatScanner helper_scanner(const fs::path& database, std::string helper = ARKVANE_SCAN) const {
    ThreatScanner s = clamscan_scanner(database);
    s.helper = std::move(helper);
    return s;
  }
  ThreatScanner clamdscan_scanner(const std::string& conf,
                                  std::optional<std::string> stand_in = std::nullopt) const {
    return {ScannerKind::ClamdScan, clamdscan, std::move(stand_in), conf, db.string()};
  }

  fs::path db;
  std::string clamscan, clamdscan, clamd;
  std::shared_ptr<platform::ChildProcess> clamd_process;
};

/// Sets an environment variable for the scope (the scanner helper's test
/// seams are read by the helper, which inherits the test's environment).
class ScopedEnv {
 public:
  ScopedEnv(const char* name, const std::string& value) : name_(name) { ::setenv(name, value.c_str(), 1); }
  ~ScopedEnv() { ::unsetenv(name_); }
  ScopedEnv(const ScopedEnv&) = delete;
  ScopedEnv& operator=(const ScopedEnv&) = delete;

 private:
  const char* name_;
};

/// Whether a process is there and not a zombie (a helper whose program was
/// killed is reaped by whoever adopts it, perhaps never).
inline bool process_lives(int pid) {
  const std::string stat = read_file(fs::path("/proc") / std::to_string(pid) / "stat");
  const size_t close = stat.rfind(") ");
  if (close == std::string::npos || close + 2 >= stat.size()) return false;
  const char state = stat[close + 2];
  return state != 'Z' && state != 'X';
}

/// The live scanner helpers that process `parent` started: their command
/// line names it ("--parent PID").
inline std::vector<int> helpers_of(int parent) {
  std::vector<int> pids;
  std::error_code ec;
  for (fs::directory_iterator it("/proc", ec), end; !ec && it != end; it.increment(ec)) {
    const std::string name = it->path().filename().string();
    if (name.find_first_not_of("0123456789") != std::string::npos) continue;
    const std::string cmdline = read_file(it->path() / "cmdline");
    std::vector<std::string> args;
    for (size_t pos = 0; pos < cmdline.size();) {
      size_t end_of_arg = cmdline.find('\0', pos);
      if (end_of_arg == std::string::npos) end_of_arg = cmdline.size();
      args.push_back(cmdline.substr(pos, end_of_arg - pos));
      pos = end_of_arg + 1;
    }
    if (args.empty() || fs::path(args[0]).filename() != "arkvane-scan") continue;
    for (size_t i = 0; i + 1 < args.size(); ++i) {
      if (args[i] == "--parent" && args[i + 1] == std::to_string(parent) &&
          process_lives(std::stoi(name)))
        pids.push_back(std::stoi(name));
    }
  }
  return pids;
}

/// Waits up to `limit` for every process of `pids` to be gone.
inline bool all_gone(const std::vector<int>& pids, std::chrono::milliseconds limit) {
  const auto end = std::chrono::steady_clock::now() + limit;
  for (;;) {
    bool any = false;
    for (int pid : pids) any = any || process_lives(pid);
    if (!any) return true;
    if (std::chrono::steady_clock::now() >= end) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
}

}  // namespace arkvane::testing
