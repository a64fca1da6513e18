#include "platform/child_process.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <optional>
#include <thread>

using arkvane::platform::ChildExit;
using arkvane::platform::ChildProcess;
using namespace std::chrono_literals;

namespace {
std::shared_ptr<ChildProcess> sh(const std::string& script) {
  return ChildProcess::start({"/bin/sh", "-c", script});
}
// A process that has ended but whose parent is gone may stay a zombie in a
// container whose init does not reap: count that as ended.
bool alive(pid_t pid) {
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string line;
  if (!std::getline(stat, line)) return false;
  auto close = line.rfind(')');
  return close != std::string::npos && close + 2 < line.size() && line[close + 2] != 'Z';
}
}  // namespace

TEST(ChildProcess, CapturesBothStreamsAndExitCode) {
  auto c = sh("printf 'out\\n'; printf 'err' >&2; exit 3");
  ASSERT_TRUE(c->wait());
  EXPECT_EQ(c->how(), ChildExit::Exited);
  EXPECT_EQ(c->exit_code(), 3);
  EXPECT_EQ(c->out(), "out\n");
  EXPECT_EQ(c->err(), "err");
}

TEST(ChildProcess, LargeOutputOnBothPipesDoesNotDeadlock) {
  // 8 MB on each stream, interleaved: a reader of one pipe at a time would hang.
  auto c = sh("i=0; while [ $i -lt 8 ]; do head -c 1048576 /dev/zero; "
              "head -c 1048576 /dev/zero >&2; i=$((i+1)); done");
  ASSERT_TRUE(c->wait(30s));
  EXPECT_EQ(c->out().size(), 8u << 20);
  EXPECT_EQ(c->err().size(), 8u << 20);
}

TEST(ChildProcess, StdinIsTheNullDevice) {
  // A child that reads a prompt's answer gets end of file at once.
  auto c = sh("if read x; then echo got; else echo eof; fi");
  ASSERT_TRUE(c->wait(10s));
  EXPECT_EQ(c->out(), "eof\n");
}

TEST(ChildProcess, TimeOutLeavesChildRunningUntilKilled) {
  auto c = sh("sleep 30");
  EXPECT_FALSE(c->wait(100ms));
  EXPECT_TRUE(alive(c->pid()));
  c->kill();
  ASSERT_TRUE(c->wait(5s));
  EXPECT_EQ(c->how(), ChildExit::Signaled);
  EXPECT_EQ(c->exit_code(), SIGKILL);
}

TEST(ChildProcess, TerminateFromAnotherThreadEndsTheWholeGroup) {
  auto dir = std::filesystem::temp_directory_path() / ("cp_test_" + std::to_string(getpid()));
  std::filesystem::create_directories(dir);
  auto pidfile = (dir / "grandchild").string();
  // The grandchild writes its pid then sleeps; the group signal must reach it.
  auto c = sh("sleep 30 & echo $! > '" + pidfile + "'; wait");
  pid_t grandchild = 0;
  for (int i = 0; i < 200 && grandchild == 0; ++i) {
    std::ifstream f(pidfile);
    f >> grandchild;
    if (!grandchild) std::this_thread::sleep_for(10ms);
  }
  ASSERT_GT(grandchild, 0);
  std::thread t([c] {
    std::this_thread::sleep_for(50ms);
    c->terminate();
  });
  ASSERT_TRUE(c->wait(10s));
  t.join();
  EXPECT_EQ(c->how(), ChildExit::Signaled);
  for (int i = 0; i < 100 && alive(grandchild); ++i) std::this_thread::sleep_for(10ms);
  EXPECT_FALSE(alive(grandchild));
  c->terminate();  // after the end: ignored
  std::filesystem::remove_all(dir);
}

// A child dies with the program: a helper process (a forked copy of this
// test) starts a child through the platform API and is then killed with
// SIGKILL, which leaves it no chance to end the child itself; the child
// must end on its own shortly after instead of running on.
TEST(ChildProcess, ChildEndsWhenTheProgramIsKilled) {
  int report[2];
  ASSERT_EQ(::pipe(report), 0);
  const pid_t helper = ::fork();
  ASSERT_GE(helper, 0);
  if (helper == 0) {
    ::close(report[0]);
    pid_t started = -1;
    try {
      auto c = ChildProcess::start({"sleep", "60"});
      started = c->pid();
      (void)!::write(report[1], &started, sizeof started);
      for (;;) ::pause();
    } catch (...) {
      (void)!::write(report[1], &started, sizeof started);
    }
    ::_exit(1);
  }
  ::close(report[1]);
  pid_t child = -1;
  const bool reported = ::read(report[0], &child, sizeof child) == static_cast<ssize_t>(sizeof child);
  ::close(report[0]);
  ::kill(helper, SIGKILL);
  int status;
  ASSERT_EQ(::waitpid(helper, &status, 0), helper);
  ASSERT_TRUE(reported && child > 0) << "the helper could not start its child";
  for (int i = 0; i < 1000 && alive(child); ++i) std::this_thread::sleep_for(10ms);
  const bool survived = alive(child);
  if (survived) ::kill(child, SIGKILL);
  EXPECT_FALSE(survived) << "the child ran on after the program was killed";
}

TEST(ChildProcess, GrandchildHoldingThePipesDoesNotHoldTheWait) {
  auto c = sh("sleep 5 & echo done");
  auto t0 = std::chrono::steady_clock::now();
  ASSERT_TRUE(c->wait(10s));
  EXPECT_LT(std::chrono::steady_clock::now() - t0, 4s);
  EXPECT_EQ(c->out(), "done\n");
}

TEST(ChildProcess, ProgramThatCannotStartThrowsWithItsName) {
  auto plain = std::filesystem::temp_directory_path() / "arkvane_not_executable";
  std::ofstream(plain) << "x";
  std::filesystem::permissions(plain, std::filesystem::perms::owner_read);
  for (std::string prog : {std::string("/nonexistent/prog"), std::string("no-such-program-arkvane"), plain.string()}) {
    try {
      ChildProcess::start({prog});
      ADD_FAILURE() << prog << " started";
    } catch (const std::system_error& e) {
      EXPECT_NE(std::string(e.what()).find(prog), std::string::npos) << e.what();
    }
  }
  std::filesystem::remove(plain);
}

TEST(ChildProcess, WorkingFolderAndArgumentsArePassedAsData) {
  auto c = ChildProcess::start({"/bin/sh", "-c", "pwd; printf '%s|' \"$@\"", "sh",
                                "a b", "$(x)", "[y]", ""},
                               {.working_dir = "/usr"});
  ASSERT_TRUE(c->wait(10s));
  EXPECT_EQ(c->out(), "/usr\na b|$(x)|[y]||");
}

// poll() refuses more descriptors than RLIMIT_NOFILE allows (EINVAL): the
// wait must still end only once the child has ended and been reaped, with
// its real exit status, both with and without a time-out.
TEST(ChildProcess, WaitThatCannotPollStillReapsTheChild) {
  struct Case {
    const char* name;
    std::optional<std::chrono::milliseconds> timeout;
  } cases[] = {{"no time-out", std::nullopt}, {"time-out", 20s}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto child = sh("sleep 0.3; printf done; exit 5");
    rlimit old{};
    ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &old), 0);
    rlimit tight{1, old.rlim_max};  // below the descriptors wait() polls
    ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &tight), 0);
    bool ended = child->wait(c.timeout);
    ::setrlimit(RLIMIT_NOFILE, &old);
    EXPECT_TRUE(ended);
    EXPECT_EQ(child->how(), ChildExit::Exited);
    EXPECT_EQ(child->exit_code(), 5);
    EXPECT_EQ(child->out(), "done");
    EXPECT_FALSE(alive(child->pid()));
  }
}

TEST(ChildProcess, OutputArrivesWhileTheChildRuns) {
  // The child goes on only once the reader has seen its first words: a
  // child whose output were handed over at its end would never finish.
  const auto marker = std::filesystem::temp_directory_path() /
                      ("arkvane_output_seen_" + std::to_string(::getpid()));
  std::filesystem::remove(marker);
  auto c = ChildProcess::start(
      {"/bin/sh", "-c", "printf first; while [ ! -e \"$1\" ]; do sleep 0.01; done; printf second",
       "sh", marker.string()});
  std::string seen;
  c->on_output([&](std::string_view piece) {
    seen += piece;
    if (seen.find("first") != std::string::npos) std::ofstream(marker).put('x');
  });
  const bool ended = c->wait(20s);
  if (!ended) {
    c->kill();
    c->wait();
  }
  std::filesystem::remove(marker);
  ASSERT_TRUE(ended) << "the first words were not delivered while the child ran";
  EXPECT_EQ(seen, "firstsecond");
  EXPECT_EQ(c->out(), "firstsecond");
}

TEST(ChildProcess, PiecesOfLargeOutputAddUpToAllOfIt) {
  auto c = ChildProcess::start(
      {"/bin/sh", "-c", "i=0; while [ $i -lt 200 ]; do echo line $i; echo e$i >&2; i=$((i+1)); done"});
  std::string seen;
  c->on_output([&](std::string_view piece) { seen += piece; });
  ASSERT_TRUE(c->wait(30s));
  EXPECT_EQ(seen, c->out());
  EXPECT_NE(seen.find("line 199\n"), std::string::npos);
  EXPECT_EQ(seen.find("e199"), std::string::npos) << "standard error is not output";
}
