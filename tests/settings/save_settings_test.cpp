// Saves that succeed and saves that fail: the result, the settings file and
// the temporary file afterwards. The faults are ones root cannot override.
#include <signal.h>
#include <sys/resource.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <string>

#include <gtest/gtest.h>

#include "settings/settings_store.h"
#include "settings_test_files.h"

namespace arkvane {
namespace {

using testing::ScratchFolder;

SettingsRecord edited_record() {
  SettingsRecord record = make_default_settings();
  record.set("after_convert", "keep");
  record.set("output_folder", "/srv/変換済み");
  return record;
}

/// The reason is in the user's words where it is a common one, else in the
/// system's (a file size limit is no common reason).
void expect_error_names(const SaveResult& result, const std::string& reason, std::initializer_list<std::string> paths) {
  EXPECT_FALSE(result.ok);
  ASSERT_TRUE(result.error);
  EXPECT_NE(result.error->find(": " + reason), std::string::npos) << *result.error;
  for (const std::string& path : paths) EXPECT_NE(result.error->find(path), std::string::npos) << *result.error;
}

TEST(SaveSettings, ReplacesTheFileAndLeavesNoTemporaryFile) {
  ScratchFolder dir;
  const std::string path = dir / "config.json";
  testing::write_file(path, testing::DEFAULT_FILE);
  SettingsRecord record = edited_record();

  SaveResult result = save_settings(record, path);

  EXPECT_TRUE(result.ok);
  EXPECT_FALSE(result.error);
  EXPECT_EQ(load_settings(path), record);
  EXPECT_FALSE(testing::exists(path + ".tmp"));
  EXPECT_EQ(record, edited_record()) << "the caller's record changed";
}

TEST(SaveSettings, StaleTemporaryFileIsWrittenOverAndPutInPlace) {
  ScratchFolder dir;
  const std::string path = dir / "config.json";
  testing::write_file(path + ".tmp", std::string(10000, 'x'));
  ASSERT_TRUE(save_settings(make_default_settings(), path).ok);
  EXPECT_EQ(testing::read_file(path), testing::DEFAULT_FILE);
  EXPECT_FALSE(testing::exists(path + ".tmp"));
}

TEST(SaveSettings, FolderBelowARegularFileCannotHoldTheTemporaryFile) {
  ScratchFolder dir;
  testing::write_file(dir / "plain", "a file, not a folder");
  const std::string path = dir / "plain/config.json";

  SaveResult result = save_settings(edited_record(), path);

  expect_error_names(result, "フォルダではありません", {path + ".tmp"});
  EXPECT_EQ(testing::read_file(dir / "plain"), "a file, not a folder");
}

TEST(SaveSettings, FolderInPlaceOfTheFileFailsTheReplacement) {
  ScratchFolder dir;
  const std::string path = dir / "config.json";
  std::filesystem::create_directory(path);
  testing::write_file(path + "/inside", "kept");

  SaveResult result = save_settings(edited_record(), path);

  expect_error_names(result, "ファイルではなくフォルダです", {path, path + ".tmp"});
  EXPECT_EQ(testing::read_file(path + "/inside"), "kept");
  EXPECT_FALSE(testing::exists(path + ".tmp"));
}

TEST(SaveSettings, FolderInPlaceOfTheTemporaryFileKeepsTheSettingsFile) {
  ScratchFolder dir;
  const std::string path = dir / "config.json";
  testing::write_file(path, testing::DEFAULT_FILE);
  std::filesystem::create_directory(path + ".tmp");

  SaveResult result = save_settings(edited_record(), path);

  expect_error_names(result, "ファイルではなくフォルダです", {path + ".tmp"});
  EXPECT_EQ(testing::read_file(path), testing::DEFAULT_FILE);
  EXPECT_TRUE(std::filesystem::is_directory(path + ".tmp")) << "someone else's folder was removed";
}

/// While it lives, a write beyond `bytes` into any file fails with EFBIG, as
/// a full disk fails it; root is held to this limit too.
class FileSizeLimit {
 public:
  explicit FileSizeLimit(rlim_t bytes) {
    ::getrlimit(RLIMIT_FSIZE, &old_);
    ::signal(SIGXFSZ, SIG_IGN);  // the write fails instead of ending the process
    rlimit limit{bytes, old_.rlim_max};
    ::setrlimit(RLIMIT_FSIZE, &limit);
  }
  ~FileSizeLimit() {
    ::setrlimit(RLIMIT_FSIZE, &old_);
    ::signal(SIGXFSZ, SIG_DFL);
  }

 private:
  rlimit old_{};
};

TEST(SaveSettings, FailedWriteKeepsTheSettingsFileAndRemovesTheTemporaryFile) {
  ScratchFolder dir;
  const std::string path = dir / "config.json";
  testing::write_file(path, testing::DEFAULT_FILE);

  SaveResult result = [&] {
    FileSizeLimit limit(16);
    return save_settings(edited_record(), path);
  }();

  expect_error_names(result, std::strerror(EFBIG), {path + ".tmp"});
  EXPECT_EQ(testing::read_file(path), testing::DEFAULT_FILE);
  EXPECT_FALSE(testing::exists(path + ".tmp"));
}

TEST(SaveSettings, FailedSaveOfAMissingFileLeavesItMissing) {
  ScratchFolder dir;
  const std::string path = dir / "config.json";
  bool ok = [&] {
    FileSizeLimit limit(16);
    return save_settings(edited_record(), path).ok;
  }();
  EXPECT_FALSE(ok);
  EXPECT_FALSE(testing::exists(path));
  EXPECT_FALSE(testing::exists(path + ".tmp"));
}

// A link planted at the temporary path must not carry the write elsewhere:
// the save replaces it and leaves what it points at as it was.
TEST(SaveSettings, LinkAtTheTemporaryPathIsReplacedNotWrittenThrough) {
  struct Case {
    const char* name;
    bool target_exists;
    const char* target;  // inside the scratch folder
  } cases[] = {
      {"link to a file", true, "victim"},
      {"link to a missing file", false, "would_be_created"},
      {"link to /dev/full", true, "/dev/full"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ScratchFolder dir;
    const std::string path = dir / "config.json";
    const std::string target = c.target[0] == '/' ? std::string(c.target) : dir / c.target;
    if (c.target_exists && target.rfind("/dev/", 0) != 0) testing::write_file(target, "precious");
    ASSERT_EQ(symlink(target.c_str(), (path + ".tmp").c_str()), 0);

    SaveResult result = save_settings(edited_record(), path);

    EXPECT_TRUE(result.ok) << result.error.value_or("");
    EXPECT_EQ(load_settings(path), edited_record());
    EXPECT_FALSE(std::filesystem::is_symlink(path)) << "the link was put in place";
    EXPECT_FALSE(std::filesystem::exists(std::filesystem::symlink_status(path + ".tmp")));
    if (target.rfind("/dev/", 0) == 0) continue;
    if (c.target_exists)
      EXPECT_EQ(testing::read_file(target), "precious");
    else
      EXPECT_FALSE(testing::exists(target));
  }
}

}  // namespace
}  // namespace arkvane
