// load_settings() and save_settings() without a path use config.json beside
// the running executable.
#include <unistd.h>

#include <filesystem>

#include <gtest/gtest.h>

#include "settings/settings_store.h"
#include "settings_test_files.h"

namespace arkvane {
namespace {

TEST(ConfigPath, IsConfigJsonBesideTheExecutable) {
  // Reading /proc/self/exe as a link gives the test binary's own path, and config.json is expected
  // in its folder.
  const auto beside = std::filesystem::read_symlink("/proc/self/exe").parent_path() / "config.json";
  EXPECT_EQ(config_path(), beside.string());
}

TEST(ConfigPath, LoadAndSaveWithoutAPathUseIt) {
  const std::string path = config_path();
  // With the file gone, the load without a path must create it holding the default text.
  std::filesystem::remove(path);

  EXPECT_EQ(load_settings(), make_default_settings());
  EXPECT_EQ(testing::read_file(path), testing::DEFAULT_FILE);

  SettingsRecord record = make_default_settings();
  record.set("auto_close", true);
  ASSERT_TRUE(save_settings(record).ok);
  EXPECT_EQ(load_settings(), record);
  // A load with the path spelled out gives the same record as the load without one.
  EXPECT_EQ(load_settings(path), record);
  std::filesystem::remove(path);
}

}  // namespace
}  // namespace arkvane
