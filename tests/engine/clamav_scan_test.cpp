// Conversions scanned by ClamAV: each case with clamscan, with clamdscan
// talking to the test's own clamd, and with the program's scanner helper.
#include <algorithm>

#include "../platform/fs_test_support.h"
#include "clamav_test_support.h"

namespace arkvane::testing {
namespace {

using Line = RecordingView::Line;
using namespace std::chrono_literals;

const std::string SCAN_ERROR = "  ⚠ ウイルスチェック実行エラー: ";

/// The lines from `from` on must begin with `expected`; an expected text
/// that ends in "*" only has to begin the line.
void expect_lines_from(const std::vector<Line>& lines, std::vector<Line>::const_iterator from,
                       const std::vector<Line>& expected, const std::string& log) {
  for (size_t k = 0; k < expected.size(); ++k) {
    ASSERT_NE(from + k, lines.end()) << log;
    const Line& got = *(from + k);
    std::string want = expected[k].text;
    if (!want.empty() && want.back() == '*') {
      want.pop_back();
      EXPECT_EQ(got.text.rfind(want, 0), 0u) << "line " << k << ": " << got.text << "\n" << log;
    } else {
      EXPECT_EQ(got.text, want) << "line " << k << "\n" << log;
    }
    EXPECT_EQ(got.tag, expected[k].tag) << "line " << k << ": " << got.text;
  }
}

/// A large file over ClamAV's default limits (100 MB per file) with the
/// marker at its very end: found only when the whole file was read.
std::string large_with_marker_at_end() {
  std::string data(101u << 20, '\0');
  for (size_t i = 0; i < data.size(); i += 4096) data[i] = static_cast<char>(i >> 12);
  std::string marker = MARKER;
  std::copy(marker.begin(), marker.end(), data.end() - static_cast<long>(marker.size()));
  return data;
}

TEST_F(ClamavTest, ConversionsScannedByEachScanner) {
  set("after_convert", "delete");  // a source that must stay, stays despite this
  const fs::path socket = root / "clamd.sock";
  // The test's clamd reads large files whole and deep folders, as clamscan
  // is told to.
  const std::string conf = write_clamd_config(
      "clamd.conf", socket, "MaxFileSize 2000M\nMaxScanSize 2000M\nMaxDirectoryRecursion 64\n");
  const std::string gone_conf = write_clamd_config("gone.conf", root / "no clamd here.sock");
  start_clamd(conf, socket);
  const std::string hang = script("hanging scanner", "sleep 30\n");

  enum class Scanner { Working, NoDatabase, Hangs };
  struct Case {
    const char* name;
    std::vector<std::pair<std::string, std::string>> files;
    Scanner scanner;
    bool converted;
    std::vector<Line> after_scan;  // the lines after "  ウイルスチェック中..."
  };
  std::vector<std::pair<std::string, std::string>> infected = {{"docs/readme.txt", "clean\n"}};
  for (char c = '1'; c <= '7'; ++c) infected.push_back({std::string("eicar/") + c + ".com", EICAR});
  std::string deep = "d1";  // past ClamAV's default of 15 folders
  for (int i = 2; i <= 20; ++i) deep += "/d" + std::to_string(i);
  auto found = [](const std::string& path, const char* name) {
    return Line{"  検出: " + path + ": " + name, "warn"};
  };
  const Case cases[] = {
      {"threat", infected, Scanner::Working, false,
       {THREAT, SOURCE_KEPT, found("eicar/1.com", EICAR_FOUND), found("eicar/2.com", EICAR_FOUND),
        found("eicar/3.com", EICAR_FOUND), found("eicar/4.com", EICAR_FOUND),
        found("eicar/5.com", EICAR_FOUND), {"  …ほか2件", "warn"}, SKIPPED_ITEM}},
      {"clean", {{"a.txt", "alpha\n"}, {"sub/b.txt", "beta\n"}}, Scanner::Working, true,
       {PACKING}},
      // clamd does not even start without signatures: for clamdscan the
      // failure is a clamd that is not there, for the others no database.
      {"no database", {{"a.txt", "alpha\n"}}, Scanner::NoDatabase, true,
       {NO_DATABASE, SKIPPED_AFTER_FAILURE, PACKING}},
      {"over the default limits", {{"big/large.bin", large_with_marker_at_end()}}, Scanner::Working,
       false, {THREAT, SOURCE_KEPT, found("big/large.bin", MARKER_FOUND), SKIPPED_ITEM}},
      {"below 20 folders", {{deep + "/eicar.com", EICAR}}, Scanner::Working, false,
       {THREAT, SOURCE_KEPT, found(deep + "/eicar.com", EICAR_FOUND), SKIPPED_ITEM}},
      {"hangs", {{"a.txt", "alpha\n"}}, Scanner::Hangs, true,
       {{SCAN_ERROR + "timed out after 0.5 seconds: " + hang, "warn"}, SKIPPED_AFTER_FAILURE,
        PACKING}},
  };
  enum class By { Clamscan, Clamdscan, Helper };
  for (By by : {By::Clamscan, By::Clamdscan, By::Helper}) {
    const char* by_name = by == By::Clamscan ? "clamscan" : by == By::Clamdscan ? "clamdscan" : "helper";
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(by_name) + ": " + c.name);
      const fs::path database = c.scanner == Scanner::NoDatabase ? root / "empty db" : db;
      ThreatScanner scanner = by == By::Clamscan    ? clamscan_scanner(database)
                              : by == By::Helper    ? helper_scanner(database)
                              : c.scanner == Scanner::NoDatabase ? clamdscan_scanner(gone_conf)
                                                                 : clamdscan_scanner(conf);
      std::vector<Line> after_scan = c.after_scan;
      std::optional<ScopedEnv> hanging_helper;
      if (c.scanner == Scanner::NoDatabase && by == By::Clamdscan) {
        after_scan.front() = {SCAN_ERROR + "*", "warn"};
      } else if (c.scanner == Scanner::Hangs && by == By::Helper) {
        hanging_helper.emplace("ARKVANE_SCAN_TEST_FAULT", "hang");
        after_scan.front().text = SCAN_ERROR + "timed out after 0.5 seconds: " + ARKVANE_SCAN;
      } else if (c.scanner == Scanner::Hangs) {
        scanner.command = hang;
      }
      const std::string src =
          make_rar(std::string(by_name) + " " + std::to_string(&c - cases) + ".rar", c.files);
      make_engine_with(scanner, c.scanner == Scanner::Hangs ? 500ms : 120s);
      view.lines.clear();
      run({src});
      const auto lines = view.snapshot();
      const auto check = std::find(lines.begin(), lines.end(), Line{"  ウイルスチェック中...", ""});
      ASSERT_NE(check, lines.end()) << view.joined();
      // The helper scanned it: no line says that clamscan stood in.
      expect_lines_from(lines, check + 1, after_scan, view.joined());
      for (const auto& l : lines) EXPECT_EQ(l.text.find("Windows"), std::string::npos) << l.text;
      const fs::path zip = fs::path(src).replace_extension(".zip");
      EXPECT_EQ(fs::exists(zip), c.converted);
      EXPECT_EQ(fs::exists(src), !c.converted);  // "delete" takes only a converted source
      EXPECT_EQ(leftover_working_folders(), 0);
    }
  }
  // The machine's own clamd was never asked: the test's answered all along.
  EXPECT_TRUE(clamd_answers(socket.string(), 1s));
}

TEST_F(ClamavTest, ThreatInAPartlyExtractedArchiveIsNamed) {
  // res/7z takes back what it wrote when it fails; another archiver at
  // that place may leave part of the content: the scan looks at it.
  const std::string archiver = script(
      "partial 7z", "for a; do case \"$a\" in -o*) out=\"${a#-o}\";; esac; done\n"
                    "mkdir -p \"$out/first\" && printf '%s' '" + std::string(EICAR) +
                        "' > \"$out/first/eicar.com\"\n"
                    "echo 'ERROR: the archive is cut short' >&2\nexit 2\n");
  write_file(root / "cut.rar", "Rar!");
  make_engine_with(clamscan_scanner(db), 120s, archiver);
  run({(root / "cut.rar").string()});
  auto lines = view.snapshot();
  auto start = std::find(lines.begin(), lines.end(), Line{"  解凍中...", ""});
  ASSERT_NE(start, lines.end());
  expect_lines_from(lines, start + 1,
                    {{"  🛑 このRARファイルにはウイルスが含まれています。変換を中止しました。", "error"},
                     {std::string("  検出: first/eicar.com: ") + EICAR_FOUND, "warn"},
                     SKIPPED_ITEM},
                    view.joined());
  EXPECT_TRUE(fs::exists(root / "cut.rar"));
  EXPECT_EQ(leftover_working_folders(), 0);
}

TEST_F(ClamavTest, ClamdGoneSinceStartUpLeavesTheScanToClamscan) {
  set("after_convert", "keep");
  const fs::path socket = root / "clamd.sock";
  const std::string conf = write_clamd_config("clamd.conf", socket);
  start_clamd(conf, socket);
  make_engine_with(clamdscan_scanner(conf, clamscan));
  const std::string src = make_rar("gone.rar", {{"x/eicar.com", EICAR}});
  stop_clamd();
  run({src});
  // clamdscan alone would have failed to connect; clamscan found it.
  const auto lines = view.snapshot();
  const auto check = std::find(lines.begin(), lines.end(), Line{"  ウイルスチェック中...", ""});
  ASSERT_NE(check, lines.end()) << view.joined();
  expect_lines_from(lines, check + 1,
                    {THREAT, SOURCE_KEPT, {std::string("  検出: x/eicar.com: ") + EICAR_FOUND, "warn"}},
                    view.joined());
}

TEST_F(ClamavTest, FilesOverClamdsOwnLimitsAreNamed) {
  set("after_convert", "keep");
  const fs::path socket = root / "clamd.sock";
  const std::string conf =
      write_clamd_config("clamd.conf", socket, "MaxFileSize 1M\nMaxDirectoryRecursion 3\n");
  start_clamd(conf, socket);
  std::vector<std::pair<std::string, std::string>> files = {
      {"small.txt", "small\n"}, {"d1/d2/d3/read.txt", "three folders deep\n"},
      {"d1/d2/d3/d4/passed over.txt", "four folders deep\n"}};
  for (char c = 'a'; c <= 'g'; ++c)
    files.push_back({std::string("large/") + c + ".bin", std::string(1536 << 10, c) + MARKER});
  // 1,024 levels: found with 64 open files allowed.
  std::string far;
  for (int i = 0; i < 1023; ++i) far += "d/";
  far += "far.txt";
  files.push_back({far, "far down\n"});
  const std::string src = make_rar("limits.rar", files);
  make_engine_with(clamdscan_scanner(conf));
  {
    FileLimit limit(64);
    run({src});
  }
  const auto lines = view.snapshot();
  const auto check = std::find(lines.begin(), lines.end(), Line{"  ウイルスチェック中...", ""});
  ASSERT_NE(check, lines.end()) << view.joined();
  auto skipped = [](const std::string& p) {
    return Line{"  ⚠ 大きすぎるためウイルスチェックされません: " + p, "warn"};
  };
  // clamd passes them over as clean: the user is told which ones; the
  // verdict on the rest stands.
  const std::string too_deep = "  ⚠ フォルダが深すぎるためウイルスチェックされません: ";
  expect_lines_from(lines, check + 1,
                    {{too_deep + far, "warn"}, {too_deep + "d1/d2/d3/d4/passed over.txt", "warn"},
                     skipped("large/a.bin"), skipped("large/b.bin"), skipped("large/c.bin"),
                     {"  ⚠ …ほか4件", "warn"}, PACKING},
                    view.joined());
  EXPECT_TRUE(fs::exists(root / "limits.zip"));
}

}  // namespace
}  // namespace arkvane::testing
