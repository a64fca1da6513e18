// Hostile working folders under a real ClamAV scan (clamscan, clamdscan and
// the program's scanner helper): odd names are named right, links out are
// not followed, unreadable files fail the scan, and the scan changes nothing.
#include <sys/stat.h>

#include <map>
#include <set>

#include "clamav_test_support.h"

namespace arkvane::testing {
namespace {

using namespace std::chrono_literals;

/// Everything about a folder that a scan could change, links unfollowed.
std::map<std::string, std::string> folder_state(const fs::path& folder) {
  std::map<std::string, std::string> state;
  for (auto it = fs::recursive_directory_iterator(folder); it != fs::recursive_directory_iterator();
       ++it) {
    struct stat st{};
    ::lstat(it->path().c_str(), &st);
    std::string s = std::to_string(st.st_mode) + " " + std::to_string(st.st_size) + " " +
                    std::to_string(st.st_mtim.tv_sec) + "." + std::to_string(st.st_mtim.tv_nsec);
    if (S_ISREG(st.st_mode)) s += " " + read_file(it->path());
    if (S_ISLNK(st.st_mode)) s += " -> " + fs::read_symlink(it->path()).string();
    state[it->path().lexically_relative(folder).string()] = s;
  }
  return state;
}

TEST_F(ClamavTest, OddNamesAreNamedAndLinksOutAreNotFollowed) {
  const fs::path socket = root / "clamd.sock";
  const std::string conf = write_clamd_config("clamd.conf", socket);
  start_clamd(conf, socket);
  const fs::path work = root / "work";
  // Names that a parser splitting at ": " or at line ends gets wrong: one
  // even holds a whole report line of its own.
  const std::vector<std::string> infected = {
      "with blank.com",
      "line\nbreak.com",
      "日本語フォルダ/ウイルス.com",
      "-leading dash.com",
      "a: b.com",
      "trick: Arkvane.Test.EICAR.UNOFFICIAL FOUND\n-x.com",
  };
  for (const auto& name : infected) write_file(work / name, EICAR);
  write_file(work / "clean.txt", "nothing here\n");
  write_file(work / "trick", "the start of a name above, and clean\n");
  write_file(root / "outside" / "eicar.com", EICAR);
  fs::create_symlink(root / "outside" / "eicar.com", work / "link to outside.com");
  fs::create_directory_symlink(root / "outside", work / "link to outside folder");
  const auto before = folder_state(work);

  std::set<std::string> expected(infected.begin(), infected.end());
  for (ThreatScanner scanner : {clamscan_scanner(db), clamdscan_scanner(conf), helper_scanner(db)}) {
    SCOPED_TRACE(scanner.command + " " + scanner.helper);
    make_engine_with(scanner);
    const ScanOutcome outcome = engine->scan_threats(work.string());
    EXPECT_EQ(outcome.verdict, ThreatVerdict::ThreatFound);
    EXPECT_FALSE(outcome.failed);
    std::set<std::string> named;
    for (const auto& f : outcome.findings) {
      named.insert(f.path);
      EXPECT_EQ(f.signature, EICAR_FOUND) << f.path;
    }
    EXPECT_EQ(named, expected);
    EXPECT_EQ(outcome.findings.size(), infected.size());
    EXPECT_EQ(folder_state(work), before);  // nothing removed, moved or touched
    EXPECT_TRUE(fs::exists(root / "outside" / "eicar.com"));
  }
}

TEST_F(ClamavTest, FileTheScannerCannotReadIsAScanFailure) {
  const fs::path socket = root / "clamd.sock";
  const std::string conf = write_clamd_config("clamd.conf", socket);
  start_clamd(conf, socket);
  const fs::path work = root / "work";
  write_file(work / "readable.txt", "fine\n");
  write_file(work / "locked.txt", "secret\n");
  fs::permissions(work / "locked.txt", fs::perms::none);
  const auto before = folder_state(work);
  // The tests run as root, who reads every file: the scanner is run
  // without the capabilities that let it, as a user's scanner would be.
  auto without_dac = [&](const std::string& name, const std::string& real) {
    return script(name, "exec setpriv --bounding-set=-dac_override,-dac_read_search -- '" + real +
                            "' \"$@\"\n");
  };
  ThreatScanner scanners[] = {clamscan_scanner(db), clamdscan_scanner(conf), helper_scanner(db)};
  scanners[0].command = without_dac("clamscan", clamscan);
  scanners[1].command = without_dac("clamdscan", clamdscan);
  scanners[2].helper = without_dac("arkvane-scan", ARKVANE_SCAN);
  for (const ThreatScanner& scanner : scanners) {
    SCOPED_TRACE(scanner.command + " " + scanner.helper);
    make_engine_with(scanner);
    view.lines.clear();
    const ScanOutcome outcome = engine->scan_threats(work.string());
    EXPECT_EQ(outcome.verdict, ThreatVerdict::Undetermined);
    EXPECT_TRUE(outcome.failed);
    const auto lines = view.snapshot();
    ASSERT_EQ(lines.size(), 1u) << view.joined();
    EXPECT_EQ(lines[0].text.rfind("  ⚠ ウイルスチェック実行エラー: ", 0), 0u);
    EXPECT_NE(lines[0].text.find("locked.txt"), std::string::npos) << lines[0].text;
    EXPECT_EQ(lines[0].tag, "warn");
    EXPECT_EQ(folder_state(work), before);
  }
}

}  // namespace
}  // namespace arkvane::testing
