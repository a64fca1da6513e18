// The life of runs and their working folders: each run owns its worker,
// the program's end waits for every one of them, a worker that cannot be
// started fails its run, a child that ignores the end request is killed,
// and folders left by a crash are removed while folders in use stay.
#include <condition_variable>
#include <cstring>
#include <sstream>
#include <system_error>
#include <thread>

#include "../platform/fs_test_support.h"
#include "engine_test_support.h"
#include "platform/child_process.h"
#include "platform/working_dir.h"

namespace arkvane::testing {
namespace {

using Line = RecordingView::Line;
using namespace std::chrono_literals;

/// Holds a thread at one point until released.
class Gate {
 public:
  void hold() {
    std::unique_lock l(m_);
    reached_ = true;
    cv_.notify_all();
    cv_.wait(l, [&] { return open_; });
  }
  bool wait_reached(std::chrono::milliseconds limit) {
    std::unique_lock l(m_);
    return cv_.wait_for(l, limit, [&] { return reached_; });
  }
  void open() {
    std::lock_guard l(m_);
    open_ = true;
    cv_.notify_all();
  }

 private:
  std::mutex m_;
  std::condition_variable cv_;
  bool reached_ = false, open_ = false;
};

/// A stand-in archiver that ignores the request to end and keeps writing
/// into the folder it was given (-oFOLDER), as a stuck decoder might.
std::string stubborn_archiver_body() {
  return "trap '' TERM\n"
         "for a; do case \"$a\" in -o*) d=\"${a#-o}\";; esac; done\n"
         "mkdir -p \"$d/deep/er\"\n"
         "i=0; while :; do i=$((i+1)); echo data > \"$d/deep/er/f$i\"; sleep 0.01; done\n";
}

std::string stored_archive(const fs::path& base, size_t megabytes) {
  std::string data(megabytes << 20, '\0');
  for (size_t i = 0; i < data.size(); ++i) data[i] = static_cast<char>((i * 2654435761u) >> 24);
  return write_rar(base.string(), {{RarEntry::Kind::File, "big.bin", data}}).front();
}

// A run that has cleared is_processing but not yet returned must still count:
// a second run started in that gap, and the program's end after both, must
// find every worker. (Under the sanitizer build a missed worker shows as a
// use after free or a race; here it shows as a folder left or a run cut off.)
TEST_F(EngineTest, RunStartedWhileThePreviousWorkerIsLeavingIsWaitedFor) {
  set("after_convert", "keep");
  auto a = make_rar("a.rar");
  auto b = stored_archive(root / "b", 64);
  // The real archiver behind a pause: run B is surely still going at the end.
  auto slow = script("slow7z", std::string("sleep 0.5\nexec '") + ARKVANE_7Z + "' \"$@\"\n");
  make_engine(slow);
  Gate gate;
  std::atomic<int> runs_done{0};
  engine->test_seams.after_run = [&] {
    if (++runs_done == 1) gate.hold();
  };
  ASSERT_TRUE(engine->start_batch({a}));
  ASSERT_TRUE(gate.wait_reached(60s)) << view.joined();
  EXPECT_FALSE(engine->is_processing);
  ASSERT_TRUE(engine->start_batch({b}));  // accepted: run A has ended its run
  gate.open();
  for (int i = 0; i < 500 && leftover_working_folders() == 0; ++i) std::this_thread::sleep_for(10ms);
  ASSERT_EQ(leftover_working_folders(), 1) << "run B is not under way";
  EXPECT_FALSE(engine->wait_until_idle(50ms)) << "run B counts as running";

  EXPECT_TRUE(engine->shutdown(10s));
  EXPECT_EQ(runs_done, 2);
  EXPECT_EQ(view.snapshot().back(), (Line{"\n--- 処理を中断しました ---", ""})) << view.joined();
  EXPECT_EQ(leftover_working_folders(), 0);
  EXPECT_TRUE(fs::exists(root / "a.zip"));
  EXPECT_FALSE(fs::exists(root / "b.zip"));
  EXPECT_FALSE(engine->start_batch({a})) << "no run starts after the end";
  EXPECT_FALSE(engine->is_processing);
  engine.reset();  // joins; nothing of either run is left to touch the view
}

TEST_F(EngineTest, WorkerThatCannotBeStartedFailsTheRunAndClearsTheState) {
  set("after_convert", "keep");
  auto a = make_rar("a.rar");
  make_engine();
  engine->test_seams.before_worker_start = [] {
    throw std::system_error(EAGAIN, std::generic_category(), "thread");
  };
  EXPECT_FALSE(engine->start_batch({a}));
  EXPECT_FALSE(engine->is_processing);
  EXPECT_FALSE(engine->cancel_requested);
  auto lines = view.snapshot();
  ASSERT_EQ(lines.size(), 1u) << view.joined();
  EXPECT_EQ(lines[0].text.rfind("⚠ 処理を開始できませんでした: thread: ", 0), 0u) << lines[0].text;
  EXPECT_EQ(lines[0].tag, "error");
  EXPECT_TRUE(fs::exists(a));

  engine->test_seams.before_worker_start = nullptr;  // the next drop works
  run({a});
  EXPECT_TRUE(fs::exists(root / "a.zip")) << view.joined();
}

// The program's end while a child ignores SIGTERM: the child is killed after
// the grace, and the worker, the folder's one owner, removes it completely.
TEST_F(EngineTest, EndOfProgramKillsChildrenThatIgnoreItAndLeavesNoFolder) {
  struct Case {
    const char* name;
    bool stubborn_archiver;  // else a stubborn scanner
    const char* waiting_for;  // the log line after which the child runs
  } cases[] = {
      {"archiver", true, "  解凍中..."},
      {"scanner", false, "  ウイルスチェック中..."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto src = make_rar(std::string(c.name) + ".rar");
    std::string archiver = c.stubborn_archiver ? script("stuck7z", stubborn_archiver_body()) : ARKVANE_7Z;
    std::optional<std::string> scanner;
    if (!c.stubborn_archiver) scanner = script("stuckscan", "trap '' TERM\nwhile :; do sleep 0.05; done\n");
    view.lines.clear();
    make_engine(archiver, scanner, 120s);
    std::atomic<bool> started{false};
    view.on_log = [&](const std::string& line) { started = started || line == c.waiting_for; };
    ASSERT_TRUE(engine->start_batch({src}));
    for (int i = 0; i < 1000 && !started; ++i) std::this_thread::sleep_for(10ms);
    ASSERT_TRUE(started) << view.joined();
    std::this_thread::sleep_for(200ms);  // the child is under way and writing
    auto t0 = std::chrono::steady_clock::now();
    EXPECT_TRUE(engine->shutdown(300ms));
    EXPECT_LT(std::chrono::steady_clock::now() - t0, 3s);
    EXPECT_EQ(leftover_working_folders(), 0);
    EXPECT_TRUE(fs::exists(src));
    view.on_log = nullptr;
    engine.reset();
  }
}

TEST_F(EngineTest, FoldersLeftByACrashAreRemovedFoldersInUseStay) {
  const fs::path tmp = root / "tmp";
  const auto old = fs::file_time_type::clock::now() - 1h;
  // As a crash leaves a working folder: marked, content inside.
  auto folder = [&](const std::string& name, bool aged = true, bool marked = true) {
    fs::create_directories(tmp / name / "sub");
    write_file(tmp / name / "sub" / "f.txt", "content");
    if (marked) write_file(tmp / name / platform::WORKING_DIR_MARKER, platform::WORKING_DIR_MARKER_TEXT);
    if (aged) fs::last_write_time(tmp / name, old);
    return tmp / name;
  };
  // Another running instance: a process of its own that holds the lock,
  // as the program holds it on its working folder.
  folder("arkvane_OtHeR123");
  auto other = platform::ChildProcess::start(
      {"flock", "--exclusive", (tmp / "arkvane_OtHeR123").string(), "sleep", "60"});
  // This instance's own folder in use, made as a conversion makes it.
  auto mine = platform::WorkingDir::create(tmp.string(), "arkvane_");
  fs::last_write_time(mine->path(), old);
  auto locked_elsewhere = [&] {
    auto probe = platform::ChildProcess::start(
        {"flock", "--nonblock", (tmp / "arkvane_OtHeR123").string(), "true"});
    probe->wait();
    return probe->exit_code() != 0;
  };
  for (int i = 0; i < 500 && !locked_elsewhere(); ++i) std::this_thread::sleep_for(10ms);
  fs::create_directories(root / "elsewhere" / "kept");
  fs::last_write_time(root / "elsewhere", old);

  struct Case {
    const char* name;
    fs::path path;
    bool removed;
  } cases[] = {
      {"left by a crash", folder("arkvane_Ab3dEf9h"), true},
      {"left by a crash, no write permission inside", [&] {
         auto p = folder("arkvane_ReadOnly");
         fs::permissions(p / "sub", fs::perms::owner_read | fs::perms::owner_exec);
         return p;
       }(), true},
      {"in use by another instance", tmp / "arkvane_OtHeR123", false},
      {"in use by this instance", mine->path(), false},
      {"made a moment ago, not yet locked", folder("arkvane_NeWNeW12", false), false},
      {"the user's own, named like one but unmarked", folder("arkvane_20261214", true, false), false},
      {"another program's name", folder("arkvane_engine_test_x"), false},
      {"too short a name", folder("arkvane_Ab3dEf9"), false},
      {"a character mkdtemp never uses", folder("arkvane_Ab3d-f9h"), false},
      {"a file", [&] {
         write_file(tmp / "arkvane_FiLeFiLe", "x");
         return tmp / "arkvane_FiLeFiLe";
       }(), false},
      {"a link to a folder", [&] {
         fs::create_directory_symlink(root / "elsewhere", tmp / "arkvane_LiNkLiNk");
         return tmp / "arkvane_LiNkLiNk";
       }(), false},
  };
  make_engine();
  engine->remove_stale_working_folders();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(!fs::exists(fs::symlink_status(c.path)), c.removed);
  }
  EXPECT_TRUE(fs::exists(root / "elsewhere" / "kept"));
  EXPECT_TRUE(fs::exists(tmp / "arkvane_OtHeR123" / "sub" / "f.txt"));
  other->kill();
  other->wait();
  for (int i = 0; i < 500 && locked_elsewhere(); ++i) std::this_thread::sleep_for(10ms);
  mine.reset();
  // Its owner is gone: the next sweep takes it.
  engine->remove_stale_working_folders();
  EXPECT_FALSE(fs::exists(tmp / "arkvane_OtHeR123"));
}

// Relative names that the archiver would read as a switch ("-") or a list
// file ("@") still name files: the archive and the ZIP beside it.
TEST_F(EngineTest, RelativeArchiveNamesThatLookLikeSwitchesConvert) {
  set("after_convert", "keep");
  const fs::path old_cwd = fs::current_path();
  fs::current_path(root);
  struct RestoreCwd {
    fs::path p;
    ~RestoreCwd() { fs::current_path(p); }
  } restore{old_cwd};
  make_engine();
  for (const std::string name : {"-x.rar", "@x.rar", "-y.rar", "-tzip.rar"}) {
    SCOPED_TRACE(name);
    make_rar(name, {{"inside.txt", "content of " + name}});
    view.lines.clear();
    run({name});
    const std::string zip = name.substr(0, name.size() - 4) + ".zip";
    auto lines = view.snapshot();
    EXPECT_NE(std::find(lines.begin(), lines.end(), Line{"  保存先: " + zip, ""}), lines.end())
        << view.joined();
    ASSERT_TRUE(fs::exists(root / zip)) << view.joined();
    EXPECT_EQ(zip_content((root / zip).string(), root / "unzipped"),
              (std::map<std::string, std::string>{{"inside.txt", "content of " + name}}));
  }
  EXPECT_EQ(leftover_working_folders(), 0);
}

/// The files of a ZIP with their content, read by Python's zipfile (CRC
/// checked): any depth, without a folder on disk.
std::map<std::string, std::string> zip_files(const fs::path& zip) {
  auto c = platform::ChildProcess::start(
      {"python3", "-c",
       "import sys, zipfile\n"
       "for i in zipfile.ZipFile(sys.argv[1]).infolist():\n"
       "    if not i.is_dir(): print(i.filename + '\\t' + zipfile.ZipFile(sys.argv[1]).read(i).decode())\n",
       zip.string()});
  c->wait();
  EXPECT_EQ(c->exit_code(), 0) << c->err();
  std::map<std::string, std::string> files;
  std::istringstream lines(c->out());
  for (std::string line; std::getline(lines, line);)
    files[line.substr(0, line.find('\t'))] = line.substr(line.find('\t') + 1);
  return files;
}

// An archive 1,024 folders deep converts with 64 open files allowed, the
// program and its archiver alike: the ZIP holds the file, the source goes
// to the trash, no working folder is left.
TEST_F(EngineTest, ArchiveAThousandFoldersDeepConvertsWithFewOpenFiles) {
  std::string deep;
  for (int i = 0; i < 1023; ++i) deep += "d/";
  deep += "f.txt";  // 1,024 levels, 2,047 bytes
  const std::string src = write_rar((root / "deep").string(), {{RarEntry::Kind::File, deep, "at the bottom"}}).front();
  make_engine();
  {
    FileLimit limit(64);
    run({src});
  }
  EXPECT_EQ(zip_files(root / "deep.zip"), (std::map<std::string, std::string>{{deep, "at the bottom"}}))
      << view.joined();
  EXPECT_FALSE(fs::exists(src));
  EXPECT_TRUE(fs::exists(trash_files() / "deep.rar")) << view.joined();
  EXPECT_EQ(leftover_working_folders(), 0);
}

// A working folder that cannot be removed is said, where and why, instead
// of being left unsaid; the ZIP, checked by the archiver, still counts.
// An append-only folder keeps its entries even from root.
TEST_F(EngineTest, WorkingFolderThatCannotBeRemovedIsSaid) {
  fs::create_directories(root / "probe");
  if (!set_append_only((root / "probe").string(), true)) GTEST_SKIP() << "no append-only attribute on this file system";
  set_append_only((root / "probe").string(), false);
  set("after_convert", "keep");
  const std::string src = make_rar("stays.rar");
  // The real archiver; after extracting, the folder "sub" in the working
  // folder becomes append-only.
  const std::string stub = script(
      "7z", WITHOUT_PROGRESS_SWITCH + "'" + std::string(ARKVANE_7Z) + "' \"$@\" || exit $?\n" +
                "if [ \"$1\" = x ]; then chattr +a \"${3#-o}/sub\" || exit 3; fi\n");
  make_engine(stub);
  run({src});
  fs::path left;
  for (const auto& e : fs::directory_iterator(root / "tmp")) left = e.path();
  ASSERT_FALSE(left.empty()) << view.joined();
  const fs::path sub = left / platform::WORKING_DIR_CONTENT / "sub";
  set_append_only(sub.string(), false);
  const auto lines = view.snapshot();
  EXPECT_NE(std::find(lines.begin(), lines.end(),
                      Line{"  ⚠ 作業フォルダを削除できませんでした: " + left.string() + " (" +
                               platform::WORKING_DIR_CONTENT + "/sub/b.txt: " + std::strerror(EPERM) + ")",
                           TAG_WARN}),
            lines.end())
      << view.joined();
  EXPECT_TRUE(fs::exists(root / "stays.zip")) << view.joined();
  // Still marked: the next start takes it.
  fs::last_write_time(left, fs::file_time_type::clock::now() - std::chrono::hours(1));
  engine->remove_stale_working_folders();
  EXPECT_EQ(leftover_working_folders(), 0);
}

}  // namespace
}  // namespace arkvane::testing
