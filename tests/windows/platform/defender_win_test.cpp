// Defender's scanner as a stand-in (the helper program named
// MpCmdRun.exe): found where Windows installs it, run by the engine on a
// working folder, its answer read into the verdict.
#include <gtest/gtest.h>
#include <windows.h>

#include <mutex>
#include <string>
#include <vector>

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

const std::string PLATFORM = "C:\\ProgramData\\Microsoft\\Windows Defender\\Platform";
const std::string FIXED_DIR = "C:\\Program Files\\Windows Defender";

std::vector<std::string> split_nul(const std::string& s) {
  std::vector<std::string> parts;
  for (size_t begin = 0, end; (end = s.find('\0', begin)) != std::string::npos; begin = end + 1)
    parts.push_back(s.substr(begin, end - begin));
  return parts;
}

void install_scanner(const std::string& dir) {
  wintest::make_folders(dir);
  wintest::copy_test_child(dir + "\\MpCmdRun.exe");
}

// Versions are tried by name, newest first in plain character order
// ("4.18.2" before "4.18.10"); the fixed place wins over all of them.
TEST(WinDefender, FoundWhereWindowsInstallsIt) {
  ASSERT_FALSE(exists(FIXED_DIR + "\\MpCmdRun.exe")) << "the prefix has a scanner of its own";
  EXPECT_EQ(find_defender_cmd(), std::nullopt);
  install_scanner(PLATFORM + "\\4.18.10");
  EXPECT_EQ(find_defender_cmd(), PLATFORM + "\\4.18.10\\MpCmdRun.exe");
  install_scanner(PLATFORM + "\\4.18.2");
  wintest::make_folders(PLATFORM + "\\4.9.empty");  // "4.9" sorts first but holds no scanner
  EXPECT_EQ(find_defender_cmd(), PLATFORM + "\\4.18.2\\MpCmdRun.exe");
  install_scanner(FIXED_DIR);
  EXPECT_EQ(find_defender_cmd(), FIXED_DIR + "\\MpCmdRun.exe");
}

// The scanner found is run on the working folder with remediation off,
// and its exit code and words make the verdict.
TEST(WinDefender, ItsAnswerIsTheVerdict) {
  DeleteFileW(platform::to_utf16(FIXED_DIR + "\\MpCmdRun.exe").c_str());  // another test's
  const std::string dir = PLATFORM + "\\4.18.23110.3";
  install_scanner(dir);
  const std::optional<std::string> found = find_defender_cmd();
  ASSERT_EQ(found, dir + "\\MpCmdRun.exe");
  Lines view;
  SharedSettings settings;
  EngineConfig config;
  config.scanner = ThreatScanner::defender(*found);
  ConversionEngine engine(view, settings, config);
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
    DeleteFileW(platform::to_utf16(dir + "\\args.txt").c_str());
    EXPECT_EQ(engine.scan_threats(folder).verdict, row.verdict) << row.exit_code << " " << row.output;
    EXPECT_EQ(split_nul(read_all(dir + "\\args.txt")),
              (std::vector<std::string>{"-Scan", "-ScanType", "3", "-File", folder, "-DisableRemediation"}));
  }
  EXPECT_TRUE(view.lines.empty());
}

}  // namespace
}  // namespace arkvane
