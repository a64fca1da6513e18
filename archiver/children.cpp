#include "children.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstring>
#include <stdexcept>

#include "platform/die_with_parent.h"

namespace arkvane::archiver {
namespace {

// The children the stop handler must end. Written only with signals blocked
// around it, read by the handler; a small table is enough (one decoder or
// packer at a time).
constexpr int kSlots = 8;
volatile sig_atomic_t g_pids[kSlots];
// The file to remove on a stop; written only with stops blocked.
char g_remove_path[PATH_MAX + 1];

void on_stop(int) {
  for (int i = 0; i < kSlots; ++i) {
    const pid_t pid = g_pids[i];
    if (pid > 0) ::kill(pid, SIGKILL);
  }
  if (g_remove_path[0]) ::unlink(g_remove_path);
  ::_exit(255);
}

/// A path longer than the buffer is not kept: cut short, it would name
/// something else, which the handler would then remove.
void set_path(char (&into)[PATH_MAX + 1], const std::string& path) {
  StopsBlocked guard;
  const size_t n = path.size() < sizeof into ? path.size() : 0;
  std::memcpy(into, path.data(), n);
  into[n] = '\0';
}

using BlockStops = StopsBlocked;

void track(pid_t pid) {
  for (int i = 0; i < kSlots; ++i)
    if (g_pids[i] <= 0) {
      g_pids[i] = pid;
      return;
    }
}

void untrack(pid_t pid) {
  for (int i = 0; i < kSlots; ++i)
    if (g_pids[i] == pid) g_pids[i] = 0;
}

/// In a fresh child: die with the parent (a decoder has nothing to tidy up;
/// this process empties the folder), and take default signal actions.
void child_setup(pid_t parent) {
  platform::die_with_parent(parent, SIGKILL);
  ::signal(SIGTERM, SIG_DFL);
  ::signal(SIGINT, SIG_DFL);
  ::signal(SIGHUP, SIG_DFL);
}

}  // namespace

StopsBlocked::StopsBlocked() {
  sigset_t s;
  sigemptyset(&s);
  sigaddset(&s, SIGTERM);
  sigaddset(&s, SIGINT);
  sigaddset(&s, SIGHUP);
  // Per thread: threads started meanwhile keep stops blocked for good, so
  // that only the thread that blocked them here ever runs the handler.
  ::pthread_sigmask(SIG_BLOCK, &s, &old_);
}

StopsBlocked::~StopsBlocked() {
  ::pthread_sigmask(SIG_SETMASK, &old_, nullptr);
}

void remove_on_stop(const std::string& path) { set_path(g_remove_path, path); }

void install_stop_handler() {
  struct sigaction sa;
  std::memset(&sa, 0, sizeof sa);
  sa.sa_handler = on_stop;
  sigfillset(&sa.sa_mask);
  ::sigaction(SIGTERM, &sa, nullptr);
  ::sigaction(SIGINT, &sa, nullptr);
  ::sigaction(SIGHUP, &sa, nullptr);
  ::signal(SIGPIPE, SIG_IGN);
}

Child Child::fork_function(const std::function<int()>& body) {
  Child c;
  const pid_t parent = ::getpid();
  BlockStops guard;  // the pid is tracked before a stop can look for it
  const pid_t pid = ::fork();
  if (pid < 0) throw std::runtime_error(std::string("cannot start a process: ") + std::strerror(errno));
  if (pid == 0) {
    child_setup(parent);
    sigset_t none;
    sigemptyset(&none);
    ::sigprocmask(SIG_SETMASK, &none, nullptr);
    ::_exit(body());
  }
  c.pid_ = pid;
  track(pid);
  return c;
}

Child::Child(Child&& o) noexcept : pid_(o.pid_), reaped_(o.reaped_), status_(o.status_) { o.pid_ = -1; }

Child::~Child() {
  if (pid_ > 0 && !reaped_) {
    kill();
    wait();
  }
}

void Child::record(int ws) {
  reaped_ = true;
  status_ = WIFEXITED(ws) ? WEXITSTATUS(ws) : 128 + WTERMSIG(ws);
  BlockStops guard;
  untrack(pid_);
}

bool Child::poll() {
  if (reaped_) return true;
  int ws;
  pid_t r = ::waitpid(pid_, &ws, WNOHANG);
  if (r == pid_) record(ws);
  return reaped_;
}

int Child::wait() {
  while (!reaped_) {
    int ws;
    pid_t r = ::waitpid(pid_, &ws, 0);
    if (r == pid_) record(ws);
    else if (r < 0 && errno != EINTR) break;
  }
  return status_;
}

void Child::kill() {
  if (pid_ > 0 && !reaped_) ::kill(pid_, SIGKILL);
}

}  // namespace arkvane::archiver
