/*
 * Runs commands for tests through posix_spawnp, with stdin on the null device and stdout and
 * stderr sent to files in a fresh TempDir. run_command reads those files back once the child has
 * ended, polling it every 5 ms and killing it at the deadline. extract_with and
 * private_mounts_work build on run_command, while start_command spawns without waiting.
 */
#include "run_command.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <thread>

extern char** environ;

namespace arkvane::testing {
namespace {

int spawn(const std::vector<std::string>& argv, const std::string& out, const std::string& err) {
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_addopen(&fa, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&fa, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  posix_spawn_file_actions_addopen(&fa, 2, err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  // The copy supplies the non-const char* buffers that posix_spawnp's argv needs, and it must live
  // until the call returns.
  std::vector<std::string> copy = argv;
  std::vector<char*> args;
  for (auto& a : copy) args.push_back(a.data());
  args.push_back(nullptr);
  pid_t pid;
  int rc = posix_spawnp(&pid, args[0], &fa, nullptr, args.data(), environ);
  posix_spawn_file_actions_destroy(&fa);
  if (rc != 0) throw std::runtime_error("cannot start " + argv[0]);
  return pid;
}

}  // namespace

TempDir::TempDir() {
  std::string templ = std::filesystem::temp_directory_path().string() + "/arkvane_7z_test_XXXXXX";
  // mkdtemp replaces the six X's in place, so templ then holds the created folder's path.
  if (!::mkdtemp(templ.data())) throw std::runtime_error("mkdtemp failed");
  path_ = templ;
}

TempDir::~TempDir() {
  std::error_code ec;
  // The error_code overload keeps a failed removal from throwing out of the destructor.
  std::filesystem::remove_all(path_, ec);
}

std::string read_file(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  std::stringstream ss;
  ss << f.rdbuf();
  return ss.str();
}

void write_file(const std::string& path, const std::string& data) {
  std::ofstream f(path, std::ios::binary | std::ios::trunc);
  f << data;
}

CommandResult run_command(const std::vector<std::string>& argv, int timeout_s) {
  TempDir io;
  CommandResult r;
  pid_t pid = spawn(argv, io / "out", io / "err");
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(timeout_s);
  int ws;
  for (;;) {
    // WNOHANG lets the loop check the deadline between polls; on timeout exit_code keeps its
    // initial -1.
    pid_t w = ::waitpid(pid, &ws, WNOHANG);
    if (w == pid) {
      // A death by signal maps to 128 + signal, so SIGKILL (9) gives 137.
      r.exit_code = WIFEXITED(ws) ? WEXITSTATUS(ws) : 128 + WTERMSIG(ws);
      break;
    }
    if (std::chrono::steady_clock::now() > deadline) {
      ::kill(pid, SIGKILL);
      ::waitpid(pid, &ws, 0);
      break;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  r.out = read_file(io / "out");
  r.err = read_file(io / "err");
  return r;
}

int start_command(const std::vector<std::string>& argv) {
  return spawn(argv, "/dev/null", "/dev/null");
}

bool private_mounts_work() {
  // The probe runs once per process; later calls return the cached answer.
  static const bool works = [] {
    TempDir probe;
    auto r = run_command({"unshare", "-m", "sh", "-c", "mount -t tmpfs -o size=1m tmpfs \"$1\"", "sh", probe.path()}, 20);
    return r.exit_code == 0;
  }();
  return works;
}

CommandResult extract_with(const std::string& archiver, const std::vector<std::string>& env,
                           const std::string& archive, const std::string& folder, int timeout_s) {
  // env applies each NAME=value before running the archiver, as in env A=1 7z x a.rar -oOUT -y.
  std::vector<std::string> argv{"env"};
  argv.insert(argv.end(), env.begin(), env.end());
  argv.insert(argv.end(), {archiver, "x", archive, "-o" + folder, "-y"});
  return run_command(argv, timeout_s);
}

}  // namespace arkvane::testing
