// The outside programs the Windows program starts, as stand-ins: Defender's
// MpCmdRun.exe, found where Windows installs it, and PowerShell, found on
// PATH (wine's own powershell.exe does nothing and must never be the one
// that runs).
#include <gtest/gtest.h>
#include <windows.h>

#include <mutex>
#include <string>
#include <vector>

#include "desktop/powershell_shortcut.h"
#include "engine/engine.h"
#include "engine/run_view.h"
#include "engine/threat_scan.h"
#include "win_test_support.h"

namespace arkvane {
namespace {

using wintest::exists;
using wintest::read_all;
using wintest::scratch_folder;
using wintest::write_all;

// Every call is ignored except log_line, which keeps each message under the mutex;
// ItsAnswerIsTheVerdict expects the list to stay empty after all its scans.
struct Lines : RunView {
  std::mutex lock;
  std::vector<std::string> lines;
  void set_status(const std::string&) override {}
  void set_counter(const std::string&) override {}
  void set_progress(int) override {}
  void set_progress_maximum(int) override {}
  void set_item_progress(double) override {}
  void set_cancel_enabled(bool) override {}
  void log_line(const std::string& message, const std::string&) override {
    std::lock_guard g(lock);
    lines.push_back(message);
  }
  void close_window_after(int) override {}
};

// Versioned subfolders of PLATFORM are searched for the scanner, but a scanner in FIXED_DIR is
// taken ahead of all of them (see FoundWhereWindowsInstallsIt).
const std::string PLATFORM = "C:\\ProgramData\\Microsoft\\Windows Defender\\Platform";
const std::string FIXED_DIR = "C:\\Program Files\\Windows Defender";

// Splits text in which each part ends with a NUL byte, as the helper writes argv. For example,
// "a\0b\0" gives {"a","b"}, "" gives {}, and any text after the last NUL is dropped.
std::vector<std::string> split_nul(const std::string& s) {
  std::vector<std::string> parts;
  for (size_t begin = 0, end; (end = s.find('\0', begin)) != std::string::npos; begin = end + 1)
    parts.push_back(s.substr(begin, end - begin));
  return parts;
}

// The helper program acts as Defender's scanner when it runs under the name MpCmdRun.exe.
void install_scanner(const std::string& dir) {
  wintest::make_folders(dir);
  wintest::copy_test_child(dir + "\\MpCmdRun.exe");
}

// Versions are tried by name, newest first in plain character order
// ("4.18.2" before "4.18.10"); the fixed place wins over all of them.
TEST(WinDefender, FoundWhereWindowsInstallsIt) {
  // If a scanner were already in the fixed place, it would answer every lookup below.
  ASSERT_FALSE(exists(FIXED_DIR + "\\MpCmdRun.exe")) << "the prefix has a scanner of its own";
  EXPECT_EQ(find_defender_cmd(), std::nullopt);
  install_scanner(PLATFORM + "\\4.18.10");
  EXPECT_EQ(find_defender_cmd(), PLATFORM + "\\4.18.10\\MpCmdRun.exe");
  install_scanner(PLATFORM + "\\4.18.2");
  wintest::make_folders(PLATFORM + "\\4.9.empty");  // "4.9" sorts first but holds no scanner
  // Names are compared from the largest down, by characters. '9' > '1' puts "4.9.empty" first, and
  // it is skipped because it has no MpCmdRun.exe. Then '2' > '1' at the sixth character puts
  // "4.18.2" ahead of "4.18.10".
  EXPECT_EQ(find_defender_cmd(), PLATFORM + "\\4.18.2\\MpCmdRun.exe");
  // The versioned folders are still there, yet the fixed place now wins.
  install_scanner(FIXED_DIR);
  EXPECT_EQ(find_defender_cmd(), FIXED_DIR + "\\MpCmdRun.exe");
}

// The scanner found is run on the working folder with remediation off,
// and its exit code and words make the verdict.
TEST(WinDefender, ItsAnswerIsTheVerdict) {
  const std::string dir = PLATFORM + "\\4.18.23110.3";
  install_scanner(dir);
  const std::optional<std::string> found = find_defender_cmd();
  ASSERT_EQ(found, dir + "\\MpCmdRun.exe");
  Lines view;
  SharedSettings settings;
  EngineConfig config;
  config.scanner = ThreatScanner::defender(*found);
  ConversionEngine engine(view, settings, config);
  // The folder name is outside ASCII, so the argv check below shows that the path reaches the
  // scanner unchanged; the helper writes its argv back in UTF-8.
  const std::string folder = scratch_folder("作業 フォルダ");

  struct Row {
    const char* exit_code;
    const char* output;
    ThreatVerdict verdict;
  } rows[] = {
      {"0", "Scan starting...\r\nScan finished.\r\n", ThreatVerdict::NoThreat},
      {"2", "", ThreatVerdict::ThreatFound},
      {"0", "Threat                  : Virus:DOS/EICAR_Test_File\r\n", ThreatVerdict::ThreatFound},
      {"0", "threat in lower case is not the word\r\n", ThreatVerdict::NoThreat},
  };
  for (const auto& row : rows) {
    write_all(dir + "\\exit_code.txt", row.exit_code);
    write_all(dir + "\\output.txt", row.output);
    // The old args.txt is removed so that a copy left by the previous row cannot pass the argv
    // check if the scanner did not run.
    DeleteFileW(platform::to_utf16(dir + "\\args.txt").c_str());
    EXPECT_EQ(engine.scan_threats(folder).verdict, row.verdict) << row.exit_code << " " << row.output;
    // The order of the arguments must match exactly.
    EXPECT_EQ(split_nul(read_all(dir + "\\args.txt")),
              (std::vector<std::string>{"-Scan", "-ScanType", "3", "-File", folder, "-DisableRemediation"}));
  }
  EXPECT_TRUE(view.lines.empty());
}

// Environment variables belong to the whole process, so only one stub should be live at a time.
// The constructor puts the helper first on PATH as powershell.exe and points ARKVANE_STUB_OUT at
// the folder where it records what it received. The destructor restores PATH and clears all four
// stub variables.
struct PowerShellStub {
  std::string out = scratch_folder("powershell received");
  std::string bin = scratch_folder("powershell bin");
  std::wstring old_path;

  PowerShellStub() {
    wintest::copy_test_child(bin + "\\powershell.exe");
    wchar_t buf[32768];
    // n is the length without the terminator. An unset PATH gives 0, and the new PATH is then just
    // the bin folder followed by ';'.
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
  // The apostrophe must come out doubled in the script, as the check on script_text below expects.
  const ShortcutTarget target{"C:\\Program Files\\Arkvane 変換'ツール\\arkvane.exe",
                              "C:\\Program Files\\Arkvane 変換'ツール"};
  stub.answer(L"C:\\users\\me\\Desktop\\Arkvane \u5909\u63db\u30c4\u30fc\u30eb.lnk\r\n", L"", 0);
  ShortcutResult result = PowerShellShortcut::create(target, temp);
  const std::string script = temp + "\\arkvane_make_shortcut.ps1";
  ASSERT_TRUE(exists(stub.out + "\\script.bin")) << "the stub never ran: " << result.message;
  EXPECT_EQ(read_all(stub.out + "\\script.bin"), PowerShellShortcut::script_text(target));
  EXPECT_NE(PowerShellShortcut::script_text(target).find("Arkvane 変換''ツール"), std::string::npos);
  EXPECT_EQ(split_nul(read_all(stub.out + "\\argv.bin")),
            (std::vector<std::string>{"-NoProfile", "-NonInteractive", "-ExecutionPolicy", "Bypass", "-File",
                                      script}));
  // The script travels only as a file, never on standard input.
  EXPECT_EQ(read_all(stub.out + "\\stdin.bin"), "");
  // The temp folder's name has a space, so the path must be quoted on the command line.
  EXPECT_NE(read_all(stub.out + "\\command_line.txt").find("-File \"" + script + "\""), std::string::npos)
      << read_all(stub.out + "\\command_line.txt");
  EXPECT_TRUE(result.ok);
  // The kana and kanji in the printed path survive only in code page 932 or UTF-8. Elsewhere they
  // are lost in the ANSI output, so only the text up to "Arkvane " is checked.
  if (GetACP() == 932 || GetACP() == CP_UTF8)
    EXPECT_EQ(result.message, "✓ 作成しました: C:\\users\\me\\Desktop\\Arkvane 変換ツール.lnk");
  else
    EXPECT_EQ(result.message.rfind("✓ 作成しました: C:\\users\\me\\Desktop\\Arkvane ", 0), 0u) << result.message;
  // The temporary script is removed once the run is over.
  EXPECT_FALSE(exists(script));
}

// The blank first line and the trailing "\r\n" are left out of the message, and the 200 characters
// of error text are cut to 150, which is 15 copies of the 10-character "error-text". The exit code
// 1 makes the result fail, and the printed "ignored" does not appear.
TEST(WinPowerShellShortcut, FailureShowsTheFirst150CharactersOfItsErrors) {
  PowerShellStub stub;
  const std::string temp = scratch_folder("temp fail");
  std::wstring error = L"  \r\n";
  for (int i = 0; i < 20; ++i) error += L"error-text";  // 200 characters
  stub.answer(L"ignored", error + L"\r\n", 1);
  ShortcutResult result = PowerShellShortcut::create({"C:\\a\\arkvane.exe", "C:\\a"}, temp);
  EXPECT_FALSE(result.ok);
  std::string expected = "⚠ 作成に失敗しました: ";
  for (int i = 0; i < 15; ++i) expected += "error-text";
  EXPECT_EQ(result.message, expected);
  EXPECT_FALSE(exists(temp + "\\arkvane_make_shortcut.ps1"));
}

}  // namespace
}  // namespace arkvane
