// Child processes of the command, and what SIGTERM does to them.
#pragma once

#include <signal.h>

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace arkvane::archiver {

/// Installs the SIGTERM/SIGINT/SIGHUP handler: it kills every running child,
/// removes the file given to remove_on_stop(), and ends the command with
/// exit code 255 at once. Everything a child wrote stays where it is; the
/// caller removes FOLDER.
void install_stop_handler();

/// The file the stop handler removes (a half-written ZIP); "" for none.
/// Call it with stops blocked (StopsBlocked) when the file was just created,
/// so that no stop falls between the two.
void remove_on_stop(const std::string& path);

/// While it lives, SIGTERM, SIGINT and SIGHUP wait (RAII).
class StopsBlocked {
 public:
  StopsBlocked();
  ~StopsBlocked();
  StopsBlocked(const StopsBlocked&) = delete;
  StopsBlocked& operator=(const StopsBlocked&) = delete;

 private:
  sigset_t old_;
};

/// A child that is killed when this process ends for any reason
/// (PR_SET_PDEATHSIG) and by the stop handler. RAII: the destructor kills
/// and reaps a child that is still running.
class Child {
 public:
  /// Runs `body` in a forked copy of this process; its return value is the
  /// child's exit status. The child keeps this process group.
  static Child fork_function(const std::function<int()>& body);
  Child(Child&& other) noexcept;
  Child& operator=(Child&&) = delete;
  Child(const Child&) = delete;
  ~Child();

  /// Non-blocking: true once the child has ended (status in exit_status()).
  bool poll();
  /// Blocks until the child ends; returns exit_status().
  int wait();
  void kill();
  int pid() const { return pid_; }
  /// Exit status, or 128 + signal number when a signal ended it.
  int exit_status() const { return status_; }

 private:
  Child() = default;
  void record(int wstatus);

  int pid_ = -1;
  bool reaped_ = false;
  int status_ = -1;
};

}  // namespace arkvane::archiver
