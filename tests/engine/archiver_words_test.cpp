// What the archiver says, as the log shows it: error keys as Japanese
// reasons, warnings as "⚠" lines. The archiver is a stub that prints the
// lines of its contract, then fails or hands over to the real one.
#include "engine/archiver_report.h"
#include "engine_test_support.h"
#include "platform/child_process.h"

namespace arkvane::testing {
namespace {

using Line = RecordingView::Line;

/// Single-quoted for sh: the text reaches the archiver's stderr byte for byte.
std::string sh_quoted(const std::string& s) {
  std::string q = "'";
  for (char ch : s) q += ch == '\'' ? std::string("'\\''") : std::string(1, ch);
  return q + "'";
}

class ArchiverWordsTest : public EngineTest {
 protected:
  /// An archiver that prints `x_text` when extracting and `a_text` when
  /// packing, fails the step named in `fails` with exit code 2, and runs
  /// the real archiver otherwise.
  std::string speaking_archiver(const std::string& x_text, const std::string& a_text,
                                const std::string& fails) {
    std::string body;
    for (const char* step : {"x", "a"}) {
      const std::string& text = std::string(step) == "x" ? x_text : a_text;
      body += std::string("if [ \"$1\" = ") + step + " ]; then printf '%s' " + sh_quoted(text) +
              " >&2" + (fails == step ? "; exit 2" : "") + "; fi\n";
    }
    return script("7z_" + std::to_string(++stubs_), body + "exec '" + ARKVANE_7Z + "' \"$@\"\n");
  }

  /// The lines logged right after `marker`, up to (not including) the
  /// first line that begins with `until`.
  std::vector<Line> lines_after(const std::string& marker, const std::string& until) {
    auto lines = view.snapshot();
    auto it = std::find(lines.begin(), lines.end(), Line{marker, ""});
    std::vector<Line> out;
    if (it == lines.end()) return out;
    for (++it; it != lines.end() && it->text.rfind(until, 0) != 0; ++it) out.push_back(*it);
    return out;
  }

  int stubs_ = 0;
};

TEST_F(ArchiverWordsTest, ErrorKeysBecomeJapaneseReasons) {
  set("after_convert", "trash");
  const std::string src_name = "in.rar";
  struct Case {
    const char* step;  // "x" or "a"
    std::string text;  // the archiver's standard error
    std::string line;  // the whole error line expected in the log
  } cases[] = {
      {"x", "ERROR: ENCRYPTED: : the archive is encrypted: /s/in.rar\n",
       "  解凍エラー: パスワード付きのため展開できません"},
      {"x", "ERROR: ENCRYPTED: secret.txt: the entry is encrypted: /s/in.rar\n",
       "  解凍エラー: パスワード付きのため展開できません: secret.txt"},
      {"x", "ERROR: NO_SPACE: big.bin: no space left on device: /s/in.rar\n",
       "  解凍エラー: 作業フォルダの空き容量が不足しています: big.bin"},
      {"x", "ERROR: NO_ACCESS: a.txt: permission denied: /s/in.rar\n",
       "  解凍エラー: 読み取り権限がありません: a.txt"},
      {"x", "ERROR: MISSING_VOLUME: in.part2.rar: the next volume is missing: /s/in.rar\n",
       "  解凍エラー: 分割書庫の一部が見つかりません: in.part2.rar"},
      // A set read from a later volume whose first is not there.
      {"x", "ERROR: MISSING_VOLUME: in.part01.rar: the set begins there: /s/in.part02.rar\n",
       "  解凍エラー: 最初のボリュームがありません: in.part01.rar"},
      {"x", "ERROR: MISSING_VOLUME: old.rar: the set begins there: /s/old.r00\n",
       "  解凍エラー: 最初のボリュームがありません: old.rar"},
      {"x", "ERROR: MISSING_VOLUME: old.r00: the next volume is missing: /s/old.rar\n",
       "  解凍エラー: 分割書庫の一部が見つかりません: old.r00"},
      {"x", "ERROR: MISSING_VOLUME: in.part10.rar: the next volume is missing: /s/in.rar\n",
       "  解凍エラー: 分割書庫の一部が見つかりません: in.part10.rar"},
      {"x", "ERROR: DAMAGED: dir/写真 1.jpg: bad block: /s/in.rar\n",
       "  解凍エラー: 壊れているか途中で切れています: dir/写真 1.jpg"},
      {"x", "ERROR: CHECKSUM: a.txt: CRC 1234 differs from 5678: /s/in.rar\n",
       "  解凍エラー: 壊れているか途中で切れています: a.txt"},
      {"x", "ERROR: SHORT: a.txt: 10 bytes of 20: /s/in.rar\n",
       "  解凍エラー: 壊れているか途中で切れています: a.txt"},
      {"x", "ERROR: MISSING: b.txt: listed but not extracted: /s/in.rar\n",
       "  解凍エラー: 壊れているか途中で切れています: b.txt"},
      {"x", "ERROR: NOT_RAR: : no RAR signature: /s/in.rar\r\n",
       "  解凍エラー: RAR形式ではありません"},
      // Beyond a limit against hostile archives: which one, never "damaged".
      {"x", "ERROR: TOO_LARGE: : more than 10000000 entries: /s/in.rar\n",
       "  解凍エラー: アーカイブが大きすぎます(項目数が1000万を超えています)"},
      {"x", "ERROR: TOO_LARGE: a/a/a...: a path longer than 4096 bytes (40001 bytes): /s/in.rar\n",
       "  解凍エラー: アーカイブが大きすぎます(パスが4096バイトを超えています): a/a/a..."},
      {"x", "ERROR: TOO_LARGE: d/d/f: a path deeper than 1024 levels (1025 levels): /s/in.rar\n",
       "  解凍エラー: アーカイブが大きすぎます(フォルダの階層が1024段を超えています): d/d/f"},
      {"x",
       "ERROR: TOO_LARGE: a.bin: its header asks for a 4 GiB dictionary; more than 1 GiB (the most RAR 5 and "
       "RAR 6 write) is not read, as the decoder would take that much memory: /s/in.rar\n",
       "  解凍エラー: アーカイブが大きすぎます(展開に必要なメモリが1GiBを超えています): a.bin"},
      {"x", "ERROR: TOO_LARGE: : some limit to come: /s/in.rar\n", "  解凍エラー: アーカイブが大きすぎます"},
      {"x", "ERROR: NO_LINKS: docs/latest: a symbolic link cannot be made here: C:\\in.rar\n",
       "  解凍エラー: シンボリックリンクを作成できないため展開できません(開発者モードを有効にするか、"
       "管理者として実行してください): docs/latest"},
      {"x", "ERROR: UNSUPPORTED: FILE1.TXT: RAR 1.5 compression (archives made before RAR 2.0), which no decoder here reads: /s/in.rar\n",
       "  解凍エラー: 古い形式(RAR 1.5)で圧縮されているため展開できません: FILE1.TXT"},
      {"x", "ERROR: UNSUPPORTED: x.bin: a method of a later RAR: /s/in.rar\n",
       "  解凍エラー: この形式には対応していないため展開できません: x.bin"},
      // What the archiver says is UTF-8 (it is told so), whatever the
      // system's code page: a Hangul name stays itself.
      {"x", "ERROR: CHECKSUM: \xED\x95\x9C\xEA\xB8\x80.txt: CRC differs: /s/in.rar\n",
       "  解凍エラー: 壊れているか途中で切れています: 한글.txt"},
      // Context lines around the error line do not matter.
      {"x", "libarchive: Bad RAR file\nERROR: CHECKSUM: a.txt: CRC differs: /s/in.rar\n  unar: ok\n",
       "  解凍エラー: 壊れているか途中で切れています: a.txt"},
      // No key this program knows: the archiver's own text, minus warnings.
      {"x", "ERROR: FROZEN: a: something new: /s/in.rar\n",
       "  解凍エラー: ERROR: FROZEN: a: something new: /s/in.rar"},
      {"x", "ERROR: EXISTS: : what exists?: /s/in.rar\n",
       "  解凍エラー: ERROR: EXISTS: : what exists?: /s/in.rar"},
      {"x", "\nWARNING: NO_CHECKSUM: a: not verified: /s/in.rar\n\nERROR: /s/in.rar\n"
            "Can not open the file as archive\nWARNING: one more\n\n",
       "  解凍エラー: ERROR: /s/in.rar\nCan not open the file as archive"},
      {"x", "WARNING: x\n" + std::string(150, 'a') + "\nWARNING: y\n" + std::string(150, 'b'),
       "  解凍エラー: " + std::string(150, 'a') + "\n" + std::string(49, 'b')},
      {"a", "ERROR: NO_SPACE: : no space left on device: /s/in.zip\n",
       "  ZIP圧縮エラー: 保存先の空き容量が不足しています"},
      {"a", "ERROR: NO_ACCESS: : cannot create the ZIP: /s/in.zip\n",
       "  ZIP圧縮エラー: 書き込み権限がありません"},
      {"a", "WARNING: SKIPPED: p: a FIFO: /s/in.zip\nE_FAIL: the disk is gone\n",
       "  ZIP圧縮エラー: E_FAIL: the disk is gone"},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.line);
    fs::remove_all(root / "s");
    fs::create_directories(root / "s");
    auto src = make_rar("s/" + src_name);
    make_engine(speaking_archiver(std::string(c.step) == "x" ? c.text : "",
                                  std::string(c.step) == "a" ? c.text : "", c.step));
    view.lines.clear();
    run({src});
    auto lines = view.snapshot();
    auto hit = std::find_if(lines.begin(), lines.end(), [](const Line& l) {
      return l.text.rfind("  解凍エラー: ", 0) == 0 || l.text.rfind("  ZIP圧縮エラー: ", 0) == 0;
    });
    ASSERT_NE(hit, lines.end()) << view.joined();
    EXPECT_EQ(*hit, (Line{c.line, "error"})) << view.joined();
    EXPECT_EQ(*(hit + 1), (Line{"  ✗ エラー: スキップしました", "error"}));
    EXPECT_TRUE(fs::exists(src));  // never disposed of after a failure
    EXPECT_EQ(leftover_working_folders(), 0);
  }
}

TEST(ArchiverWarnings, EveryWarningButAMissingChecksumIsAboutTheContent) {
  struct Case {
    const char* line;
    bool content;
  } cases[] = {
      {"WARNING: RENAMED: a.txt: extracted as \"a (2).txt\": /s/a.rar", true},
      {"WARNING: SKIPPED: dev/tty0: a character device: /s/a.rar", true},
      {"WARNING: REPLACED: a.txt: a later entry had the same name: /s/a.rar", true},
      {"WARNING: VERSION: doc.txt: 2 older versions left out: /s/a.rar", true},
      {"WARNING: FUTURE: x.bin: something new: /s/a.rar", true},
      {"WARNING: /s/a.rar: \"../a\" was written inside the folder", true},  // no key at all
      {"WARNING: NO_CHECKSUM: old.bin: neither CRC nor hash: /s/a.rar", false},
  };
  for (const auto& c : cases) {
    const ArchiverReport report = read_archiver_report(std::string(c.line) + "\n");
    ASSERT_EQ(report.warnings.size(), 1u) << c.line;
    EXPECT_EQ(is_content_warning(report.warnings[0]), c.content) << c.line;
  }
}

TEST_F(ArchiverWordsTest, WarningsAreShownAfterTheirStepAtMostFive) {
  set("after_convert", "keep");
  const std::string w = "WARNING: ";
  const std::string five_keys = w + "SKIPPED: dev/tty0: a character device: /s/a.rar\n" +
                                w + "RENAMED: a.txt: extracted as \"a (2).txt\": /s/a.rar\n" +
                                w + "RENAMED: ../up.txt: extracted as \"up.txt\": /s/a.rar\n" +
                                w + "NO_CHECKSUM: old.bin: neither CRC nor hash: /s/a.rar\n" +
                                w + "RENAMED: doc.txt: extracted as \"doc.txt;2\": /s/a.rar\n";
  const std::vector<Line> five_lines = {
      {"  ⚠ 特殊なファイルのため含めませんでした: dev/tty0", "warn"},
      {"  ⚠ 名前を変更して展開しました: a.txt", "warn"},
      {"  ⚠ 名前を変更して展開しました: ../up.txt", "warn"},
      {"  ⚠ チェックサムがないため内容を検証できませんでした: old.bin", "warn"},
      {"  ⚠ 名前を変更して展開しました: doc.txt", "warn"},
  };
  auto numbered = [&](int n) {
    std::string t;
    for (int i = 1; i <= n; ++i)
      t += w + "SKIPPED: fifo" + std::to_string(i) + ": a FIFO: /s/a.rar\n";
    return t;
  };
  auto numbered_lines = [](int n) {
    std::vector<Line> v;
    for (int i = 1; i <= n; ++i)
      v.push_back({"  ⚠ 特殊なファイルのため含めませんでした: fifo" + std::to_string(i), "warn"});
    return v;
  };
  auto plus = [](std::vector<Line> a, std::vector<Line> b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
  };
  struct Case {
    const char* name;
    std::string x_text, a_text;
    const char* fails;  // "x", "a" or ""
    std::vector<Line> after_extract;  // up to "  ウイルスチェック中..." or the ✗ line
    std::vector<Line> after_pack;     // up to "  保存先: "
  } cases[] = {
      {"one of each key", five_keys, "", "", five_lines, {}},
      {"keys this program does not know (also those the archiver no longer speaks)",
       w + "FUTURE: x.bin: something new: /s/a.rar\n" + "unar: a context line\n" +
           w + "REPLACED: a.txt: a later entry had the same name: /s/a.rar\n" +
           w + "/s/a.rar: \"../a\" was written inside the folder\n" +
           w + "SKIPPED: : an entry without a name: /s/a.rar\n",
       "", "",
       {{"  ⚠ FUTURE: x.bin: something new: /s/a.rar", "warn"},
        {"  ⚠ REPLACED: a.txt: a later entry had the same name: /s/a.rar", "warn"},
        {"  ⚠ /s/a.rar: \"../a\" was written inside the folder", "warn"},
        {"  ⚠ 特殊なファイルのため含めませんでした", "warn"}},
       {}},
      {"seven", numbered(7), "", "", plus(numbered_lines(5), {{"  ⚠ …ほか2件", "warn"}}), {}},
      {"six, then the extraction fails",
       numbered(6) + "ERROR: DAMAGED: e.bin: bad data: /s/a.rar\n", "", "x",
       plus(numbered_lines(5), {{"  ⚠ …ほか1件", "warn"},
                                {"  解凍エラー: 壊れているか途中で切れています: e.bin", "error"}}),
       {}},
      {"from packing", "", w + "SKIPPED: p: a socket: /s/a.zip\n", "", {},
       {{"  ⚠ 特殊なファイルのため含めませんでした: p", "warn"}}},
      {"from packing, which then fails", "", numbered(6) + "ERROR: NO_SPACE: : full: /s/a.zip\n",
       "a", {},
       plus(numbered_lines(5), {{"  ⚠ …ほか1件", "warn"},
                                {"  ZIP圧縮エラー: 保存先の空き容量が不足しています", "error"}})},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(root / "s");
    fs::create_directories(root / "s");
    auto src = make_rar("s/a.rar");
    make_engine(speaking_archiver(c.x_text, c.a_text, c.fails));
    view.lines.clear();
    run({src});
    const bool x_fails = std::string(c.fails) == "x";
    EXPECT_EQ(lines_after("  解凍中...", x_fails ? "  ✗ " : "  ウイルスチェック中..."),
              c.after_extract)
        << view.joined();
    if (!x_fails) {
      const bool a_fails = std::string(c.fails) == "a";
      EXPECT_EQ(lines_after("  ZIP作成中...", a_fails ? "  ✗ " : "  保存先: "), c.after_pack)
          << view.joined();
    }
    // A warning alone never stops the conversion or the disposal rules.
    EXPECT_EQ(fs::exists(root / "s" / "a.zip"), std::string(c.fails).empty()) << view.joined();
  }
}

// The real archiver on archives that used to lose content: every entry's
// content reaches the ZIP (a name that clashes under a free name, with a
// warning), and only then is the source disposed of.
TEST_F(ArchiverWordsTest, ClashingNamesConvertWholeOrTheSourceStays) {
  set("after_convert", "trash");
  using Kind = RarEntry::Kind;
  struct Case {
    const char* name;
    RarOptions::Format format;
    std::vector<RarEntry> entries;
    std::map<std::string, std::string> zip;  // empty: the conversion fails
  };
  const std::vector<Case> cases = {
      {"clash5.rar", RarOptions::Format::Rar5,
       {{Kind::File, "x", "first x"}, {Kind::File, "x", "second x"}, {Kind::File, "d", "file d"},
        {Kind::File, "d/in.txt", "in d"}, {Kind::File, "a\\b.txt", "A"}, {Kind::File, "a_b.txt", "B"},
        {Kind::Hardlink, "early link", "late.txt"}, {Kind::File, "late.txt", "late"}, {Kind::File, "..", "dots"}},
       {{"x", "first x"}, {"x (2)", "second x"}, {"d/", ""}, {"d/in.txt", "in d"}, {"d (2)", "file d"},
        {"a_b (2).txt", "A"}, {"a_b.txt", "B"}, {"early link", "late"}, {"late.txt", "late"}, {"__", "dots"}}},
      // libarchive reads two RAR4 entries of one name in a row as one file;
      // libunarr gives both, each held against its own header.
      {"clash4.rar", RarOptions::Format::Rar4, {{Kind::File, "x", "first x"}, {Kind::File, "x", "second x"}},
       {{"x", "first x"}, {"x (2)", "second x"}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(root / "s");
    fs::create_directories(root / "s");
    fs::remove_all(trash_files().parent_path());
    RarOptions o;
    o.format = c.format;
    const std::string src = write_rar((root / "s" / fs::path(c.name).stem()).string(), c.entries, o).front();
    make_engine();
    view.lines.clear();
    run({src});
    const std::string zip = (root / "s" / fs::path(c.name).stem()).string() + ".zip";
    if (c.zip.empty()) {
      EXPECT_TRUE(fs::exists(src)) << view.joined();
      EXPECT_FALSE(fs::exists(zip)) << view.joined();
      EXPECT_NE(view.joined().find("  解凍エラー: 壊れているか途中で切れています: x"), std::string::npos) << view.joined();
    } else {
      EXPECT_EQ(zip_content(zip, root / "unzip"), c.zip) << view.joined();
      EXPECT_FALSE(fs::exists(src)) << view.joined();
      EXPECT_TRUE(fs::exists(trash_files() / c.name)) << view.joined();
      EXPECT_NE(view.joined().find("  ⚠ 名前を変更して展開しました: x"), std::string::npos) << view.joined();
    }
    EXPECT_EQ(leftover_working_folders(), 0);
  }
}

// A name holding a line break cannot forge a line of the archiver's: the
// program reads one warning and no error from the real archiver's output,
// and converts.
TEST_F(ArchiverWordsTest, NamesCannotForgeArchiverLines) {
  set("after_convert", "keep");
  const std::string forged = "a\nERROR: EXISTS: x: y: z";
  const std::string src = write_rar((root / "forged").string(), {{RarEntry::Kind::Fifo, forged, ""},
                                                                  {RarEntry::Kind::File, "b.txt", "b"}}).front();
  auto x = platform::ChildProcess::start({ARKVANE_7Z, "x", src, "-o" + (root / "out").string(), "-y"});
  x->wait();
  ASSERT_EQ(x->exit_code(), 0) << x->err();
  const ArchiverReport report = read_archiver_report(x->err());
  EXPECT_FALSE(report.error);
  ASSERT_EQ(report.warnings.size(), 1u) << x->err();
  EXPECT_EQ(report.warnings[0].key, "SKIPPED");
  EXPECT_EQ(report.warnings[0].entry, "a\\x0AERROR");  // cut at its own ": ", escaped

  make_engine();
  run({src});
  EXPECT_TRUE(fs::exists(root / "forged.zip")) << view.joined();
  EXPECT_EQ(lines_after("  解凍中...", "  ウイルスチェック中..."),
            (std::vector<Line>{{"  ⚠ 特殊なファイルのため含めませんでした: a\\x0AERROR", "warn"}}))
      << view.joined();
}

// Beyond a limit against hostile archives the reason names the limit.
TEST_F(ArchiverWordsTest, ATooDeepArchiveSaysWhichLimit) {
  set("after_convert", "trash");
  std::string deep;
  for (int i = 0; i < 1100; ++i) deep += "d/";
  const std::string src = write_rar((root / "deep").string(), {{RarEntry::Kind::File, deep + "f", "f"}}).front();
  make_engine();
  run({src});
  const std::string log = view.joined();
  EXPECT_NE(log.find("  解凍エラー: アーカイブが大きすぎます(フォルダの階層が1024段を超えています): d/d/d/"),
            std::string::npos) << log;
  EXPECT_TRUE(fs::exists(src));
  EXPECT_EQ(leftover_working_folders(), 0);
}

}  // namespace
}  // namespace arkvane::testing
