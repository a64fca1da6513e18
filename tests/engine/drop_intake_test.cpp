#include "engine/drop_intake.h"

#include <gtest/gtest.h>

using arkvane::keep_rar_paths;
using arkvane::parse_drop_data;

TEST(DropData, ParsesAsTkdndDeliversIt) {
  struct Case {
    std::string data;
    std::vector<std::string> paths;
  } cases[] = {
      {"a.rar b.rar", {"a.rar", "b.rar"}},
      {"{my file.rar} b.rar", {"my file.rar", "b.rar"}},
      {"a.rar   b.rar", {"a.rar", "b.rar"}},
      {"  a.rar  ", {"a.rar"}},
      {"{}", {""}},
      {"}", {""}},
      {"x{a b}", {"a b"}},
      {"{a {b} c}", {"b", "c"}},
      {"a}b", {"a", "b"}},
      {"{a b", {"a b"}},
      {"{a b}c", {"a b", "c"}},
      {"{ a.rar}", {" a.rar"}},
      {"", {}},
      {"/home/u/テスト 資料.rar", {"/home/u/テスト", "資料.rar"}},
      {"{/home/u/テスト 資料.rar}", {"/home/u/テスト 資料.rar"}},
      {"a\tb.rar c\nd.rar", {"a\tb.rar", "c\nd.rar"}},  // only the blank separates
  };
  for (auto& c : cases) EXPECT_EQ(parse_drop_data(c.data), c.paths) << "[" << c.data << "]";
}

TEST(DropData, KeepsRarPathsInAnyLetterCaseAndOrder) {
  EXPECT_EQ(keep_rar_paths({"a.txt", "B.RAR", "c.rar", "d.Rar\"", "", ".rar", "x.rar.txt", "c.rar"}),
            (std::vector<std::string>{"B.RAR", "c.rar", ".rar", "c.rar"}));
}
