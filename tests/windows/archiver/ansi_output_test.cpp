// What res\7z.exe writes is in the ANSI code page, as the program decodes
// its children's output (GetACP). Run once in wine's default locale and once
// with LANG=ja_JP.UTF-8 (ARKVANE_WINE_LANG), where the code page is 932.
#include <windows.h>
#include <gtest/gtest.h>

#include <cstdlib>

#include "rar_writer.h"
#include "win_files.h"

using namespace arkvane::testing;
using namespace arkvane::wintest;
using Kind = RarEntry::Kind;

TEST(AnsiOutput, NamesAreWrittenInTheAnsiCodePageAndWhatItLacksAsQuestionMarks) {
  const UINT acp = ::GetACP();
  std::printf("ANSI code page under wine: %u\n", acp);
  if (const char* want = std::getenv("ARKVANE_EXPECT_ACP")) {
    ASSERT_EQ(acp, static_cast<UINT>(std::atoi(want)));
  }
  // 日本語 in CP932, written out byte by byte; 1252 has none of it. 한 (Hangul)
  // is in neither.
  std::string japanese;
  if (acp == 932) japanese = "\x93\xFA\x96\x7B\x8C\xEA";
  else if (acp == 1252) japanese = "???";
  else GTEST_SKIP() << "no expectation for code page " << acp;

  const std::string dir = fresh_folder("ansi");
  // ':' makes each name one Windows cannot hold: the RENAMED lines carry
  // the archive's names, the extracted files the new ones.
  write_file(dir + "\\names.rar", rar_bytes({{Kind::File, "日本語:1.txt", "ja"}, {Kind::File, "한:2.txt", "ko"}}));
  const RunResult r = run(archiver_exe(), {"x", "-y", "-o" + dir + "\\out", dir + "\\names.rar"});
  EXPECT_EQ(r.exit_code, 0u) << r.err;
  EXPECT_NE(r.err.find("WARNING: RENAMED: " + japanese + ":1.txt: extracted as \"" + japanese + "_1.txt\""),
            std::string::npos)
      << r.err;
  EXPECT_NE(r.err.find("WARNING: RENAMED: ?:2.txt: extracted as \"?_2.txt\""), std::string::npos) << r.err;
  // The files themselves keep their whole names.
  const std::map<std::string, std::string> want{{"日本語_1.txt", "ja"}, {"한_2.txt", "ko"}};
  EXPECT_EQ(tree_of(dir + "\\out"), want);
}

// Told -sccUTF-8 (as the program tells it), the same lines come in UTF-8
// whatever the code page: every name as the archive has it.
TEST(AnsiOutput, WithSccUtf8EveryNameIsWrittenWhole) {
  const std::string dir = fresh_folder("utf8");
  write_file(dir + "\\names.rar", rar_bytes({{Kind::File, "日本語:1.txt", "ja"}, {Kind::File, "한:2.txt", "ko"}}));
  const RunResult r = run(archiver_exe(), {"x", "-y", "-sccUTF-8", "-o" + dir + "\\out", dir + "\\names.rar"});
  EXPECT_EQ(r.exit_code, 0u) << r.err;
  EXPECT_NE(r.err.find("WARNING: RENAMED: 日本語:1.txt: extracted as \"日本語_1.txt\""), std::string::npos) << r.err;
  EXPECT_NE(r.err.find("WARNING: RENAMED: 한:2.txt: extracted as \"한_2.txt\""), std::string::npos) << r.err;
  const RunResult bad = run(archiver_exe(), {"x", "-y", "-sccKOI8", "-o" + dir + "\\out2", dir + "\\names.rar"});
  EXPECT_EQ(bad.exit_code, 7u) << bad.err;
}
