// The program's scanner helper (res/arkvane-scan) under the engine: what
// happens when it cannot be used, when there are no signatures, when Cancel
// comes during its scan, and how the bar moves while it scans.
#include <algorithm>
#include <cstring>
#include <set>

#include "clamav_test_support.h"
#include "engine/clamav_scan.h"
#include "engine/item_progress.h"
#include "engine/scanner_service.h"

namespace arkvane::testing {
namespace {

using Line = RecordingView::Line;
using namespace std::chrono_literals;

const std::string FALLBACK = "  ⚠ ウイルスチェック用の補助プロセスを使えないため、clamscanで確認します: ";
const Line CHECKING{"  ウイルスチェック中...", ""};

/// The lines that follow each "  ウイルスチェック中..." of the log.
std::vector<std::vector<Line>> after_each_check(const std::vector<Line>& lines, size_t count) {
  std::vector<std::vector<Line>> blocks;
  for (auto it = lines.begin(); it != lines.end(); ++it) {
    if (*it != CHECKING) continue;
    blocks.emplace_back(it + 1, std::min(lines.end(), it + 1 + static_cast<long>(count)));
  }
  return blocks;
}

// A helper that cannot be used leaves the scan to clamscan, which still
// finds the threat; the line before says why. One that could not load is
// not tried again in that batch: the second archive goes to clamscan too.
TEST_F(ClamavTest, HelperThatCannotBeUsedLeavesTheScanToClamscan) {
  set("after_convert", "keep");
  const fs::path scratch = root / "scan tmp";  // TMPDIR: libclamav's files go below it
  fs::create_directories(scratch);
  ScopedEnv tmpdir("TMPDIR", scratch.string());
  write_file(root / "bad db" / "broken.hdb", "this is not a signature\n");
  write_file(root / "bin" / "not executable", "#!/bin/sh\n");
  struct Case {
    const char* name;
    std::string helper;
    const char* fault;   // ARKVANE_SCAN_TEST_FAULT for the real helper
    const char* reason;  // part of the line's reason
  } cases[] = {
      {"cannot start", (root / "bin" / "not executable").string(), "", "Permission denied"},
      {"ends before it is ready", script("exits", "echo 'no libclamav here' >&2; exit 3\n"), "",
       "exited with code 3: no libclamav here"},
      {"cannot load", script("loads a damaged database",
                             "exec '" + std::string(ARKVANE_SCAN) + "' \"$@\" --database '" +
                                 (root / "bad db").string() + "'\n"),
       "", "the signatures could not be loaded: cli_loadhash"},
      {"dies during the scan", ARKVANE_SCAN, "crash", "ended during the scan: ended by signal 6"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::optional<ScopedEnv> fault;
    if (*c.fault) fault.emplace("ARKVANE_SCAN_TEST_FAULT", c.fault);
    const std::string a = make_rar(std::string(c.name) + " 1.rar", {{"x/eicar.com", EICAR}});
    const std::string b = make_rar(std::string(c.name) + " 2.rar", {{"y/eicar.com", EICAR}});
    make_engine_with(helper_scanner(db, c.helper));
    view.lines.clear();
    run({a, b});
    const auto blocks = after_each_check(view.snapshot(), 5);
    ASSERT_EQ(blocks.size(), 2u) << view.joined();
    for (size_t k = 0; k < 2; ++k) {
      const auto& block = blocks[k];
      ASSERT_EQ(block.size(), 5u) << view.joined();
      EXPECT_EQ(block[0].text.rfind(FALLBACK, 0), 0u) << view.joined();
      EXPECT_NE(block[0].text.find(c.reason), std::string::npos) << block[0].text;
      EXPECT_EQ(block[0].tag, "warn");
      EXPECT_EQ(block[1], THREAT);
      EXPECT_EQ(block[2], SOURCE_KEPT);
      EXPECT_EQ(block[3], (Line{std::string("  検出: ") + (k ? "y" : "x") + "/eicar.com: " + EICAR_FOUND,
                                "warn"}));
      EXPECT_EQ(block[4], SKIPPED_ITEM);
    }
    EXPECT_EQ(leftover_working_folders(), 0);
    EXPECT_TRUE(helpers_of(::getpid()).empty());
    EXPECT_TRUE(fs::is_empty(scratch));  // also after the helper died halfway
  }
}

// A damaged database fails the scan for that archive with its reason, by
// the helper and then by clamscan; as for any failed scan the archive is
// converted with the line that says it was not checked.
TEST_F(ClamavTest, DamagedDatabaseFailsTheScanWithItsReason) {
  set("after_convert", "keep");
  write_file(root / "bad db" / "broken.hdb", "this is not a signature\n");
  const std::string src = make_rar("damaged.rar", {{"a.txt", "alpha\n"}});
  make_engine_with(helper_scanner(root / "bad db"));
  run({src});
  const auto blocks = after_each_check(view.snapshot(), 4);
  ASSERT_EQ(blocks.size(), 1u) << view.joined();
  const auto& block = blocks[0];
  ASSERT_EQ(block.size(), 4u) << view.joined();
  EXPECT_EQ(block[0].text.rfind(FALLBACK + "the signatures could not be loaded: cli_loadhash", 0), 0u)
      << view.joined();
  EXPECT_EQ(block[1].text, "  ⚠ ウイルスチェック実行エラー: cli_loadhash: Problem parsing database at line 1");
  EXPECT_EQ(block[2], SKIPPED_AFTER_FAILURE);
  EXPECT_EQ(block[3], PACKING);
  EXPECT_TRUE(fs::exists(root / "damaged.zip"));
  EXPECT_TRUE(helpers_of(::getpid()).empty());
}

// No database (ClamAV installed, freshclam never run): one line per batch,
// every scan reported failed, every archive converted, and no helper left.
TEST_F(ClamavTest, NoDatabaseIsSaidOncePerBatchAndLeavesNoHelper) {
  set("after_convert", "keep");
  for (bool with_helper : {true, false}) {
    SCOPED_TRACE(with_helper ? "helper" : "clamscan");
    make_engine_with(with_helper ? helper_scanner(root / "empty db")
                                 : clamscan_scanner(root / "empty db"));
    for (int batch = 0; batch < 2; ++batch) {
      std::vector<std::string> sources;
      for (int i = 0; i < 3; ++i)
        sources.push_back(make_rar("n" + std::to_string(with_helper) + std::to_string(batch) +
                                   std::to_string(i) + ".rar"));
      view.lines.clear();
      run(sources);
      const auto lines = view.snapshot();
      EXPECT_EQ(std::count(lines.begin(), lines.end(), NO_DATABASE), 1) << view.joined();
      EXPECT_EQ(std::count(lines.begin(), lines.end(), SKIPPED_AFTER_FAILURE), 3) << view.joined();
      const auto blocks = after_each_check(lines, 2);
      ASSERT_EQ(blocks.size(), 3u);
      EXPECT_EQ(blocks[0], (std::vector<Line>{NO_DATABASE, SKIPPED_AFTER_FAILURE}));
      EXPECT_EQ(blocks[1], (std::vector<Line>{SKIPPED_AFTER_FAILURE, PACKING}));
      for (const auto& s : sources) EXPECT_TRUE(fs::exists(fs::path(s).replace_extension(".zip")));
      EXPECT_TRUE(helpers_of(::getpid()).empty());
    }
  }
}

// The socket's private folder: one that cannot be made leaves the scan to
// clamscan with the reason; one too deep for a socket's path still works;
// either way nothing of it is left once the helper has connected. The
// helper runs inside that folder: paths given relative to the program's
// own working folder still name the same files.
TEST_F(ClamavTest, SocketFolderThatCannotBeMadeOrIsVeryDeep) {
  using Status = HelperAnswer::Status;
  write_file(root / "work" / "x" / "eicar.com", EICAR);
  std::string deep = (root / "deep").string();
  while (deep.size() < 200) deep += "/folder";
  fs::create_directories(deep);
  fs::create_directories(root / "sockets");
  const fs::path here = fs::current_path();
  struct Case {
    const char* name;
    std::string dir, helper, database, folder;
    Status status;
  } cases[] = {
      {"cannot be made", (root / "missing").string(), ARKVANE_SCAN, db.string(),
       (root / "work").string(), Status::Unavailable},
      {"very deep", deep, ARKVANE_SCAN, db.string(), (root / "work").string(), Status::Done},
      {"relative paths", fs::relative(root / "sockets", here).string(),
       fs::relative(ARKVANE_SCAN, here).string(), fs::relative(db, here).string(),
       fs::relative(root / "work", here).string(), Status::Done},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ScannerService service({c.helper, c.database, c.dir});
    const HelperAnswer a =
        service.scan(c.folder, 60s, [] { return false; }, [](const HelperProgress&) {});
    EXPECT_EQ(a.status, c.status) << a.reason;
    if (c.status == Status::Done) {
      ASSERT_EQ(a.findings.size(), 1u);
      EXPECT_EQ(a.findings[0].path, "x/eicar.com");
      EXPECT_EQ(a.findings[0].signature, EICAR_FOUND);
      EXPECT_TRUE(fs::is_empty(c.dir));
    } else {
      EXPECT_EQ(a.reason.rfind("cannot make the folder for its socket", 0), 0u) << a.reason;
      EXPECT_FALSE(fs::exists(c.dir));
    }
  }
}

// libclamav calls a file clean without having read it when it cannot make
// the scan's temporary folder, and clamscan then exits 0: both the helper
// and the clamscan path make that a failed scan, never "no threat".
TEST_F(ClamavTest, ScanWithoutATemporaryFolderIsAFailureNotAClean) {
  set("after_convert", "keep");
  ScopedEnv no_scratch("TMPDIR", (root / "no such folder").string());
  for (bool with_helper : {true, false}) {
    SCOPED_TRACE(with_helper ? "helper" : "clamscan");
    const std::string src = make_rar(with_helper ? "h.rar" : "c.rar", {{"x/eicar.com", EICAR}});
    make_engine_with(with_helper ? helper_scanner(db) : clamscan_scanner(db));
    view.lines.clear();
    run({src});
    const auto blocks = after_each_check(view.snapshot(), 3);
    ASSERT_EQ(blocks.size(), 1u) << view.joined();
    ASSERT_EQ(blocks[0].size(), 3u) << view.joined();
    EXPECT_EQ(blocks[0][0].text.rfind("  ⚠ ウイルスチェック実行エラー: ", 0), 0u) << view.joined();
    EXPECT_NE(blocks[0][0].text.find(CLAMAV_NO_SCRATCH), std::string::npos) << view.joined();
    EXPECT_EQ(blocks[0][1], SKIPPED_AFTER_FAILURE);
    EXPECT_EQ(blocks[0][2], PACKING);
  }
}

// Cancel during the scan: the scan is dropped within a second, the archive
// counts as cancelled and its source stays. The helper stops that scan and
// serves the next batch without being started again.
TEST_F(ClamavTest, CancelDuringTheScanActsWithinASecond) {
  set("after_convert", "delete");
  std::vector<std::pair<std::string, std::string>> files;
  for (int i = 0; i < 12; ++i) files.push_back({"f" + std::to_string(i) + ".txt", "text " + std::to_string(i)});
  const std::string hang = script("clamscan that takes long", "sleep 30\n");
  struct Case {
    const char* name;
    ThreatScanner scanner;
  } cases[] = {
      {"helper", helper_scanner(db)},
      {"clamscan", [&] {
         ThreatScanner s = clamscan_scanner(db);
         s.command = hang;
         return s;
       }()},
  };
  // Each file takes the helper 300 ms: the scan lasts about two seconds.
  ScopedEnv slow("ARKVANE_SCAN_TEST_DELAY_MS", "300");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string src = make_rar(std::string("cancel ") + c.name + ".rar", files);
    make_engine_with(c.scanner, 120s);
    view.lines.clear();
    std::atomic<bool> scanning{false};
    view.on_log = [&](const std::string& line) {
      if (line == CHECKING.text) scanning = true;
    };
    ASSERT_TRUE(engine->start_batch({src}));
    for (int i = 0; i < 3000 && !scanning; ++i) std::this_thread::sleep_for(5ms);
    ASSERT_TRUE(scanning) << view.joined();
    std::this_thread::sleep_for(400ms);
    const std::vector<int> helpers = helpers_of(::getpid());
    const auto pressed = std::chrono::steady_clock::now();
    engine->on_cancel();
    while (engine->is_processing && std::chrono::steady_clock::now() - pressed < 30s)
      std::this_thread::sleep_for(5ms);
    EXPECT_LT(std::chrono::steady_clock::now() - pressed, 1s);
    ASSERT_TRUE(engine->wait_until_idle(10s));
    view.on_log = nullptr;
    const auto lines = view.snapshot();
    EXPECT_EQ(lines.back(), (Line{"\n--- 処理を中断しました ---", ""})) << view.joined();
    EXPECT_EQ(view.status, "処理を中断しました");
    EXPECT_EQ(view.counter, "0/1");
    EXPECT_EQ(view.joined().find("✗"), std::string::npos);
    EXPECT_EQ(view.joined().find("実行エラー"), std::string::npos);
    EXPECT_TRUE(fs::exists(src));
    EXPECT_FALSE(fs::exists(fs::path(src).replace_extension(".zip")));
    EXPECT_EQ(leftover_working_folders(), 0);

    if (std::string(c.name) != "helper") continue;
    // The same helper serves the next batch, to its end.
    ASSERT_EQ(helpers.size(), 1u);
    set("after_convert", "keep");
    view.lines.clear();
    run({make_rar("after cancel.rar", {{"a.txt", "alpha\n"}})});
    EXPECT_TRUE(fs::exists(root / "after cancel.zip")) << view.joined();
    EXPECT_EQ(view.joined().find(FALLBACK), std::string::npos) << view.joined();
    EXPECT_EQ(helpers_of(::getpid()), helpers);
    set("after_convert", "delete");
  }
}

// The bar moves while the helper scans a large archive: it reports the
// files it has finished, and the engine turns them into the scan's share.
TEST_F(ClamavTest, BarMovesDuringTheScanOfALargeArchive) {
  set("after_convert", "keep");
  std::vector<RarEntry> entries;
  uint64_t state = 88172645463325252ull;
  for (int i = 0; i < 256; ++i) {
    std::string data(1 << 20, '\0');
    for (size_t k = 0; k + 8 <= data.size(); k += 8) {
      state ^= state << 13, state ^= state >> 7, state ^= state << 17;
      std::memcpy(&data[k], &state, 8);
    }
    entries.push_back({RarEntry::Kind::File, "d" + std::to_string(i % 8) + "/f" + std::to_string(i), data});
  }
  const std::string src = write_rar((root / "large").string(), entries).front();
  entries.clear();
  make_engine_with(helper_scanner(db));
  run({src});
  EXPECT_TRUE(fs::exists(root / "large.zip")) << view.joined();
  const StepShares shares = step_shares(true);
  const double scan_start = shares.extract, scan_end = shares.extract + shares.scan;
  std::set<double> during_scan;
  for (double v : view.bar_values)
    if (v >= scan_start - 1e-9 && v <= scan_end + 1e-9) during_scan.insert(v);
  EXPECT_GE(during_scan.size(), 3u) << "values within [" << scan_start << ", " << scan_end << "]";
}

}  // namespace
}  // namespace arkvane::testing
