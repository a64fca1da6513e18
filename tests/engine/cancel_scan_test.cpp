// Threat scans through stub scanners, and Cancel.
#include <thread>

#include "engine_test_support.h"

namespace arkvane::testing {
namespace {

using Line = RecordingView::Line;
using namespace std::chrono_literals;

TEST_F(EngineTest, ScannerVerdictsDecideTheConversion) {
  set("after_convert", "keep");
  const std::vector<Line> threat_lines = {
      {"  🛑 ウイルスを検出しました。このファイルの変換を中止します。", "error"},
      {"  元のRARファイルはそのまま残しています。", "warn"},
      {"  詳細はWindowsセキュリティの「保護の履歴」から確認できます。", "warn"}};
  const Line skipped{"  ⚠ ウイルスチェックをスキップしました(Defenderが見つかりません)", "warn"};
  struct Case {
    const char* name;
    std::string body;  // the stub scanner's script
    bool converted;
    std::vector<Line> after_scan;  // lines that follow "  ウイルスチェック中..."
  } cases[] = {
      {"clean", "echo 'Scanning... found no threats'; exit 0", true, {{"  ZIP作成中...", ""}}},
      {"exit code", "exit 2", false, threat_lines},
      {"Threat", "echo 'Threat Virus:DOS/EICAR_Test_File'", false, threat_lines},
      {"脅威 on stderr", "echo '脅威が見つかりました' >&2", false, threat_lines},
      {"threat lower case", "echo 'threat'", true, {{"  ZIP作成中...", ""}}},
      {"hangs", "sleep 30", true, {}},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto scanner = script(std::string("scan_") + std::to_string(&c - cases), c.body + "\n");
    auto src = make_rar(std::string("scan") + std::to_string(&c - cases) + ".rar");
    make_engine(ARKVANE_7Z, scanner, 300ms);
    view.lines.clear();
    run({src});
    auto lines = view.snapshot();
    auto check = std::find(lines.begin(), lines.end(), Line{"  ウイルスチェック中...", ""});
    ASSERT_NE(check, lines.end()) << view.joined();
    if (std::string(c.name) == "hangs") {
      ASSERT_NE(check + 2, lines.end());
      EXPECT_EQ((check + 1)->text.rfind("  ⚠ ウイルスチェック実行エラー: ", 0), 0u) << view.joined();
      EXPECT_EQ((check + 1)->tag, "warn");
      EXPECT_EQ(*(check + 2), skipped);
    } else {
      for (size_t k = 0; k < c.after_scan.size(); ++k) {
        ASSERT_NE(check + 1 + k, lines.end());
        EXPECT_EQ(*(check + 1 + k), c.after_scan[k]) << view.joined();
      }
    }
    EXPECT_EQ(fs::exists(root / (fs::path(src).stem().string() + ".zip")), c.converted);
    EXPECT_EQ(leftover_working_folders(), 0);
  }
}

TEST_F(EngineTest, ScannerThatCannotStartLeavesTheVerdictOpen) {
  set("after_convert", "keep");
  auto src = make_rar("n.rar");
  write_file(root / "bin" / "not_exec", "x");  // no execute bit
  make_engine(ARKVANE_7Z, (root / "bin" / "not_exec").string());
  run({src});
  auto lines = view.snapshot();
  auto check = std::find(lines.begin(), lines.end(), Line{"  ウイルスチェック中...", ""});
  ASSERT_NE(check + 2, lines.end()) << view.joined();
  EXPECT_EQ((check + 1)->text.rfind("  ⚠ ウイルスチェック実行エラー: ", 0), 0u);
  EXPECT_EQ((check + 2)->text, "  ⚠ ウイルスチェックをスキップしました(Defenderが見つかりません)");
  EXPECT_TRUE(fs::exists(root / "n.zip"));
}

TEST_F(EngineTest, ScanAfterFailedExtraction) {
  auto damaged = (root / "bad.rar").string();
  write_file(damaged, "Rar!\x1a\x07\x01\x00garbage");
  struct Case {
    const char* body;
    std::vector<std::string> lines;  // after "  解凍中..."
  } cases[] = {
      {"echo Threat found",
       {"  🛑 このRARファイルにはウイルスが含まれています。変換を中止しました。",
        "  詳細はWindowsセキュリティの「保護の履歴」から確認できます。", "  ✗ エラー: スキップしました"}},
      {"exit 0", {"  解凍エラー: ", "  ✗ エラー: スキップしました"}},
      {"sleep 30", {"  ⚠ ウイルスチェック実行エラー: ", "  解凍エラー: ", "  ✗ エラー: スキップしました"}},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.body);
    auto scanner = script("s" + std::to_string(&c - cases), std::string(c.body) + "\n");
    make_engine(ARKVANE_7Z, scanner, 300ms);
    view.lines.clear();
    run({damaged});
    auto lines = view.snapshot();
    auto start = std::find(lines.begin(), lines.end(), Line{"  解凍中...", ""});
    ASSERT_NE(start, lines.end());
    for (size_t k = 0; k < c.lines.size(); ++k) {
      ASSERT_NE(start + 1 + k, lines.end()) << view.joined();
      EXPECT_EQ((start + 1 + k)->text.rfind(c.lines[k], 0), 0u) << view.joined();
    }
    EXPECT_TRUE(fs::exists(damaged));
  }
}

TEST_F(EngineTest, FindsTheScannerFixedPlaceFirstThenNewestVersionByName) {
  auto pf = root / "pf" / "MpCmdRun.exe";
  auto platform = root / "platform";
  DefenderLocations where{pf.string(), platform.string(), '/'};
  EXPECT_EQ(find_defender_cmd(where), std::nullopt);
  for (const char* v : {"4.18.10", "4.18.2", "4.18.1"}) write_file(platform / v / "MpCmdRun.exe", "x");
  fs::create_directories(platform / "4.18.9");  // no scanner inside
  EXPECT_EQ(find_defender_cmd(where), (platform / "4.18.2" / "MpCmdRun.exe").string());
  write_file(pf, "x");
  EXPECT_EQ(find_defender_cmd(where), pf.string());
}

/// A stored archive big enough that extracting it takes a while.
std::string big_archive(const fs::path& base, size_t megabytes) {
  std::string chunk(1 << 20, '\0');
  for (size_t i = 0; i < chunk.size(); ++i) chunk[i] = static_cast<char>((i * 7919) >> 3);
  std::string data;
  data.reserve(megabytes << 20);
  for (size_t i = 0; i < megabytes; ++i) data += chunk;
  return write_rar(base.string(), {{RarEntry::Kind::File, "big.bin", data},
                                   {RarEntry::Kind::File, "big2.bin", data}}).front();
}

TEST_F(EngineTest, CancelDuringExtractionStopsTheArchiverAndKeepsTheSource) {
  auto first = make_rar("first.rar");
  auto big = big_archive(root / "big", 96);
  auto third = make_rar("third.rar");
  const auto size_before = fs::file_size(big);
  // The real archiver, whose extraction then stays running until it is
  // ended: a fast machine could otherwise finish the archive before the
  // press arrives.
  const std::string real = ARKVANE_7Z;
  make_engine(script("7z_slow_x", "case \"$1 $2\" in\n  'x '*big*) '" + real +
                                      "' \"$@\" || exit $?; exec sleep 30 ;;\nesac\nexec '" + real +
                                      "' \"$@\"\n"));
  // Cancel as soon as the second archive's extraction has begun (twice:
  // the second press finds the child gone or going and is ignored).
  std::thread canceller;  // joined before the next run, which it must never reach
  struct JoinOnExit {
    std::thread& t;
    ~JoinOnExit() {
      if (t.joinable()) t.join();
    }
  } join_on_exit{canceller};
  view.on_log = [&](const std::string& line) {
    if (line == "  解凍中..." && view.counter == "1/3") {
      canceller = std::thread([&] {
        std::this_thread::sleep_for(30ms);
        engine->on_cancel();
        engine->on_cancel();
      });
    }
  };
  ASSERT_TRUE(engine->start_batch({first, big, third}));
  ASSERT_TRUE(engine->wait_until_idle(60s));
  view.on_log = nullptr;
  ASSERT_TRUE(canceller.joinable());
  canceller.join();
  auto lines = view.snapshot();
  const Line cancel{"\n⚠ キャンセルが要求されました。現在の処理を中断します...", "error"};
  // The second press logs too while the run is still winding down, and
  // nothing once it has ended: either way nothing else happens.
  const auto presses = std::count(lines.begin(), lines.end(), cancel);
  EXPECT_TRUE(presses == 1 || presses == 2) << view.joined();
  EXPECT_EQ(lines.back(), (Line{"\n--- 処理を中断しました ---", ""}));
  EXPECT_EQ(view.status, "処理を中断しました");
  EXPECT_EQ(view.counter, "1/3");
  EXPECT_EQ(view.progress, 1);
  EXPECT_EQ(view.joined().find("[3/3]"), std::string::npos);
  EXPECT_EQ(view.joined().find("  ✗"), std::string::npos);  // the cancelled one is no failure
  EXPECT_TRUE(fs::exists(big));
  EXPECT_EQ(fs::file_size(big), size_before);
  EXPECT_FALSE(fs::exists(root / "big.zip"));
  EXPECT_EQ(leftover_working_folders(), 0);
  EXPECT_FALSE(engine->cancel_requested);

  // A new run is accepted afterwards.
  view.lines.clear();
  set("after_convert", "keep");
  run({third});
  EXPECT_TRUE(fs::exists(root / "third.zip")) << view.joined();
}

TEST_F(EngineTest, CancelDuringADisposalIsLoggedAfterIt) {
  // Cancel pressed between an item's "✓ 完了" and its disposal: the item is
  // past the point of no return and is disposed of, and the cancel line
  // follows its disposal line, where the run stops. After the last item the
  // run still ends as cancelled.
  const Line cancel{"\n⚠ キャンセルが要求されました。現在の処理を中断します...", "error"};
  struct Case {
    const char* name;
    int press_at;  // the "✓ 完了" that Cancel follows
  } cases[] = {{"the first of two", 1}, {"the last", 2}};
  set("auto_close", true);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string tag = std::to_string(c.press_at);
    auto a = make_rar("a" + tag + ".rar");
    auto b = make_rar("b" + tag + ".rar");
    make_engine();
    view.lines.clear();
    int done = 0;
    view.on_log = [&](const std::string& line) {
      if (line == "  ✓ 完了" && ++done == c.press_at) engine->on_cancel();  // worker thread, before disposal
    };
    run({a, b});
    view.on_log = nullptr;
    auto lines = view.snapshot();
    auto at = std::find(lines.begin(), lines.end(), Line{"  ✓ 完了", "success"});
    for (int n = 1; n < c.press_at; ++n) at = std::find(at + 1, lines.end(), Line{"  ✓ 完了", "success"});
    ASSERT_NE(at, lines.end()) << view.joined();
    EXPECT_EQ(std::vector<Line>(at, lines.end()),
              (std::vector<Line>{{"  ✓ 完了", "success"},
                                 {"  → ゴミ箱へ移動しました", ""},
                                 cancel,
                                 {"\n--- 処理を中断しました ---", ""}}))
        << view.joined();
    EXPECT_EQ(view.status, "処理を中断しました");
    EXPECT_EQ(view.close_after_ms, -1);
    EXPECT_EQ(view.joined().find("全処理完了"), std::string::npos);
    EXPECT_FALSE(fs::exists(c.press_at == 1 ? a : b));
    EXPECT_EQ(fs::exists(b), c.press_at == 1);  // the second is never begun
    EXPECT_EQ(view.joined().find("[2/2]") != std::string::npos, c.press_at == 2);
  }
}

TEST_F(EngineTest, CancelJustAsTheZipIsPublishedStillNamesIt) {
  auto src = make_rar("pub.rar", {{"a.txt", "alpha\n"}});
  const std::string real = ARKVANE_7Z;
  // The real packer publishes the ZIP; the stand-in then lingers as an
  // archiver may between its last rename and its exit, so that Cancel ends
  // it when the ZIP is already there.
  make_engine(script("7z_lingers", "if [ \"$1\" = a ]; then '" + real +
                                       "' \"$@\" || exit $?; exec sleep 30; fi\nexec '" + real +
                                       "' \"$@\"\n"));
  const fs::path zip = root / "pub.zip";
  std::thread canceller;
  struct JoinOnExit {
    std::thread& t;
    ~JoinOnExit() {
      if (t.joinable()) t.join();
    }
  } join_on_exit{canceller};
  view.on_log = [&](const std::string& line) {
    if (line != "  ZIP作成中...") return;
    canceller = std::thread([&] {
      for (int i = 0; i < 6000 && !fs::exists(zip); ++i) std::this_thread::sleep_for(10ms);
      engine->on_cancel();
    });
  };
  run({src});
  view.on_log = nullptr;
  ASSERT_TRUE(canceller.joinable());
  canceller.join();
  auto lines = view.snapshot();
  auto packing = std::find(lines.begin(), lines.end(), Line{"  ZIP作成中...", ""});
  ASSERT_NE(packing, lines.end()) << view.joined();
  EXPECT_EQ(std::vector<Line>(packing + 1, lines.end()),
            (std::vector<Line>{{"  保存先: " + zip.string(), ""},
                               {"\n⚠ キャンセルが要求されました。現在の処理を中断します...", "error"},
                               {"\n--- 処理を中断しました ---", ""}}))
      << view.joined();
  EXPECT_EQ(zip_content(zip.string(), root / "unzip")["a.txt"], "alpha\n");
  EXPECT_TRUE(fs::exists(src));  // a cancelled item is never disposed of
  EXPECT_EQ(view.status, "処理を中断しました");
  EXPECT_EQ(leftover_working_folders(), 0);
}

TEST_F(EngineTest, BatchStartIsOneTestAndSet) {
  auto big = big_archive(root / "slow", 48);
  make_engine();
  ASSERT_TRUE(engine->start_batch({big}));
  EXPECT_TRUE(engine->is_processing);
  EXPECT_FALSE(engine->start_batch({big}));  // refused while running
  engine->on_cancel();
  ASSERT_TRUE(engine->wait_until_idle(60s));
  EXPECT_FALSE(engine->is_processing);
  engine->on_cancel();  // no run: nothing happens
  EXPECT_FALSE(engine->cancel_requested);
}

TEST_F(EngineTest, ShutdownDuringARunEndsChildrenAndRemovesTheWorkingFolder) {
  auto big = big_archive(root / "sd", 96);
  auto scanner = script("hang", "sleep 60\n");
  make_engine(ARKVANE_7Z, scanner, 120s);
  std::atomic<bool> scanning{false};  // set on the worker, read here
  view.on_log = [&](const std::string& line) {
    if (line == "  ウイルスチェック中...") scanning = true;
  };
  ASSERT_TRUE(engine->start_batch({big}));
  for (int i = 0; i < 3000 && !scanning; ++i) std::this_thread::sleep_for(10ms);
  ASSERT_TRUE(scanning) << view.joined();
  auto t0 = std::chrono::steady_clock::now();
  EXPECT_TRUE(engine->shutdown(1500ms));
  EXPECT_LT(std::chrono::steady_clock::now() - t0, 2s);
  EXPECT_EQ(leftover_working_folders(), 0);
  EXPECT_TRUE(fs::exists(big));
}

}  // namespace
}  // namespace arkvane::testing
