// The settings file's layout, byte for byte, and the values' texts.
#include <cmath>
#include <cstring>
#include <random>
#include <limits>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "settings/json_writer.h"
#include "settings/settings_store.h"
#include "settings/settings_text.h"
#include "settings_test_files.h"

namespace arkvane {
namespace {

// Adds members through set() in the object's order, so the record keeps that order; a repeated
// name keeps its first place but takes the later value.
SettingsRecord record_of(const JsonObject& members) {
  SettingsRecord record;
  for (const auto& [name, value] : members) record.set(name, value);
  return record;
}

// One parameterised case: a record and the exact text that save_settings must leave in the file.
struct WriteCase {
  const char* name;
  SettingsRecord record;
  std::string file;
};

// Lets gtest print only the case name in failure messages instead of the record's contents.
void PrintTo(const WriteCase& c, std::ostream* os) { *os << c.name; }

// Each expected text uses CR LF line ends, a two-space indent per level and no line end after the
// closing brace, with empty arrays and objects kept on one line as [] and {}. Control bytes below
// 0x20, NUL included, are written as escapes, while 0x7F and '/' stay as they are. The explicit
// length 12 keeps the trailing NUL inside the string. A WholeNumber "-0" is written as 0.
const std::vector<WriteCase> write_cases = {
    {"defaults", make_default_settings(), testing::DEFAULT_FILE},
    {"empty_record", SettingsRecord{}, "{}"},
    {"one_member", record_of({{"auto_close", true}}), "{\r\n  \"auto_close\": true\r\n}"},
    {"japanese_windows_path", record_of({{"output_folder", "D:\\変換済み"}}),
     "{\r\n  \"output_folder\": \"D:\\\\変換済み\"\r\n}"},
    {"escapes", record_of({{"t", std::string("\"\\\b\f\n\r\t\x01\x1f\x7f/\0", 12)}}),
     "{\r\n  \"t\": \"\\\"\\\\\\b\\f\\n\\r\\t\\u0001\\u001f\x7f/\\u0000\"\r\n}"},
    {"escapes_in_name", record_of({{"a\"b\n", nullptr}}), "{\r\n  \"a\\\"b\\n\": null\r\n}"},
    {"beyond_ascii_as_itself", record_of({{"é", "😀 Ω"}}), "{\r\n  \"é\": \"😀 Ω\"\r\n}"},
    {"lone_surrogates_as_escapes", record_of({{"\xED\xB0\x80", "a\xED\xA0\xBD" "b"}}),
     "{\r\n  \"\\udc00\": \"a\\ud83db\"\r\n}"},
    {"whole_numbers_as_read",
     record_of({{"a", 0}, {"b", -42}, {"c", WholeNumber{"123456789012345678901234567890"}}, {"d", WholeNumber{"-0"}}}),
     "{\r\n  \"a\": 0,\r\n  \"b\": -42,\r\n  \"c\": 123456789012345678901234567890,\r\n  \"d\": 0\r\n}"},
    {"nested", record_of({{"n", JsonArray{1, JsonArray{}, JsonObject{}, JsonObject{{"k", JsonArray{true, "x"}}}}}}),
     "{\r\n"
     "  \"n\": [\r\n"
     "    1,\r\n"
     "    [],\r\n"
     "    {},\r\n"
     "    {\r\n"
     "      \"k\": [\r\n"
     "        true,\r\n"
     "        \"x\"\r\n"
     "      ]\r\n"
     "    }\r\n"
     "  ]\r\n"
     "}"},
    {"empty_nested_at_top", record_of({{"a", JsonArray{}}, {"o", JsonObject{}}}),
     "{\r\n  \"a\": [],\r\n  \"o\": {}\r\n}"},
};

class WriteSettingsCase : public ::testing::TestWithParam<WriteCase> {};

// Each case saves into a fresh scratch folder. It then checks the file's bytes, that success
// carries no error, and that no config.json.tmp remains.
TEST_P(WriteSettingsCase, FileHoldsExactlyTheseBytes) {
  const WriteCase& c = GetParam();
  testing::ScratchFolder dir;
  const std::string path = dir / "config.json";
  SaveResult result = save_settings(c.record, path);
  // Stops this case at once and prints the error text if saving failed.
  ASSERT_TRUE(result.ok) << result.error.value_or("");
  EXPECT_FALSE(result.error);
  EXPECT_EQ(testing::read_file(path), c.file);
  EXPECT_FALSE(testing::exists(dir / "config.json.tmp"));
}

// Each instantiation is named after WriteCase::name, so names must consist of letters, digits and
// underscores.
INSTANTIATE_TEST_SUITE_P(Records, WriteSettingsCase, ::testing::ValuesIn(write_cases),
                         [](const auto& info) { return std::string(info.param.name); });

struct RealCase {
  double value;
  const char* text;
};

// Finite values get the shortest text that reads back, always with a fraction or an exponent. For
// example, 1e15 is still written out in full as "1000000000000000.0", while 1e16 becomes "1e+16".
// Likewise 1e-4 is "0.0001", but 1e-5 is "1e-05" with a two-digit exponent. NaN and the infinities
// are spelled out as words.
TEST(FormatRealNumber, ShortestRoundTripWithFractionOrExponent) {
  const double inf = std::numeric_limits<double>::infinity();
  const RealCase cases[] = {
      {1e5, "100000.0"},
      {1.5, "1.5"},
      {0.0, "0.0"},
      {-0.0, "-0.0"},
      {0.1, "0.1"},
      {1.0 / 3, "0.3333333333333333"},
      {123.456, "123.456"},
      {1e-4, "0.0001"},
      {1.5e-4, "0.00015"},
      {1e-5, "1e-05"},
      {-2.5e-7, "-2.5e-07"},
      {1e15, "1000000000000000.0"},
      {9999999999999998.0, "9999999999999998.0"},
      {1e16, "1e+16"},
      {1.5e16, "1.5e+16"},
      {1e100, "1e+100"},
      {1.7976931348623157e308, "1.7976931348623157e+308"},
      {5e-324, "5e-324"},
      {2.2250738585072014e-308, "2.2250738585072014e-308"},
      {std::numeric_limits<double>::quiet_NaN(), "NaN"},
      {inf, "Infinity"},
      {-inf, "-Infinity"},
  };
  // Streaming c.text names the failing case.
  for (const RealCase& c : cases) EXPECT_EQ(format_real_number(c.value), c.text) << c.text;
}

// A fixed seed makes the 200000 random bit patterns the same on every run; NaN and infinity
// patterns are skipped.
TEST(FormatRealNumber, EveryFiniteDoubleReadsBack) {
  std::mt19937_64 random(20240611);
  for (int i = 0; i < 200000; ++i) {
    uint64_t bits = random();
    double d;
    std::memcpy(&d, &bits, sizeof d);
    if (!std::isfinite(d)) continue;
    std::string text = format_real_number(d);
    // A '.' or 'e' must be present so the text reads back as a real and not as a whole number.
    ASSERT_TRUE(text.find_first_of(".e") != std::string::npos) << text;
    double back = std::strtod(text.c_str(), nullptr);
    // Comparing bits, not values, also catches a sign lost from -0.0.
    ASSERT_EQ(std::memcmp(&back, &d, sizeof d), 0) << text;
  }
}

// Every bad record must fail with an error that names the path. The earlier content "previous"
// must stay untouched, and no .tmp file may be left behind.
TEST(SaveSettings, UnwritableTextsAreRefusedBeforeTouchingTheFile) {
  const SettingsRecord bad_records[] = {
      record_of({{"output_folder", "caf\xE9"}}),       // Latin-1, not UTF-8
      record_of({{"\xFF", 1}}),                         // in a name
      record_of({{"n", JsonArray{"\xC0\xAF"}}}),       // overlong, nested
      record_of({{"n", WholeNumber{"12a"}}}),          // no number
      record_of({{"n", WholeNumber{"007"}}}),
  };
  // A fresh folder per record keeps a leftover from one record from hiding a fault in the next.
  for (const SettingsRecord& record : bad_records) {
    testing::ScratchFolder dir;
    const std::string path = dir / "config.json";
    testing::write_file(path, "previous");
    SaveResult result = save_settings(record, path);
    EXPECT_FALSE(result.ok);
    ASSERT_TRUE(result.error);
    EXPECT_NE(result.error->find(path), std::string::npos) << *result.error;
    EXPECT_EQ(testing::read_file(path), "previous");
    EXPECT_FALSE(testing::exists(path + ".tmp"));
  }
}

// Setting an existing name replaces its value in place, so "b" stays first with 3 and size counts
// distinct names.
TEST(SettingsRecord, KeepsFirstInsertionOrder) {
  SettingsRecord record;
  record.set("b", 1);
  record.set("a", 2);
  record.set("b", 3);
  record.set("c", 4);
  ASSERT_EQ(record.size(), 3u);
  EXPECT_EQ(record.members()[0], (JsonMember{"b", 3}));
  EXPECT_EQ(record.members()[1], (JsonMember{"a", 2}));
  EXPECT_EQ(record.members()[2], (JsonMember{"c", 4}));
  EXPECT_EQ(*record.get("b"), JsonValue(3));
  // A missing name gives a null pointer rather than an error.
  EXPECT_EQ(record.get("missing"), nullptr);
}

// The defaults come in a fixed order. The typed accessors return pointers that are null when the
// type does not match, as as_text on the bool shows.
TEST(SettingsRecord, DefaultsInTheirOrderWithTextAndBoolAccess) {
  SettingsRecord defaults = make_default_settings();
  std::vector<std::string> names;
  for (const auto& member : defaults) names.push_back(member.first);
  EXPECT_EQ(names, (std::vector<std::string>{"after_convert", "output_mode", "output_folder", "auto_close"}));
  EXPECT_EQ(*defaults.get(KEY_AFTER_CONVERT)->as_text(), "trash");
  EXPECT_EQ(*defaults.get(KEY_OUTPUT_MODE)->as_text(), "same_folder");
  EXPECT_EQ(*defaults.get(KEY_OUTPUT_FOLDER)->as_text(), "");
  EXPECT_EQ(*defaults.get(KEY_AUTO_CLOSE)->as_bool(), false);
  EXPECT_EQ(defaults.get(KEY_AUTO_CLOSE)->as_text(), nullptr);
}

// Zero of any kind counts as falsy, including the whole number -0 and the real -0.0, as do empty
// containers and empty text. NaN, infinity and texts such as "false", "0" or " " count as truthy.
TEST(IsTruthy, FollowsTheTruthRule) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const JsonValue falsy[] = {false, nullptr, 0, WholeNumber{"-0"}, 0.0, -0.0, "", JsonArray{}, JsonObject{}};
  const JsonValue truthy[] = {true, 1, -1, WholeNumber{"100000000000000000000000"}, 0.5, nan,
                              std::numeric_limits<double>::infinity(), "false", "0", " ",
                              JsonArray{false}, JsonObject{{"a", nullptr}}};
  // The message shows the failing value in the same form as the settings writer would write it.
  for (const JsonValue& v : falsy) EXPECT_FALSE(is_truthy(v)) << write_settings_text(record_of({{"v", v}}));
  for (const JsonValue& v : truthy) EXPECT_TRUE(is_truthy(v)) << write_settings_text(record_of({{"v", v}}));
}

// Zero counts as false however it is spelled in a file, whether with a sign, a fraction or an
// exponent, once read_settings_text has parsed it.
TEST(IsTruthy, ZeroAsReadFromAFileIsFalse) {
  for (const char* zero : {"0", "-0", "0.0", "-0.0", "0e5", "0E-7", "-0.000e+3"}) {
    auto record = read_settings_text(std::string("{\"auto_close\": ") + zero + "}");
    ASSERT_TRUE(record) << zero;
    EXPECT_FALSE(is_truthy(*record->get("auto_close"))) << zero;
  }
}

}  // namespace
}  // namespace arkvane
