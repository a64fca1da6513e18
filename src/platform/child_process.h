// Child processes with captured output.
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace arkvane::platform {

/// How a child ended.
enum class ChildExit {
  Exited,    ///< ended by itself (on Windows: in every case); exit_code() holds its status
  Signaled,  ///< POSIX only: ended by a signal (terminate(), kill(), or another one)
};

#ifdef _WIN32
/// The exit code of a child that terminate() or kill() ended on Windows,
/// where a process has no signals: the one Windows gives a console
/// program closed by Ctrl+C.
inline constexpr int TERMINATED_EXIT_CODE = static_cast<int>(0xC000013Au);
#endif

/// One child process with everything it starts: in its own process group
/// (POSIX) or job object (Windows, without a console window), standard
/// input on the null device, standard output and standard error captured
/// through two pipes that wait() drains concurrently (so output of any
/// size never blocks the child).
///
/// The child dies with this program: on Linux it gets SIGTERM when the
/// program ends for any reason, a crash or SIGKILL included (so that an
/// archiver never writes on into a working folder that the next start
/// sweeps; res/7z ends its own children and removes its half-written files
/// on SIGTERM); on Windows the job object ends it. On Linux the signal
/// follows the THREAD that called start(), not the process: a batch's
/// children are started by the batch's worker thread, which lives as long
/// as the batch; a child meant to outlive the thread that starts it needs a
/// longer-lived thread to start it.
///
/// Contract: start() it, then call wait() from one thread (the owner).
/// terminate() may be called from any other thread at any time, also after
/// the child has ended: it is then a no-op. The object must outlive every
/// thread that may call terminate(); hold it in a shared_ptr for that.
class ChildProcess {
 public:
  struct Options {
    /// Working folder of the child; empty means the caller's.
    std::string working_dir;
  };

  /// Starts argv[0] with the given arguments (UTF-8). A program name
  /// without a slash (or backslash, on Windows) is looked up on PATH only;
  /// on Windows a name without an extension there is tried with ".exe",
  /// and the arguments are quoted by the C runtime's rules. Throws std::system_error whose what() names
  /// the program and the system's reason when it cannot be started (not
  /// found, not executable, ...).
  static std::shared_ptr<ChildProcess> start(const std::vector<std::string>& argv,
                                             const Options& options = {});

  ~ChildProcess();
  ChildProcess(const ChildProcess&) = delete;
  ChildProcess& operator=(const ChildProcess&) = delete;

  /// Reads both pipes until the child has ended. With a time-out, returns
  /// false when the child is still running at its end (the child is left
  /// running; call kill() and wait() again to reap it). Returns true once
  /// the child has ended and its output is collected.
  bool wait(std::optional<std::chrono::milliseconds> timeout = std::nullopt);

  /// From now on, wait() also hands each piece of standard output to
  /// `handler` as it arrives, on wait()'s thread, while the child still
  /// runs (a long job's progress is read this way). out() still collects
  /// everything. Set it before wait(), from the owner's thread.
  void on_output(std::function<void(std::string_view)> handler) { on_output_ = std::move(handler); }

  /// Asks the child and everything it started to end: SIGTERM to its
  /// process group (POSIX); on Windows, which has no such request for a
  /// program without a window, the job is ended at once
  /// (TERMINATED_EXIT_CODE). Ignored once the child has been reaped.
  /// Thread-safe.
  void terminate();
  /// Ends them for good: SIGKILL to the group, or the job on Windows.
  /// Same rules.
  void kill();

  ChildExit how() const { return how_; }
  /// Exit status when how() is Exited; the signal number when Signaled.
  int exit_code() const { return code_; }
  /// The raw bytes the child wrote, complete once wait() returned true.
  const std::string& out() const { return out_; }
  const std::string& err() const { return err_; }
  int pid() const { return pid_; }

 private:
  ChildProcess() = default;
#ifdef _WIN32
  struct Pipe;
  void end_job();
  /// Hands what is new in out_ to on_output_.
  void deliver_output();

  void* process_ = nullptr;  // HANDLE
  void* job_ = nullptr;      // HANDLE; closing it ends what is left of the tree
  std::unique_ptr<Pipe> out_pipe_;
  std::unique_ptr<Pipe> err_pipe_;
  size_t delivered_ = 0;  // how much of out_ on_output_ has had
#else
  void signal_group(int sig);
  void reap_if_exited(bool block);
  /// Reads standard output and hands what is new to on_output_.
  void drain_output();

  int out_fd_ = -1;
  int err_fd_ = -1;
  int pidfd_ = -1;
#endif
  int pid_ = -1;
  std::mutex mutex_;  // guards reaped_ against terminate() from other threads
  bool reaped_ = false;
  ChildExit how_ = ChildExit::Exited;
  int code_ = -1;
  std::string out_;
  std::string err_;
  std::function<void(std::string_view)> on_output_;
};

}  // namespace arkvane::platform
