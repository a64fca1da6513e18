// libFuzzer target for the settings loader: whatever bytes config.json
// holds, loading ends in a complete record, a good file is left as it was,
// a damaged one is replaced by the defaults, and what the loader accepts
// survives a save and a load unchanged.
#include <stdlib.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>

#include "settings/settings_store.h"
#include "settings/settings_text.h"

namespace {

void require(bool condition, const char* what) {
  if (!condition) {
    std::fprintf(stderr, "violated: %s\n", what);
    __builtin_trap();
  }
}

const std::string& scratch_config_path() {
  static const std::string path = [] {
    // tmpfs where there is one: every damaged input ends in a save with
    // fsync, which a disk makes a hundred times slower than the parsing.
    std::string pattern = access("/dev/shm", W_OK) == 0 ? "/dev/shm" : "/tmp";
    pattern += "/arkvane_settings_fuzz_XXXXXX";
    require(mkdtemp(pattern.data()) != nullptr, "scratch folder");
    static std::string folder = pattern;
    std::atexit([] {
      unlink((folder + "/config.json").c_str());
      rmdir(folder.c_str());
    });
    return pattern + "/config.json";
  }();
  return path;
}

std::string file_bytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

void check_defaults_lead(const arkvane::SettingsRecord& record) {
  const arkvane::SettingsRecord defaults = arkvane::make_default_settings();
  require(record.size() >= defaults.size(), "record has the four defaults");
  for (size_t i = 0; i < defaults.size(); ++i)
    require(record.members()[i].first == defaults.members()[i].first, "defaults lead in their order");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string bytes(reinterpret_cast<const char*>(data), size);

  std::optional<arkvane::SettingsRecord> read = arkvane::read_settings_text(bytes);
  if (read) {
    check_defaults_lead(*read);
    std::string written = arkvane::write_settings_text(*read);
    std::optional<arkvane::SettingsRecord> again = arkvane::read_settings_text(written);
    require(again.has_value(), "written text is accepted");
    require(*again == *read, "written text reads back to the same record");
    require(arkvane::write_settings_text(*again) == written, "second write gives the same bytes");
  }

  const std::string& path = scratch_config_path();
  {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  }
  arkvane::SettingsRecord loaded = arkvane::load_settings(path);
  check_defaults_lead(loaded);
  if (read) {
    require(loaded == *read, "load gives the text's record");
    require(file_bytes(path) == bytes, "a good file is left as it was");
  } else {
    require(loaded == arkvane::make_default_settings(), "a damaged file gives the defaults");
    require(file_bytes(path) == arkvane::write_settings_text(loaded), "a damaged file is replaced");
  }
  require(access((path + ".tmp").c_str(), F_OK) != 0, "no temporary file left");
  return 0;
}
