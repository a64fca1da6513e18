// Child processes on Windows, through real children (the helper program).
#include <gtest/gtest.h>
#include <windows.h>

#include <string>
#include <vector>

#include "platform/child_process.h"
#include "platform/text.h"
#include "win_test_support.h"

namespace arkvane {
namespace {

using platform::ChildExit;
using platform::ChildProcess;
using wintest::test_child;

std::shared_ptr<ChildProcess> run(std::vector<std::string> args) {
  args.insert(args.begin(), test_child());
  auto child = ChildProcess::start(args);
  EXPECT_TRUE(child->wait(std::chrono::seconds(60)));
  return child;
}

// Each argument must arrive as exactly one, unchanged: the C runtime's
// splitting undoes the quoting.
TEST(WinChildProcess, ArgumentsArriveUnchanged) {
  const std::vector<std::string> table = {
      "plain",
      "with blank",
      "",
      "tab\there",
      "quote\"inside",
      "\"quoted\"",
      "back\\slash\\",
      "ends in backslash and blank \\",
      "two before quote \\\\\"x",
      "C:\\Program Files\\Arkvane\\",
      "日本語 の 名前.rar",
      "-o C:\\作業\\arkvane_x",
      "*",
      "a\"b c\"d\\\\",
  };
  std::vector<std::string> args{"echo-args"};
  args.insert(args.end(), table.begin(), table.end());
  auto child = run(args);
  ASSERT_EQ(child->how(), ChildExit::Exited);
  ASSERT_EQ(child->exit_code(), 0);
  std::vector<std::string> got;
  const std::string& out = child->out();
  for (size_t begin = 0, end; (end = out.find('\0', begin)) != std::string::npos; begin = end + 1)
    got.push_back(out.substr(begin, end - begin));
  EXPECT_EQ(got, table);
}

TEST(WinChildProcess, ExitCodesAreReported) {
  for (int code : {0, 1, 2, 7, 255, 3000}) {
    auto child = run({"exit", std::to_string(code)});
    EXPECT_EQ(child->how(), ChildExit::Exited);
    EXPECT_EQ(child->exit_code(), code);
  }
}

TEST(WinChildProcess, RunsInTheFolderItIsGiven) {
  const std::string dir = wintest::scratch_folder("作業 フォルダ");
  auto child = ChildProcess::start({test_child(), "cwd"}, {dir});
  ASSERT_TRUE(child->wait(std::chrono::seconds(60)));
  EXPECT_EQ(child->out(), dir);
}

TEST(WinChildProcess, StandardInputGivesNothing) {
  auto child = run({"stdin"});
  EXPECT_EQ(child->out(), "read:0");
}

// Far more than a pipe's buffer on both pipes: read concurrently, neither
// blocks the child.
TEST(WinChildProcess, LargeOutputOnBothPipes) {
  const size_t size = 8 * 1024 * 1024 + 123;
  auto child = run({"flood", std::to_string(size)});
  EXPECT_EQ(child->exit_code(), 0);
  EXPECT_EQ(child->out().size(), size);
  EXPECT_EQ(child->err().size(), size);
  EXPECT_EQ(child->out().find_first_not_of('o'), std::string::npos);
  EXPECT_EQ(child->err().find_first_not_of('e'), std::string::npos);
}

// on_output hands over output while the child runs: the child goes on only
// after the handler has seen its first line.
TEST(WinChildProcess, OutputArrivesWhileTheChildRuns) {
  const std::string sentinel = wintest::scratch_folder("pieces") + "\\seen";
  auto child = ChildProcess::start({test_child(), "wait-for-file", sentinel});
  std::vector<std::string> pieces;
  child->on_output([&](std::string_view piece) {
    pieces.emplace_back(piece);
    if (piece.find("first") != std::string_view::npos) wintest::write_all(sentinel, "");
  });
  ASSERT_TRUE(child->wait(std::chrono::seconds(60)));
  EXPECT_EQ(child->exit_code(), 0) << "the child never learned that its first line was read";
  std::string joined;
  for (const auto& p : pieces) joined += p;
  EXPECT_EQ(joined, child->out());
  EXPECT_EQ(child->out(), "first\nsecond\n");
  EXPECT_GE(pieces.size(), 2u);
}

// terminate() ends the child and what it started (the job), and wait()
// returns although the grandchild held the pipes.
TEST(WinChildProcess, TerminateEndsTheWholeTree) {
  auto child = ChildProcess::start({test_child(), "grandchild"});
  DWORD grandchild = 0;
  child->on_output([&](std::string_view piece) {
    if (!grandchild) grandchild = std::stoul(std::string(piece));
  });
  EXPECT_FALSE(child->wait(std::chrono::seconds(5)));  // prints, then sleeps for ever
  ASSERT_NE(grandchild, 0u);
  HANDLE g = OpenProcess(SYNCHRONIZE, FALSE, grandchild);
  ASSERT_NE(g, nullptr);
  EXPECT_EQ(WaitForSingleObject(g, 0), static_cast<DWORD>(WAIT_TIMEOUT));
  child->terminate();
  ASSERT_TRUE(child->wait(std::chrono::seconds(30)));
  EXPECT_EQ(child->how(), ChildExit::Exited);
  EXPECT_EQ(child->exit_code(), platform::TERMINATED_EXIT_CODE);
  EXPECT_EQ(WaitForSingleObject(g, 10000), static_cast<DWORD>(WAIT_OBJECT_0)) << "the grandchild survived";
  CloseHandle(g);
  child->terminate();  // after the end: nothing happens
  child->kill();
}

TEST(WinChildProcess, WaitTimesOutThenKill) {
  auto child = ChildProcess::start({test_child(), "sleep"});
  EXPECT_FALSE(child->wait(std::chrono::milliseconds(300)));
  child->kill();
  EXPECT_TRUE(child->wait(std::chrono::seconds(30)));
  EXPECT_EQ(child->exit_code(), platform::TERMINATED_EXIT_CODE);
}

TEST(WinChildProcess, MissingProgramIsNamed) {
  for (std::string program : {std::string("C:\\nowhere\\no-such-program.exe"), std::string("no-such-program-xyz")}) {
    try {
      ChildProcess::start({program, "x"});
      ADD_FAILURE() << program << " started";
    } catch (const std::system_error& e) {
      EXPECT_NE(std::string(e.what()).find(program), std::string::npos) << e.what();
    }
  }
}

// A bare name is looked up on PATH, with ".exe" added.
TEST(WinChildProcess, BareNameIsFoundOnPath) {
  const std::string dir = wintest::scratch_folder("on path");
  wintest::copy_test_child(dir + "\\arkvane-helper.exe");
  const std::wstring old_path = [] {
    wchar_t buf[32768];
    DWORD n = GetEnvironmentVariableW(L"PATH", buf, 32768);
    return std::wstring(buf, n);
  }();
  SetEnvironmentVariableW(L"PATH", (platform::to_utf16(dir) + L";" + old_path).c_str());
  auto child = ChildProcess::start({"arkvane-helper", "exit", "42"});
  child->wait();
  SetEnvironmentVariableW(L"PATH", old_path.c_str());
  EXPECT_EQ(child->exit_code(), 42);
}

// What a child writes in the ANSI code page reads back as the same text.
// Run a second time with wine in a Japanese locale (ANSI code page 932);
// ARKVANE_EXPECT_ACP says which code page the run must have.
TEST(WinChildProcess, OutputInTheAnsiCodePageIsDecoded) {
  const UINT acp = GetACP();
  if (const char* expected = std::getenv("ARKVANE_EXPECT_ACP")) {
    ASSERT_EQ(acp, (UINT)std::atoi(expected));
  }
  std::printf("ANSI code page: %u\n", acp);
  if (acp == 932) {
    // "日本語 テスト\r\n" in CP932, a lead byte followed by a blank (no
    // trail byte), "A", and a lead byte at the very end.
    auto child = run({"bytes", "93FA967B8CEA20836583588367" "0D0A" "8120" "41" "81"});
    EXPECT_EQ(platform::decode_child_output(child->out()), "日本語 テスト\n\xEF\xBF\xBD A\xEF\xBF\xBD");
    auto text = run({"ansi", "変換ツール ①"});
    EXPECT_EQ(platform::decode_child_output(text->out()), "変換ツール ①");
  } else if (acp == 1252) {
    auto child = run({"bytes", "436166E90D0A"});
    EXPECT_EQ(platform::decode_child_output(child->out()), "Café\n");
  }
  auto ascii = run({"ansi", "plain\r\nline"});
  EXPECT_EQ(platform::decode_child_output(ascii->out()), "plain\nline");
}

}  // namespace
}  // namespace arkvane
