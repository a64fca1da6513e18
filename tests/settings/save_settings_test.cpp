// Saves that succeed and saves that fail: the result, the settings file and
// the temporary file afterwards. The faults are ones root cannot override.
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

void expect_error_names(const SaveResult& result, int error_number, std::initializer_list<std::string> paths) {
  EXPECT_FALSE(result.ok);
  ASSERT_TRUE(result.error);
  EXPECT_NE(result.error->find(std::strerror(error_number)), std::string::npos) << *result.error;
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

  expect_error_names(result, ENOTDIR, {path + ".tmp"});
  EXPECT_EQ(testing::read_file(dir / "plain"), "a file, not a folder");
}

TEST(SaveSettings, FolderInPlaceOfTheFileFailsTheReplacement) {
  ScratchFolder dir;
  const std::string path = dir / "config.json";
  std::filesystem::create_directory(path);
  testing::write_file(path + "/inside", "kept");

  SaveResult result = save_settings(edited_record(), path);

  expect_error_names(result, EISDIR, {path, path + ".tmp"});
  EXPECT_EQ(testing::read_file(path + "/inside"), "kept");
  EXPECT_FALSE(testing::exists(path + ".tmp"));
}

TEST(SaveSettings, FolderInPlaceOfTheTemporaryFileKeepsTheSettingsFile) {
  ScratchFolder dir;
  const std::string path = dir / "config.json";
  testing::write_file(path, testing::DEFAULT_FILE);
  std::filesystem::create_directory(path + ".tmp");

  SaveResult result = save_settings(edited_record(), path);

  expect_error_names(result, EISDIR, {path + ".tmp"});
  EXPECT_EQ(testing::read_file(path), testing::DEFAULT_FILE);
  EXPECT_TRUE(std::filesystem::is_directory(path + ".tmp")) << "someone else's folder was removed";
}

// /dev/full takes the open but fails every write with ENOSPC, as a full
// disk would.
TEST(SaveSettings, FailedWriteKeepsTheSettingsFileAndRemovesTheTemporaryFile) {
  if (!testing::exists("/dev/full")) GTEST_SKIP() << "no /dev/full";
  ScratchFolder dir;
  const std::string path = dir / "config.json";
  testing::write_file(path, testing::DEFAULT_FILE);
  ASSERT_EQ(symlink("/dev/full", (path + ".tmp").c_str()), 0);

  SaveResult result = save_settings(edited_record(), path);

  expect_error_names(result, ENOSPC, {path + ".tmp"});
  EXPECT_EQ(testing::read_file(path), testing::DEFAULT_FILE);
  EXPECT_FALSE(testing::exists(path + ".tmp"));
}

TEST(SaveSettings, FailedSaveOfAMissingFileLeavesItMissing) {
  ScratchFolder dir;
  const std::string path = dir / "config.json";
  ASSERT_EQ(symlink("/dev/full", (path + ".tmp").c_str()), 0);
  EXPECT_FALSE(save_settings(edited_record(), path).ok);
  EXPECT_FALSE(testing::exists(path));
  EXPECT_FALSE(testing::exists(path + ".tmp"));
}

}  // namespace
}  // namespace arkvane
