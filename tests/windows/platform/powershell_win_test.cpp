// The desktop shortcut's PowerShell back end, with a stand-in
// powershell.exe first on PATH (wine's own, in system32, does nothing and
// must never be the one that runs).
#include <gtest/gtest.h>
#include <windows.h>

#include <string>
#include <vector>

#include "desktop/powershell_shortcut.h"
#include "win_test_support.h"

namespace arkvane {
namespace {

using wintest::exists;
using wintest::read_all;
using wintest::scratch_folder;
using wintest::write_all;

std::vector<std::string> split_nul(const std::string& s) {
  std::vector<std::string> parts;
  for (size_t begin = 0, end; (end = s.find('\0', begin)) != std::string::npos; begin = end + 1)
    parts.push_back(s.substr(begin, end - begin));
  return parts;
}

/// The shortcut's path as PowerShell prints it.
std::wstring desktop_path_printed(const std::string& desktop) {
  return platform::to_utf16(desktop) + L"\\Arkvane \u5909\u63db\u30c4\u30fc\u30eb.lnk\r\n";
}

struct PowerShellStub {
  std::string out = scratch_folder("powershell received");
  std::string bin = scratch_folder("powershell bin");
  std::wstring old_path;

  PowerShellStub() {
    wintest::copy_test_child(bin + "\\powershell.exe");
    wchar_t buf[32768];
    DWORD n = GetEnvironmentVariableW(L"PATH", buf, 32768);
    old_path.assign(buf, n);
    // First on PATH; wine's own stays further down, in system32.
    SetEnvironmentVariableW(L"PATH", (platform::to_utf16(bin) + L";" + old_path).c_str());
    SetEnvironmentVariableW(L"ARKVANE_STUB_OUT", platform::to_utf16(out).c_str());
  }
  ~PowerShellStub() {
    SetEnvironmentVariableW(L"PATH", old_path.c_str());
    for (const wchar_t* v : {L"ARKVANE_STUB_OUT", L"ARKVANE_STUB_PRINT", L"ARKVANE_STUB_ERROR", L"ARKVANE_STUB_EXIT"})
      SetEnvironmentVariableW(v, nullptr);
  }
  void answer(const std::wstring& print, const std::wstring& error, int exit_code) {
    SetEnvironmentVariableW(L"ARKVANE_STUB_PRINT", print.c_str());
    SetEnvironmentVariableW(L"ARKVANE_STUB_ERROR", error.c_str());
    SetEnvironmentVariableW(L"ARKVANE_STUB_EXIT", std::to_wstring(exit_code).c_str());
  }
};

// The script reaches PowerShell byte for byte, with the command line the
// program means, and its answer becomes the message.
TEST(WinPowerShellShortcut, TheScriptArrivesByteForByte) {
  PowerShellStub stub;
  const std::string temp = scratch_folder("一時 temp");
  const ShortcutTarget target{"C:\\Program Files\\Arkvane 変換'ツール\\arkvane.exe",
                              "C:\\Program Files\\Arkvane 変換'ツール"};
  stub.answer(L"C:\\users\\me\\Desktop\\Arkvane \u5909\u63db\u30c4\u30fc\u30eb.lnk\r\n", L"", 0);
  // What a real PowerShell leaves on the desktop; the stand-in makes none.
  const std::string desktop = scratch_folder("デスクトップ");
  write_all(desktop + "\\Arkvane 変換ツール.lnk", "shortcut");
  ShortcutResult result = PowerShellShortcut::create(target, temp, desktop);
  const std::string script = temp + "\\arkvane_make_shortcut.ps1";
  ASSERT_TRUE(exists(stub.out + "\\script.bin")) << "the stub never ran: " << result.message;
  EXPECT_EQ(read_all(stub.out + "\\script.bin"), PowerShellShortcut::script_text(target));
  EXPECT_NE(PowerShellShortcut::script_text(target).find("Arkvane 変換''ツール"), std::string::npos);
  EXPECT_EQ(split_nul(read_all(stub.out + "\\argv.bin")),
            (std::vector<std::string>{"-NoProfile", "-NonInteractive", "-ExecutionPolicy", "Bypass", "-File",
                                      script}));
  EXPECT_EQ(read_all(stub.out + "\\stdin.bin"), "");
  EXPECT_NE(read_all(stub.out + "\\command_line.txt").find("-File \"" + script + "\""), std::string::npos)
      << read_all(stub.out + "\\command_line.txt");
  EXPECT_TRUE(result.ok);
  if (GetACP() == 932 || GetACP() == CP_UTF8)
    EXPECT_EQ(result.message, "✓ 作成しました: C:\\users\\me\\Desktop\\Arkvane 変換ツール.lnk");
  else
    EXPECT_EQ(result.message.rfind("✓ 作成しました: C:\\users\\me\\Desktop\\Arkvane ", 0), 0u) << result.message;
  EXPECT_FALSE(exists(script));
}

TEST(WinPowerShellShortcut, FailureShowsTheFirst150CharactersOfItsErrors) {
  PowerShellStub stub;
  const std::string temp = scratch_folder("temp fail");
  std::wstring error = L"  \r\n";
  for (int i = 0; i < 20; ++i) error += L"error-text";  // 200 characters
  stub.answer(L"ignored", error + L"\r\n", 1);
  ShortcutResult result =
      PowerShellShortcut::create({"C:\\a\\arkvane.exe", "C:\\a"}, temp, scratch_folder("desktop fail"));
  EXPECT_FALSE(result.ok);
  std::string expected = "⚠ 作成に失敗しました: ";
  for (int i = 0; i < 15; ++i) expected += "error-text";
  EXPECT_EQ(result.message, expected);
  EXPECT_FALSE(exists(temp + "\\arkvane_make_shortcut.ps1"));
}

// Wine's PowerShell does nothing and says success, as this stand-in does
// here: no shortcut is on the desktop, and the program says so.
TEST(WinPowerShellShortcut, SuccessWithoutAShortcutOnTheDesktopIsAFailure) {
  PowerShellStub stub;
  const std::string temp = scratch_folder("temp none");
  const std::string desktop = scratch_folder("desktop none");
  for (const std::wstring& printed : {std::wstring(), desktop_path_printed(desktop)}) {
    stub.answer(printed, L"", 0);
    ShortcutResult result = PowerShellShortcut::create({"C:\\a\\arkvane.exe", "C:\\a"}, temp, desktop);
    EXPECT_FALSE(result.ok);
    EXPECT_EQ(result.message, "⚠ 作成に失敗しました: 作成したはずのショートカットがデスクトップにありません: " + desktop +
                                  "\\Arkvane 変換ツール.lnk");
  }
  EXPECT_FALSE(exists(desktop + "\\Arkvane 変換ツール.lnk"));
  // The program asks the shell where the desktop is.
  EXPECT_FALSE(PowerShellShortcut::desktop_dir().empty());
}

}  // namespace
}  // namespace arkvane
