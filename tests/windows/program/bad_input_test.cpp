// Sources a Windows user can hand the real arkvane.exe that are harder than
// the usual: a path longer than MAX_PATH, names the ANSI code page cannot
// hold (named on the command line and dropped), a read-only file, a file
// on a drive without a recycle bin. Each one converts; whatever cannot be
// done with the source afterwards leaves it where it was and says why in
// the log, where the user is looking, and the window stays open on it.
#include <windows.h>

#include "program_fixture.h"

namespace arkvane::wintest {
namespace {

using testing::RarEntry;

/// The drive the runner makes a network drive (ARKVANE_WINE_DRIVES).
constexpr wchar_t kNetworkDrive[] = L"D:\\";

enum class Place { Inbox, DeepFolder, NetworkDrive };
enum class Outcome { Recycled, Deleted, Stays };

struct Case {
  const char* label;  // the test's name
  Place place;
  const wchar_t* name;
  std::vector<RarEntry> more;  // entries beside the usual ones
  bool dropped;                // else named on the command line
  bool read_only;
  const char* after_convert;
  Outcome outcome;
  const wchar_t* line;  // what the log says about the source
};

std::ostream& operator<<(std::ostream& out, const Case& c) { return out << c.label; }

/// Whether the ANSI code page (what programs that are not Unicode-aware
/// see) has no form for `text`.
bool outside_ansi_code_page(const std::wstring& text) {
  BOOL lost = FALSE;
  WideCharToMultiByte(CP_ACP, WC_NO_BEST_FIT_CHARS, text.data(), static_cast<int>(text.size()), nullptr, 0,
                      nullptr, &lost);
  return lost;
}

class BadInputTest : public ProgramFixture, public ::testing::WithParamInterface<Case> {
 protected:
  fs::path folder_for(Place place) {
    switch (place) {
      case Place::Inbox:
        return inbox;
      case Place::DeepFolder: {
        // Enough folders to take the path past MAX_PATH (260) by themselves.
        fs::path folder = inbox;
        for (int i = 0; i < 5; ++i)
          folder /= L"とても深い階層のフォルダ名_" + std::to_wstring(i) + L"_abcdefghijklmnopqrstuvwxyz0123456789";
        return folder;
      }
      case Place::NetworkDrive:
        return fs::path(kNetworkDrive) / (std::wstring(widen(GetParam().label)) + L" 共有");
    }
    return {};
  }

  /// Keeps the log as UTF-8 beside the screenshots (the console shows
  /// only ASCII) and says where it went.
  std::string keep_log(const std::wstring& text) {
    if (output.empty()) return " (no output folder for the log)";
    const fs::path file = output / (std::string("bad_input_") + GetParam().label + "_log.txt");
    write_file(file, narrow(text));
    return " (log: " + narrow(file.wstring()) + ")";
  }
};

TEST_P(BadInputTest, ConvertsLosesNothingAndSaysWhatBecameOfTheSource) {
  const Case& c = GetParam();
  if (c.place == Place::NetworkDrive) {
    // Else the case would test a drive with a recycle bin.
    ASSERT_EQ(GetDriveTypeW(kNetworkDrive), static_cast<UINT>(DRIVE_REMOTE))
        << "the runner did not make D: a network drive";
  }
  if (const wchar_t* acp = _wgetenv(L"ARKVANE_EXPECT_ACP")) {
    ASSERT_EQ(GetACP(), static_cast<UINT>(_wtoi(acp))) << "wine did not take the locale's code page";
  }
  // The window must stay on a line that says the source stays; the others
  // are read before the window goes.
  settings(c.after_convert, c.outcome == Outcome::Stays);
  const fs::path rar = archive(c.name, folder_for(c.place), c.more);
  ASSERT_TRUE(fs::exists(rar));
  if (c.place == Place::DeepFolder) {
    ASSERT_GT(rar.wstring().size(), 260u);
  }
  for (const auto& e : c.more) {
    ASSERT_TRUE(outside_ansi_code_page(c.name) && outside_ansi_code_page(widen(e.name)))
        << "code page " << GetACP() << " holds the names";
  }
  if (c.read_only) {
    ASSERT_TRUE(SetFileAttributesW(rar.c_str(), FILE_ATTRIBUTE_READONLY));
  }
  const std::string content = read_file(rar);

  auto arkvane = start(c.dropped ? std::vector<std::wstring>{} : std::vector<std::wstring>{rar.wstring()});
  HWND window = find_window(arkvane->id(), kTitle);
  ASSERT_NE(window, nullptr) << "no window titled as the program";
  if (c.dropped) {
    ASSERT_FALSE(tools.empty());
    SetForegroundWindow(window);
    Sleep(800);
    ASSERT_EQ(drag_onto(window, rar), 0u) << "1: refused, 2: the drag ended without a drop";
  }

  std::wstring log;
  ASSERT_TRUE(wait_for([&] { return (log = log_text(window)).find(L"--- 全処理完了 ---") != std::wstring::npos; },
                       120s))
      << "the run did not end" << keep_log(log);
  EXPECT_NE(log.find(L"] " + std::wstring(c.name) + L".rar を変換中..."), std::wstring::npos)
      << "the log does not name the source as it is" << keep_log(log);
  EXPECT_NE(log.find(L"✓ 完了\n  " + std::wstring(c.line)), std::wstring::npos)
      << "not the line for the source after its conversion" << keep_log(log);
  switch (c.outcome) {
    case Outcome::Stays:
      EXPECT_EQ(log.find(L"3秒後にウィンドウを閉じます"), std::wstring::npos) << keep_log(log);
      EXPECT_FALSE(arkvane->wait(5s)) << "the window closed over the line";
      EXPECT_EQ(read_file(rar), content) << "the source changed";
      EXPECT_FALSE(fs::exists(trash / rar.filename()));
      if (c.read_only) {
        EXPECT_TRUE(GetFileAttributesW(rar.c_str()) & FILE_ATTRIBUTE_READONLY) << "the mark was taken off";
      }
      break;
    case Outcome::Recycled:
      EXPECT_FALSE(fs::exists(rar)) << "the source stays";
      EXPECT_EQ(read_file(trash / rar.filename()), content) << "not in the recycle bin";
      break;
    case Outcome::Deleted:
      EXPECT_FALSE(fs::exists(rar)) << "the source stays";
      EXPECT_FALSE(fs::exists(trash / rar.filename())) << "recycled, not deleted";
      break;
  }
  expect_converted(rar, c.more);
  PostMessageW(window, WM_CLOSE, 0, 0);
  ASSERT_TRUE(arkvane->wait(20s)) << "closing the window did not end the program";
  EXPECT_EQ(arkvane->exit_code(), 0u);
  expect_no_working_folder_left();
}

// Names reach the log through the archiver's own lines (here its note on
// entries renamed because Windows cannot hold a ':'), which the program asks
// for in UTF-8 (-sccUTF-8): every name is shown as the archive has it,
// whatever the ANSI code page holds (a Mac's decomposed "ダ", "〜" as
// U+301C, Hangul). Run in wine's usual locale (code page 1252) and in a
// Japanese one (932), where code page text would have lost them to '?'.
class LogNameTest : public ProgramFixture {};

TEST_F(LogNameTest, EveryNameIsShownInTheLogAsTheArchiveHasIt) {
  if (const wchar_t* acp = _wgetenv(L"ARKVANE_EXPECT_ACP")) {
    ASSERT_EQ(GetACP(), static_cast<UINT>(_wtoi(acp))) << "wine did not take the locale's code page";
  }
  const UINT acp = GetACP();
  const struct {
    const char* entry;  // UTF-8, as the archive has it
    const wchar_t* shown;
  } names[] = {
      {"資料:メモ.txt", L"資料:メモ.txt"},
      {"\xE3\x82\xBF\xE3\x82\x99ウンロート\xE3\x82\x99:1.txt", L"\x30BF\x3099ウンロート\x3099:1.txt"},
      {"\xE3\x80\x9C wave:2.txt", L"\x301C wave:2.txt"},
      {"한글:3.txt", L"한글:3.txt"},
  };
  settings("keep", false);
  std::vector<RarEntry> more;
  for (const auto& n : names) more.push_back({RarEntry::Kind::File, n.entry, "memo\n"});
  const fs::path rar = archive(L"名前 いろいろ", {}, more);
  auto arkvane = start({rar.wstring()});
  HWND window = find_window(arkvane->id(), kTitle);
  ASSERT_NE(window, nullptr) << "no window titled as the program";
  std::wstring log;
  ASSERT_TRUE(wait_for([&] { return (log = log_text(window)).find(L"--- 全処理完了 ---") != std::wstring::npos; },
                       120s));
  for (const auto& n : names) {
    const std::wstring shown = n.shown;
    EXPECT_NE(log.find(L"  ⚠ 名前を変更して展開しました: " + shown + L"\n"), std::wstring::npos)
        << "code page " << acp << ": " << narrow(shown) << " is not in the log:\n" << narrow(log);
  }
  PostMessageW(window, WM_CLOSE, 0, 0);
  ASSERT_TRUE(arkvane->wait(20s)) << "closing the window did not end the program";
}

const wchar_t kRecycled[] = L"→ ゴミ箱へ移動しました";
const wchar_t kDeleted[] = L"→ 完全に削除しました";

INSTANTIATE_TEST_SUITE_P(
    Sources, BadInputTest,
    ::testing::Values(
        Case{"PathLongerThanMaxPath", Place::DeepFolder, L"長いパスの書庫", {}, false, false, "trash",
             Outcome::Recycled, kRecycled},
        // Names outside the code page, of the source and inside it: the
        // ZIP keeps them as they are. (The test's name says "Name": the
        // Japanese-locale run takes these.)
        Case{"HangulName", Place::Inbox, L"한국어 자료", {{RarEntry::Kind::File, "자료/메모.txt", "한글\n"}},
             false, false, "trash", Outcome::Recycled, kRecycled},
        Case{"EmojiNameDropped", Place::Inbox, L"写真 📦 まとめ",
             {{RarEntry::Kind::File, "📦/写真 🙂.txt", "emoji\n"}}, true, false, "trash", Outcome::Recycled,
             kRecycled},
        // Read-only may be deliberate: the program does not take the mark
        // off to delete the file, and says so; the recycle bin takes it
        // as it is, undoably.
        Case{"ReadOnlyDeleted", Place::Inbox, L"読み取り専用", {}, false, true, "delete", Outcome::Stays,
             L"⚠ 削除失敗: 読み取り専用のファイルです(削除していません)"},
        Case{"ReadOnlyRecycled", Place::Inbox, L"読み取り専用 ごみ箱へ", {}, false, true, "trash", Outcome::Recycled,
             kRecycled},
        // A network drive has no recycle bin: the shell would delete the
        // file for good.
        Case{"NetworkDriveRecycled", Place::NetworkDrive, L"共有の書庫", {}, false, false, "trash",
             Outcome::Stays, L"⚠ ゴミ箱移動失敗: この場所にはごみ箱がありません(削除していません)"},
        Case{"NetworkDriveDeleted", Place::NetworkDrive, L"共有の書庫 削除", {}, false, false, "delete",
             Outcome::Deleted, kDeleted}),
    [](const ::testing::TestParamInfo<Case>& info) { return std::string(info.param.label); });

}  // namespace
}  // namespace arkvane::wintest
