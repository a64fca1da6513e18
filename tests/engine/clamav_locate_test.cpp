// Locating ClamAV at start-up, on folders and sockets of the test's own.
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include "clamav_test_support.h"

namespace arkvane::testing {
namespace {

using namespace std::chrono_literals;

TEST_F(ClamavTest, FindsClamdscanWhenClamdAnswersElseClamscan) {
  const fs::path socket = root / "clamd.sock";
  const std::string conf = write_clamd_config("clamd.conf", socket);
  // Only an executable regular file counts: the first two are passed over.
  write_file(root / "not exec" / "clamscan", "#!/bin/sh\n");
  fs::create_directories(root / "a folder" / "clamscan");
  const std::string found_clamscan = script("clamscan", "exit 0\n");
  const std::string found_clamdscan = script("clamdscan", "exit 0\n");
  write_file(root / "clamdscan only" / "clamdscan", "#!/bin/sh\n");
  fs::permissions(root / "clamdscan only" / "clamdscan", fs::perms::owner_all);
  const std::vector<std::string> all = {(root / "not exec").string(), (root / "a folder").string(),
                                        (root / "bin").string()};

  // Wraps find_clamav_scanner with the test database and a 1000 ms ping; only the search folders
  // and clamd configuration vary.
  auto find = [&](std::vector<std::string> dirs, std::string config) {
    return find_clamav_scanner({std::move(dirs), std::move(config), db.string(), 1000ms});
  };
  // No folders to search gives no scanner, whatever the configuration says.
  EXPECT_EQ(find({}, conf), std::nullopt);
  // Only unusable candidates: neither the non-executable file nor the folder named clamscan
  // counts.
  EXPECT_EQ(find({(root / "not exec").string(), (root / "a folder").string()}, conf), std::nullopt);

  // No clamd on the socket (and no configuration at all): clamscan.
  for (const std::string& config : {conf, (root / "missing.conf").string()}) {
    // Both a configuration whose socket nobody serves and a missing configuration fall back to the
    // clamscan found in bin.
    auto s = find(all, config);
    ASSERT_TRUE(s);
    EXPECT_EQ(s->kind, ScannerKind::ClamScan);
    EXPECT_EQ(s->command, found_clamscan);
    EXPECT_EQ(s->database, db.string());
  }

  // Now clamd answers on the configured socket, so clamdscan is preferred and the clamscan beside
  // it is kept.
  start_clamd(conf, socket);
  auto s = find(all, conf);
  ASSERT_TRUE(s);
  EXPECT_EQ(s->kind, ScannerKind::ClamdScan);
  EXPECT_EQ(s->command, found_clamdscan);
  EXPECT_EQ(s->clamscan, found_clamscan);  // its stand-in when clamd goes
  EXPECT_EQ(s->clamd_config, conf);

  // clamdscan alone is still taken while clamd answers, with no clamscan to fall back on.
  s = find({(root / "clamdscan only").string()}, conf);
  ASSERT_TRUE(s);
  EXPECT_EQ(s->kind, ScannerKind::ClamdScan);
  EXPECT_EQ(s->clamscan, std::nullopt);

  stop_clamd();
  // With clamd stopped and no clamscan in this folder, nothing usable remains.
  s = find({(root / "clamdscan only").string()}, conf);
  EXPECT_EQ(s, std::nullopt);
}

// Something listens on the socket but never replies: the scanner search waits only the 300 ms ping
// time, then settles on clamscan.
TEST_F(ClamavTest, SocketThatNeverAnswersHoldsStartUpOnlyForThePingTime) {
  // Something listens where clamd should, accepts, and never says a word.
  const fs::path socket = root / "silent.sock";
  // With no accept loop, the kernel still completes connections up to the backlog of 4, so the
  // client connects and then hears nothing.
  int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
  ASSERT_GE(fd, 0);
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  std::snprintf(addr.sun_path, sizeof addr.sun_path, "%s", socket.c_str());
  ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  ASSERT_EQ(::listen(fd, 4), 0);
  const std::string conf = write_clamd_config("clamd.conf", socket);
  script("clamscan", "exit 0\n");
  script("clamdscan", "exit 0\n");
  const auto t0 = std::chrono::steady_clock::now();
  // An empty database argument and a 300 ms ping: only the ping's wait is measured here.
  auto s = find_clamav_scanner({{(root / "bin").string()}, conf, "", 300ms});
  const auto took = std::chrono::steady_clock::now() - t0;
  ::close(fd);
  ASSERT_TRUE(s);
  EXPECT_EQ(s->kind, ScannerKind::ClamScan);
  // The lower bound leaves 50 ms of timer slack below the 300 ms ping; the upper bound shows the
  // wait did not run far past it.
  EXPECT_GE(took, 250ms);  // it did wait for an answer
  EXPECT_LT(took, 2s);
}

TEST_F(ClamavTest, ClamdConfigurationLimits) {
  struct Case {
    const char* text;
    uint64_t file, scan;
    const char* socket;
    unsigned depth;
  } cases[] = {
      {"", 100ull << 20, 400ull << 20, "", 15},  // clamd's defaults
      {"# LocalSocket /x\nMaxFileSize 25M\nMaxScanSize 100M\nLocalSocket /run/c.ctl\n"
       "MaxDirectoryRecursion 40\n",
       25ull << 20, 100ull << 20, "/run/c.ctl", 40},
      {"MaxFileSize 0\nMaxScanSize 512k\nMaxDirectoryRecursion 0\n", CLAMAV_LARGEST_FILE,
       512ull << 10, "", 0},
      {"MaxFileSize 3G\nMaxScanSize nonsense\nMaxDirectoryRecursion 4M\n", CLAMAV_LARGEST_FILE,
       400ull << 20, "", 15},
  };
  // Traced per case: empty text gives the defaults 100M, 400M, no socket and depth 15; a commented
  // LocalSocket is ignored and 25M becomes 25 << 20; 512k becomes 512 << 10 and a zero depth stays
  // 0; MaxFileSize 0 and 3G both give CLAMAV_LARGEST_FILE, while the unreadable scan size and
  // depth fall back to 400M and 15.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    write_file(root / "c.conf", c.text);
    auto s = read_clamd_settings((root / "c.conf").string());
    ASSERT_TRUE(s);
    EXPECT_EQ(s->max_file_size, c.file);
    EXPECT_EQ(s->max_scan_size, c.scan);
    EXPECT_EQ(s->local_socket, c.socket);
    EXPECT_EQ(s->max_directory_depth, c.depth);
  }
  // A missing file gives no settings at all, while an empty one gives the defaults.
  EXPECT_EQ(read_clamd_settings((root / "none.conf").string()), std::nullopt);
}

// The signatures are where ClamAV's own configuration says: clamd's
// DatabaseDirectory, else freshclam's, else ClamAV's default; a folder
// given outright wins. Both clamscan and the helper use that one.
TEST_F(ClamavTest, SignatureFolderFromClamavsConfiguration) {
  write_file(root / "clamd with.conf", "LocalSocket /nowhere\nDatabaseDirectory /srv/clamd-db\n");
  write_file(root / "clamd without.conf", "LocalSocket /nowhere\n");
  // The commented line must be skipped, and the quoted value is read with its quotes removed and
  // its space kept.
  write_file(root / "freshclam.conf", "# DatabaseDirectory /commented\nDatabaseDirectory \"/srv/fresh db\"\n");
  struct Case {
    const char* clamd;
    const char* freshclam;
    const char* given;
    std::string expected;
  } cases[] = {
      {"clamd with.conf", "freshclam.conf", "", "/srv/clamd-db"},
      {"clamd without.conf", "freshclam.conf", "", "/srv/fresh db"},
      {"missing.conf", "freshclam.conf", "", "/srv/fresh db"},
      {"clamd without.conf", "missing.conf", "", CLAMAV_DEFAULT_DATABASE},
      {"clamd without.conf", "", "", CLAMAV_DEFAULT_DATABASE},
      {"clamd with.conf", "freshclam.conf", "/given", "/given"},
  };
  // A clamscan in bin lets every case find a scanner, so the scanner's database can be compared
  // too.
  script("clamscan", "exit 0\n");
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.clamd) + " / " + c.freshclam + " / " + c.given);
    // The fifth field is the freshclam configuration, empty when a case names none; the third is a
    // database folder given outright.
    ClamavLocations where{{(root / "bin").string()}, (root / c.clamd).string(), c.given, 300ms,
                          *c.freshclam ? (root / c.freshclam).string() : ""};
    // The folder reported alone and the one stored in the found scanner must agree.
    EXPECT_EQ(clamav_database(where), c.expected);
    auto s = find_clamav_scanner(where);
    ASSERT_TRUE(s);
    EXPECT_EQ(s->database, c.expected);
  }
}

// The helper stands in for clamscan only where it is an executable file,
// and only when no clamd answers (clamd's signatures are loaded already).
TEST_F(ClamavTest, HelperIsUsedInClamscansSteadWhenInstalled) {
  const fs::path socket = root / "clamd.sock";
  const std::string conf = write_clamd_config("clamd.conf", socket);
  script("clamscan", "exit 0\n");
  script("clamdscan", "exit 0\n");
  write_file(root / "res" / "not executable", "");
  fs::create_directories(root / "res" / "a folder");
  const std::string helper = script("arkvane-scan", "exit 0\n");
  auto find = [&](const std::string& with) {
    return find_clamav_scanner({{(root / "bin").string()}, conf, db.string(), 1000ms, "", with});
  };
  // Each unusable helper, whether a plain non-executable file, a folder, a missing path or an
  // empty string, leaves clamscan in use with no helper.
  for (const std::string& unusable : {(root / "res" / "not executable").string(),
                                      (root / "res" / "a folder").string(),
                                      (root / "res" / "missing").string(), std::string()}) {
    auto s = find(unusable);
    ASSERT_TRUE(s);
    EXPECT_EQ(s->kind, ScannerKind::ClamScan);
    EXPECT_EQ(s->helper, "") << unusable;
  }
  auto s = find(helper);
  ASSERT_TRUE(s);
  EXPECT_EQ(s->kind, ScannerKind::ClamScan);
  EXPECT_EQ(s->helper, helper);
  // Once clamd answers, clamdscan is chosen even with a usable helper, and the helper is dropped.
  start_clamd(conf, socket);
  s = find(helper);
  ASSERT_TRUE(s);
  EXPECT_EQ(s->kind, ScannerKind::ClamdScan);
  EXPECT_EQ(s->helper, "");
}

}  // namespace
}  // namespace arkvane::testing
