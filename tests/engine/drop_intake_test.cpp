#include "engine/drop_intake.h"

#include <gtest/gtest.h>

using arkvane::keep_dropped_archives;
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

TEST(DropData, KeepsAbsoluteRarPathsInAnyLetterCaseAndOrder) {
  EXPECT_EQ(keep_dropped_archives({"/a.txt", "/B.RAR", "/u/c.rar", "/d.Rar\"", "", "/.rar",
                                   "/x.rar.txt", "/u/c.rar"}),
            (std::vector<std::string>{"/B.RAR", "/u/c.rar", "/.rar", "/u/c.rar"}));
}

TEST(DropData, KeepsOnlyAbsolutePaths) {
  using S = arkvane::PathStyle;
  struct Case {
    std::string data;
    S style;
    std::vector<std::string> kept;
  } cases[] = {
      // What the brace rule cuts out of a name is relative: never kept.
      {"{/home/u/my {x.rar}", S::Posix, {}},
      {"{/home/u/a{b}c.rar}", S::Posix, {}},
      {"/home/u/ok.rar x.rar ./y.rar ../z.rar ~/w.rar", S::Posix, {"/home/u/ok.rar"}},
      {"{/home/u/my file.rar} /srv/b.RAR", S::Posix, {"/home/u/my file.rar", "/srv/b.RAR"}},
      {"C:\\a.rar c:/b.rar D:c.rar \\a.rar C:", S::Windows, {"C:\\a.rar", "c:/b.rar"}},
      {"\\\\srv\\share\\x.rar \\\\srv\\x.rar \\\\\\share\\x.rar //srv/share/y.rar",
       S::Windows, {"\\\\srv\\share\\x.rar", "//srv/share/y.rar"}},
      {"/home/u/a.rar", S::Windows, {}},
      {"C:\\a.rar", S::Posix, {}},
  };
  for (auto& c : cases)
    EXPECT_EQ(keep_dropped_archives(parse_drop_data(c.data), c.style), c.kept) << "[" << c.data << "]";
}
