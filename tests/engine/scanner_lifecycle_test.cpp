// No scanner helper outlives its program: not after a normal end, not after
// the idle time, not after SIGTERM or SIGKILL of the program, between two
// batches or during one. The program here is the engine in this test
// process, or the small host program around it (scan_host.cpp) that a test
// ends from outside.
#include <signal.h>

#include "clamav_test_support.h"

namespace arkvane::testing {
namespace {

using namespace std::chrono_literals;

TEST_F(ClamavTest, HelperEndsWithTheEngineAndAfterTheIdleTime) {
  set("after_convert", "keep");
  for (bool idle : {false, true}) {
    SCOPED_TRACE(idle ? "idle" : "engine ends");
    engine.reset();
    engine = std::make_unique<ConversionEngine>(
        view, settings,
        EngineConfig{ARKVANE_7Z, helper_scanner(db), 120s, (root / "tmp").string(), true,
                     idle ? 1500ms : std::chrono::milliseconds(std::chrono::minutes(5))});
    std::vector<int> during;
    view.on_log = [&](const std::string& line) {
      if (line == "  ZIP作成中...") during = helpers_of(::getpid());
    };
    run({make_rar(std::string(idle ? "idle" : "end") + ".rar")});
    view.on_log = nullptr;
    ASSERT_EQ(during.size(), 1u) << view.joined();
    if (!idle) {
      EXPECT_TRUE(process_lives(during[0]));  // it stays for the next batch
      engine.reset();
      EXPECT_FALSE(process_lives(during[0]));  // ended and reaped with its owner
      continue;
    }
    EXPECT_TRUE(all_gone(during, 10s));
    // The next batch starts another, which converts as the first did.
    run({make_rar("after idle.rar", {{"x/eicar.com", EICAR}})});
    EXPECT_NE(view.joined().find(std::string("  検出: x/eicar.com: ") + EICAR_FOUND), std::string::npos)
        << view.joined();
    const auto again = helpers_of(::getpid());
    ASSERT_EQ(again.size(), 1u);
    EXPECT_NE(again, during);
  }
}

/// The host program, read as it runs.
struct Host {
  std::shared_ptr<platform::ChildProcess> process;
  std::shared_ptr<std::string> out = std::make_shared<std::string>();

  /// Waits (reading its output) until `text` has been said `times` times.
  bool said(const std::string& text, int times, std::chrono::milliseconds limit) {
    const auto end = std::chrono::steady_clock::now() + limit;
    for (;;) {
      int n = 0;
      for (size_t pos = out->find(text); pos != std::string::npos; pos = out->find(text, pos + 1)) ++n;
      if (n >= times) return true;
      if (std::chrono::steady_clock::now() >= end) return false;
      if (process->wait(20ms)) return false;  // ended without saying it
    }
  }
};

TEST_F(ClamavTest, HelperGoesWithItsProgramHoweverTheProgramEnds) {
  enum class When { BetweenBatches, DuringABatch, AfterItsLastBatch };
  struct Case {
    const char* name;
    When when;
    int signal;  // 0: the program ends by itself
  } cases[] = {
      {"SIGTERM between batches", When::BetweenBatches, SIGTERM},
      {"SIGKILL between batches", When::BetweenBatches, SIGKILL},
      {"SIGTERM during a batch", When::DuringABatch, SIGTERM},
      {"SIGKILL during a batch", When::DuringABatch, SIGKILL},
      {"normal end", When::AfterItsLastBatch, 0},
  };
  std::vector<std::pair<std::string, std::string>> files;
  for (int i = 0; i < 20; ++i) files.push_back({"f" + std::to_string(i) + ".txt", "text"});
  const std::string first = make_rar("first.rar");
  const std::string second = make_rar("second.rar", files);
  // The second batch's scan lasts a few seconds: it is still going when
  // the program is ended.
  ScopedEnv slow("ARKVANE_SCAN_TEST_DELAY_MS", "300");
  // libclamav's temporary files go below TMPDIR, in a folder of the helper's.
  const fs::path scratch = root / "scan tmp";
  fs::create_directories(scratch);
  ScopedEnv tmpdir("TMPDIR", scratch.string());
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const fs::path go = root / "go";
    fs::remove(go);
    std::vector<std::string> argv{ARKVANE_SCAN_HOST, ARKVANE_SCAN, db.string(), (root / "tmp").string(),
                                  go.string(), first};
    if (c.when != When::AfterItsLastBatch) argv.push_back(second);
    Host host{platform::ChildProcess::start(argv)};
    host.process->on_output([out = host.out](std::string_view s) { out->append(s); });
    ASSERT_TRUE(host.said("batch done 1", 1, 60s)) << *host.out << host.process->err();
    const std::vector<int> helpers = helpers_of(host.process->pid());
    ASSERT_EQ(helpers.size(), 1u) << *host.out;
    EXPECT_FALSE(fs::is_empty(scratch));  // the helper's folder is there
    if (c.when == When::AfterItsLastBatch) {
      write_file(go, "");  // the end
      ASSERT_TRUE(host.process->wait(30s));
      EXPECT_EQ(host.process->how(), platform::ChildExit::Exited);
      EXPECT_EQ(host.process->exit_code(), 0);
    } else {
      if (c.when == When::DuringABatch) {
        write_file(go, "");
        ASSERT_TRUE(host.said("log:   ウイルスチェック中...", 2, 60s)) << *host.out;
        std::this_thread::sleep_for(500ms);
        ASSERT_TRUE(process_lives(helpers[0]));
        EXPECT_EQ(host.out->find("batch done 2"), std::string::npos);  // still scanning
      }
      ::kill(host.process->pid(), c.signal);
      ASSERT_TRUE(host.process->wait(30s));
      if (c.signal == SIGTERM) {
        // Ended as a confirmed close: its working folder is gone too.
        EXPECT_EQ(host.process->how(), platform::ChildExit::Exited) << host.process->err();
        EXPECT_EQ(leftover_working_folders(), 0);
      }
    }
    EXPECT_TRUE(all_gone(helpers, 5s));
    // Nothing of libclamav's is left, but where the program itself was
    // killed and nobody was left to clear it.
    if (c.signal != SIGKILL) {
      EXPECT_TRUE(fs::is_empty(scratch));
    }
    for (auto& e : fs::directory_iterator(scratch)) fs::remove_all(e.path());
    EXPECT_TRUE(helpers_of(host.process->pid()).empty());
  }
}

}  // namespace
}  // namespace arkvane::testing
