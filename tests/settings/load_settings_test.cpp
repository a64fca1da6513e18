// What load_settings makes of every kind of settings file, and whether it
// leaves the file alone.
#include <sys/stat.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "settings/settings_store.h"
#include "settings_test_files.h"

namespace arkvane {
namespace {

using testing::DEFAULT_FILE;
using testing::ScratchFolder;

// Builds an expected record by calling set for each member in the given order.
SettingsRecord record_of(const JsonObject& members) {
  SettingsRecord record;
  for (const auto& [name, value] : members) record.set(name, value);
  return record;
}

// The four defaults in their order, `auto_close` and `after_convert` given,
// then `extra` members.
SettingsRecord defaults_with(JsonValue after_convert, JsonValue auto_close, const JsonObject& extra = {}) {
  // The defaults in this order also lead the saved file checked at the end of this file.
  JsonObject members = {{"after_convert", std::move(after_convert)},
                        {"output_mode", "same_folder"},
                        {"output_folder", ""},
                        {"auto_close", std::move(auto_close)}};
  members.insert(members.end(), extra.begin(), extra.end());
  return record_of(members);
}

SettingsRecord with_extra(const std::string& name, JsonValue value) {
  // The defaults are after_convert "trash" and auto_close false, as the last check of the
  // fresh-record test also shows.
  return defaults_with("trash", false, {{name, std::move(value)}});
}

SettingsRecord with_folder(std::string folder) {
  SettingsRecord record = make_default_settings();
  record.set("output_folder", std::move(folder));
  return record;
}

// For example nested_arrays(3) gives "[[[]]]".
std::string nested_arrays(int depth) { return std::string(depth, '[') + std::string(depth, ']'); }

struct LoadCase {
  const char* name;
  std::string file;
  SettingsRecord expected;
  bool rewritten;  // replaced by the default file
};

// Makes gtest name a failing case by its name instead of dumping the struct's bytes.
void PrintTo(const LoadCase& c, std::ostream* os) { *os << c.name; }

const double inf = std::numeric_limits<double>::infinity();
const double nan = std::numeric_limits<double>::quiet_NaN();

// In "repeated_name_first_place_last_value", "extra" keeps its first place but takes the value 2,
// and "after_convert" becomes "delete" in its default place; the two nesting cases set the limit,
// 511 levels accepted and 512 damaged.
const std::vector<LoadCase> load_cases = {
    // Good files: read, never written.
    {"only_auto_close", R"({"auto_close": true})", defaults_with("trash", true), false},
    {"extra_first_then_known", R"({"extra": 1, "after_convert": "keep"})",
     defaults_with("keep", false, {{"extra", 1}}), false},
    {"unexpected_values_kept", R"({"after_convert": "shred", "auto_close": "yes"})",
     defaults_with("shred", "yes"), false},
    {"empty_object", "{}", make_default_settings(), false},
    {"blanks_around_document", " \t\r\n{\"auto_close\" : true}\r\n\t ", defaults_with("trash", true), false},
    {"repeated_name_first_place_last_value",
     R"({"extra": 1, "after_convert": "keep", "extra": 2, "after_convert": "delete"})",
     defaults_with("delete", false, {{"extra", 2}}), false},
    {"repeated_name_in_nested_object", R"({"n": {"a": 1, "b": 2, "a": 3}})",
     with_extra("n", JsonObject{{"a", 3}, {"b", 2}}), false},
    {"japanese_path", "{\"output_folder\": \"D:\\\\変換済み\"}", with_folder("D:\\変換済み"), false},
    {"escapes", R"({"output_folder": "\"\\\/\b\f\n\r\t\u0000\u00e9\u5909"})",
     with_folder(std::string("\"\\/\b\f\n\r\t\0é変", 14)), false},
    {"surrogate_pair_escape", R"({"output_folder": "\ud83d\ude00"})", with_folder("😀"), false},
    {"lone_high_surrogate_escape", R"({"output_folder": "a\ud83db"})", with_folder("a\xED\xA0\xBD" "b"), false},
    {"lone_low_surrogate_escape", R"({"output_folder": "\uDE00"})", with_folder("\xED\xB8\x80"), false},
    {"high_surrogate_before_other_escape", R"({"output_folder": "\ud800\u0041"})",
     with_folder("\xED\xA0\x80" "A"), false},
    {"lone_surrogate_in_name", R"({"\udc00": 1})", with_extra("\xED\xB0\x80", 1), false},
    {"huge_whole_number", "{\"n\": -" + std::string(400, '9') + "}",
     with_extra("n", WholeNumber{"-" + std::string(400, '9')}), false},
    {"minus_zero_whole", R"({"n": -0})", with_extra("n", 0), false},
    {"real_number", R"({"n": 1E5})", with_extra("n", 100000.0), false},
    {"beyond_double_range", R"({"n": 1E400})", with_extra("n", inf), false},
    {"beyond_double_range_negative", R"({"n": -1e400})", with_extra("n", -inf), false},
    {"below_double_range", R"({"n": -1e-400})", with_extra("n", -0.0), false},
    {"nan_word", R"({"n": NaN})", with_extra("n", nan), false},
    {"infinity_word", R"({"n": Infinity})", with_extra("n", inf), false},
    {"minus_infinity_word", R"({"n": -Infinity})", with_extra("n", -inf), false},
    {"nested_values", R"({"n": [null, true, [], {}, {"k": [1.5]}]})",
     with_extra("n", JsonArray{nullptr, true, JsonArray{}, JsonObject{},
                               JsonObject{{"k", JsonArray{1.5}}}}),
     false},
    {"deepest_nesting", "{\"n\": " + nested_arrays(511) + "}", [] {
       JsonValue v = JsonArray{};
       // The start value is one array and the loop wraps it 510 more times, for 511 levels as
       // nested_arrays(511) writes.
       for (int i = 1; i < 511; ++i) v = JsonArray{v};
       return with_extra("n", v);
     }(), false},
    {"pairs_array", R"([["auto_close", true], ["x", 1], ["auto_close", 0]])",
     defaults_with("trash", 0, {{"x", 1}}), false},
    {"empty_array", "[]", make_default_settings(), false},
    {"empty_text", R"("")", make_default_settings(), false},

    // Damaged files: replaced by the defaults.
    {"empty_file", "", make_default_settings(), true},
    {"blanks_only", " \r\n\t", make_default_settings(), true},
    {"byte_order_mark", "\xEF\xBB\xBF{\"auto_close\": true}", make_default_settings(), true},
    {"unfinished_array", "[1, 2", make_default_settings(), true},
    {"unfinished_object", R"({"auto_close": true)", make_default_settings(), true},
    {"number_alone", "42", make_default_settings(), true},
    {"true_alone", "true", make_default_settings(), true},
    {"false_alone", "false", make_default_settings(), true},
    {"null_alone", "null", make_default_settings(), true},
    {"text_alone", R"("settings")", make_default_settings(), true},
    {"nan_alone", "NaN", make_default_settings(), true},
    {"array_not_of_pairs", "[1]", make_default_settings(), true},
    {"array_with_one_element_pair", R"([["a"]])", make_default_settings(), true},
    {"array_pair_without_name", "[[1, 2]]", make_default_settings(), true},
    {"trailing_text", R"({"auto_close": true} x)", make_default_settings(), true},
    {"second_document", "{}{}", make_default_settings(), true},
    {"nul_after_document", std::string("{}\0x", 4), make_default_settings(), true},
    {"trailing_comma", R"({"auto_close": true,})", make_default_settings(), true},
    {"single_quotes", R"({'auto_close': true})", make_default_settings(), true},
    {"inf_word", R"({"n": Inf})", make_default_settings(), true},
    {"minus_nan_word", R"({"n": -NaN})", make_default_settings(), true},
    {"lower_case_nan", R"({"n": nan})", make_default_settings(), true},
    {"plus_sign", R"({"n": +1})", make_default_settings(), true},
    {"leading_zero", R"({"n": 01})", make_default_settings(), true},
    {"bare_fraction_point", R"({"n": 1.})", make_default_settings(), true},
    {"raw_control_character", "{\"n\": \"a\tb\"}", make_default_settings(), true},
    {"unknown_escape", R"({"n": "\x41"})", make_default_settings(), true},
    {"short_unicode_escape", R"({"n": "\u12"})", make_default_settings(), true},
    {"utf8_stray_continuation", "{\"n\": \"\x80\"}", make_default_settings(), true},
    {"utf8_overlong", "{\"n\": \"\xC0\xAF\"}", make_default_settings(), true},
    {"utf8_encoded_surrogate", "{\"n\": \"\xED\xA0\x80\"}", make_default_settings(), true},
    {"utf8_beyond_unicode", "{\"n\": \"\xF4\x90\x80\x80\"}", make_default_settings(), true},
    {"utf8_cut_sequence", "{\"n\": \"\xE5\xA4\"}", make_default_settings(), true},
    {"utf8_latin1_byte", "{\"output_folder\": \"caf\xE9\"}", make_default_settings(), true},
    {"too_deep", "{\"n\": " + nested_arrays(512) + "}", make_default_settings(), true},
};

class LoadSettingsCase : public ::testing::TestWithParam<LoadCase> {};

TEST_P(LoadSettingsCase, GivesRecordAndRewritesOnlyDamagedFiles) {
  const LoadCase& c = GetParam();
  ScratchFolder dir;
  const std::string path = dir / "config.json";
  testing::write_file(path, c.file);
  // A good file must keep this inode, so even a rewrite with the same bytes, or a rename over it,
  // fails the case.
  const ino_t before = testing::inode_of(path);

  SettingsRecord record = load_settings(path);

  EXPECT_EQ(record, c.expected);
  if (c.rewritten) {
    // A damaged file is replaced by the default text and its own bytes go to config.json.broken.
    EXPECT_EQ(testing::read_file(path), DEFAULT_FILE);
    // The damaged file's bytes are kept beside it, whatever they are.
    EXPECT_EQ(testing::read_file(dir / "config.json.broken"), c.file);
  } else {
    EXPECT_EQ(testing::read_file(path), c.file);
    EXPECT_EQ(testing::inode_of(path), before) << "the file was replaced";
    EXPECT_FALSE(testing::exists(dir / "config.json.broken"));
  }
  // Neither temporary name may be left after a load, whichever way it went.
  EXPECT_FALSE(testing::exists(dir / "config.json.tmp"));
  EXPECT_FALSE(testing::exists(dir / "config.json.broken.tmp"));
}

// Each instance is named after its case, so names hold only letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(Files, LoadSettingsCase, ::testing::ValuesIn(load_cases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(LoadSettings, MissingFileIsCreatedWithTheDefaults) {
  ScratchFolder dir;
  const std::string path = dir / "config.json";
  EXPECT_EQ(load_settings(path), make_default_settings());
  EXPECT_EQ(testing::read_file(path), DEFAULT_FILE);
  EXPECT_FALSE(testing::exists(dir / "config.json.tmp"));
}

TEST(LoadSettings, UncreatableFileGivesTheDefaultsAndLeavesNothing) {
  ScratchFolder dir;
  testing::write_file(dir / "plain", "not a folder");
  // The parent "plain" is a regular file, so nothing can be created at this path; the load still
  // gives the defaults and "plain" keeps its bytes.
  EXPECT_EQ(load_settings(dir / "plain/config.json"), make_default_settings());
  EXPECT_EQ(testing::read_file(dir / "plain"), "not a folder");
}

TEST(LoadSettings, FolderInPlaceOfTheFileGivesTheDefaults) {
  ScratchFolder dir;
  const std::string path = dir / "config.json";
  std::filesystem::create_directory(path);
  testing::write_file(path + "/inside", "kept");
  // A folder at the file's path gives the defaults and keeps its contents, with no temporary file
  // or broken copy beside it.
  EXPECT_EQ(load_settings(path), make_default_settings());
  EXPECT_EQ(testing::read_file(path + "/inside"), "kept");
  EXPECT_FALSE(testing::exists(dir / "config.json.tmp"));
  EXPECT_FALSE(testing::exists(dir / "config.json.broken"));
}

// What cannot be read whole cannot be kept as a copy: it is not written
// over, and the program runs with the defaults.
TEST(LoadSettings, FifoIsNotWaitedOnAndIsLeftAlone) {
  ScratchFolder dir;
  const std::string path = dir / "config.json";
  // Opening a fifo to read waits for a writer, so this test only ends if the loader does not wait
  // on it.
  ASSERT_EQ(mkfifo(path.c_str(), 0600), 0);
  EXPECT_EQ(load_settings(path), make_default_settings());
  struct stat st {};
  // lstat checks the fifo itself is still there and was not replaced by a regular file.
  ASSERT_EQ(lstat(path.c_str(), &st), 0);
  EXPECT_TRUE(S_ISFIFO(st.st_mode));
  EXPECT_FALSE(testing::exists(dir / "config.json.broken"));
}

TEST(LoadSettings, OversizedFileCountsAsDamagedAndIsLeftAlone) {
  ScratchFolder dir;
  const std::string path = dir / "config.json";
  // The value alone is SETTINGS_FILE_MAX_BYTES long, and the nine characters around it make the
  // file larger than that.
  const std::string text = "{\"n\": \"" + std::string(SETTINGS_FILE_MAX_BYTES, 'a') + "\"}";
  testing::write_file(path, text);
  EXPECT_EQ(load_settings(path), make_default_settings());
  // An oversized file counts as damaged but is neither rewritten nor copied.
  EXPECT_EQ(testing::read_file(path), text);
  EXPECT_FALSE(testing::exists(dir / "config.json.broken"));
}

TEST(LoadSettings, DamagedFileWhoseCopyCannotBeWrittenIsNotWrittenOver) {
  struct Case {
    const char* name;
    // Each block runs before the load and makes the broken copy impossible to write.
    void (*block)(const std::string& broken);  // makes the copy fail
  } cases[] = {
      // A rename never replaces a folder that holds something.
      {"folder in the copy's place",
       [](const std::string& broken) {
         std::filesystem::create_directory(broken);
         testing::write_file(broken + "/inside", "x");
       }},
      // Nor is a folder at the copy's temporary name removed to make room.
      {"folder in the place of the copy's temporary file",
       [](const std::string& broken) {
         std::filesystem::create_directory(broken + ".tmp");
         testing::write_file(broken + ".tmp/inside", "x");
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ScratchFolder dir;
    const std::string path = dir / "config.json";
    // The double comma makes the file damaged.
    const std::string typo = "{\"after_convert\": \"keep\",, \"auto_close\": true}";
    testing::write_file(path, typo);
    // broken_copy_path_for gives the path the copy would take, and the block fills that path or
    // its temporary name.
    c.block(broken_copy_path_for(path));

    EXPECT_EQ(load_settings(path), make_default_settings());
    // Without a copy, the damaged file keeps its bytes and the load still gives the defaults.
    EXPECT_EQ(testing::read_file(path), typo);
    EXPECT_FALSE(testing::exists(dir / "config.json.tmp"));
  }
}

TEST(LoadSettings, AnOlderBrokenCopyIsReplacedByTheNewOne) {
  ScratchFolder dir;
  const std::string path = dir / "config.json";
  testing::write_file(path + ".broken", "an older copy");
  testing::write_file(path, "{\"auto_close\": tru}");
  EXPECT_EQ(load_settings(path), make_default_settings());
  EXPECT_EQ(testing::read_file(path), DEFAULT_FILE);
  // The new damaged bytes take the place of the older copy.
  EXPECT_EQ(testing::read_file(path + ".broken"), "{\"auto_close\": tru}");
  // The next start reads the defaults and leaves the copy alone.
  EXPECT_EQ(load_settings(path), make_default_settings());
  EXPECT_EQ(testing::read_file(path + ".broken"), "{\"auto_close\": tru}");
}

TEST(LoadSettings, StaleTemporaryFileDoesNotDisturb) {
  ScratchFolder dir;
  const std::string path = dir / "config.json";
  testing::write_file(path, R"({"auto_close": true})");
  // A half-written temporary file beside a good one changes neither the record nor the good file.
  testing::write_file(path + ".tmp", "{half");
  EXPECT_EQ(load_settings(path), defaults_with("trash", true));
  EXPECT_EQ(testing::read_file(path), R"({"auto_close": true})");
}

TEST(LoadSettings, EachRecordIsFreshAndOwnedByTheCaller) {
  ScratchFolder dir;
  SettingsRecord first = load_settings(dir / "config.json");
  // Changing the loaded record must not reach the next load, which still reads the defaults from
  // the file.
  first.set("auto_close", true);
  first.set("added", 1);
  EXPECT_EQ(load_settings(dir / "config.json"), make_default_settings());
  SettingsRecord defaults = make_default_settings();
  defaults.set("after_convert", "keep");
  // Changing one default record leaves later results of make_default_settings as they were.
  EXPECT_EQ(make_default_settings(), defaults_with("trash", false));
}

TEST(LoadSettings, ExtraMembersFollowTheDefaultsAfterTheNextSave) {
  ScratchFolder dir;
  const std::string path = dir / "config.json";
  testing::write_file(path, R"({"extra": 1, "after_convert": "keep"})");
  ASSERT_TRUE(save_settings(load_settings(path), path).ok);
  // After a save, the defaults come first in their order and the extra member follows, with
  // two-space indent, CRLF line ends and no line end after the closing brace.
  EXPECT_EQ(testing::read_file(path),
            "{\r\n"
            "  \"after_convert\": \"keep\",\r\n"
            "  \"output_mode\": \"same_folder\",\r\n"
            "  \"output_folder\": \"\",\r\n"
            "  \"auto_close\": false,\r\n"
            "  \"extra\": 1\r\n"
            "}");
}

}  // namespace
}  // namespace arkvane
