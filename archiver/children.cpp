#include "children.h"

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstring>
#include <stdexcept>

#include "platform/die_with_parent.h"

extern char** environ;

namespace arkvane::archiver {
namespace {

// The children the stop handler must end. Written only with signals blocked
// around it, read by the handler; a small table is enough (one decoder or
// packer at a time).
constexpr int kSlots = 8;
volatile sig_atomic_t g_pids[kSlots];
volatile sig_atomic_t g_groups[kSlots];
// The file and the flat folder to remove on a stop; written only with
// stops blocked.
char g_remove_path[PATH_MAX + 1];
char g_remove_folder[PATH_MAX + 1];

/// Empties and removes a folder without subfolders, with calls that are
/// safe in a signal handler (no opendir: it allocates).
void remove_flat_folder(const char* path) {
  const int fd = ::open(path, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd >= 0) {
    alignas(dirent64) static char buf[8192];
    for (ssize_t n; (n = ::getdents64(fd, buf, sizeof buf)) > 0;)
      for (ssize_t at = 0; at < n;) {
        const auto* d = reinterpret_cast<const dirent64*>(buf + at);
        at += d->d_reclen;
        const char* name = d->d_name;
        if (name[0] == '.' && (name[1] == '\0' || (name[1] == '.' && name[2] == '\0'))) continue;
        ::unlinkat(fd, name, 0);
      }
    ::close(fd);
  }
  ::rmdir(path);
}

void on_stop(int) {
  for (int i = 0; i < kSlots; ++i) {
    const pid_t pid = g_pids[i];
    if (pid > 0) ::kill(g_groups[i] ? -pid : pid, SIGKILL);
  }
  if (g_remove_path[0]) ::unlink(g_remove_path);
  if (g_remove_folder[0]) remove_flat_folder(g_remove_folder);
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

void track(pid_t pid, bool group) {
  for (int i = 0; i < kSlots; ++i)
    if (g_pids[i] <= 0) {
      g_groups[i] = group;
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

void remove_folder_on_stop(const std::string& path) { set_path(g_remove_folder, path); }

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
  track(pid, false);
  return c;
}

Child Child::exec(const std::vector<std::string>& argv, const std::vector<std::string>& env_extra,
                  uint64_t address_space) {
  Child c;
  c.own_group_ = true;
  c.out_fd_ = ::memfd_create("arkvane-7z-child-output", MFD_CLOEXEC);
  if (c.out_fd_ < 0) throw std::runtime_error(std::string("memfd_create: ") + std::strerror(errno));
  int err_pipe[2];  // reports an exec failure; closed by a successful exec
  if (::pipe2(err_pipe, O_CLOEXEC) != 0) throw std::runtime_error(std::strerror(errno));

  std::vector<std::string> env_store;
  for (char** e = environ; *e; ++e) {
    bool replaced = false;
    for (const auto& x : env_extra)
      if (std::strncmp(*e, x.c_str(), x.find('=') + 1) == 0) replaced = true;
    if (!replaced) env_store.emplace_back(*e);
  }
  env_store.insert(env_store.end(), env_extra.begin(), env_extra.end());
  std::vector<char*> envp, args;
  for (auto& s : env_store) envp.push_back(s.data());
  envp.push_back(nullptr);
  std::vector<std::string> argv_copy = argv;
  for (auto& s : argv_copy) args.push_back(s.data());
  args.push_back(nullptr);

  const pid_t parent = ::getpid();
  BlockStops guard;
  const pid_t pid = ::fork();
  if (pid < 0) throw std::runtime_error(std::string("cannot start a process: ") + std::strerror(errno));
  if (pid == 0) {
    child_setup(parent);
    ::setpgid(0, 0);
    rlimit cap;
    if (address_space && ::getrlimit(RLIMIT_AS, &cap) == 0) {
      // Never above a hard limit already set (raising it is refused).
      const rlim_t want = static_cast<rlim_t>(address_space);
      if (cap.rlim_max == RLIM_INFINITY || want < cap.rlim_max) cap.rlim_max = want;
      cap.rlim_cur = cap.rlim_max;
      if (::setrlimit(RLIMIT_AS, &cap) != 0) {
        int e = errno;
        (void)!::write(err_pipe[1], &e, sizeof e);
        ::_exit(127);
      }
    }
    int devnull = ::open("/dev/null", O_RDONLY);
    ::dup2(devnull, 0);
    ::dup2(c.out_fd_, 1);
    ::dup2(c.out_fd_, 2);
    sigset_t none;
    sigemptyset(&none);
    ::sigprocmask(SIG_SETMASK, &none, nullptr);
    ::execvpe(args[0], args.data(), envp.data());
    int e = errno;
    (void)!::write(err_pipe[1], &e, sizeof e);
    ::_exit(127);
  }
  ::setpgid(pid, pid);  // also here, so the group exists before any kill
  c.pid_ = pid;
  track(pid, true);
  ::close(err_pipe[1]);
  int e = 0;
  ssize_t n;
  do n = ::read(err_pipe[0], &e, sizeof e);
  while (n < 0 && errno == EINTR);
  ::close(err_pipe[0]);
  if (n == static_cast<ssize_t>(sizeof e)) {
    c.wait();
    throw std::runtime_error("cannot run " + argv[0] + ": " + std::strerror(e));
  }
  return c;
}

Child::Child(Child&& o) noexcept
    : pid_(o.pid_), own_group_(o.own_group_), reaped_(o.reaped_), status_(o.status_),
      out_fd_(o.out_fd_) {
  o.pid_ = -1;
  o.out_fd_ = -1;
}

Child::~Child() {
  if (pid_ > 0 && !reaped_) {
    kill();
    wait();
  }
  if (out_fd_ >= 0) ::close(out_fd_);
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
  if (pid_ > 0 && !reaped_) ::kill(own_group_ ? -pid_ : pid_, SIGKILL);
}

long long Child::io_bytes() const {
  if (pid_ <= 0 || reaped_) return -1;
  std::string path = "/proc/" + std::to_string(pid_) + "/io";
  FILE* f = std::fopen(path.c_str(), "r");
  if (!f) return -1;
  long long total = 0, v;
  char key[32];
  while (std::fscanf(f, "%31[^:]: %lld\n", key, &v) == 2)
    if (!std::strcmp(key, "rchar") || !std::strcmp(key, "wchar")) total += v;
  std::fclose(f);
  return total;
}

std::string Child::output() const {
  std::string out;
  if (out_fd_ < 0) return out;
  char buf[65536];
  off_t off = 0;
  for (;;) {
    ssize_t n = ::pread(out_fd_, buf, sizeof buf, off);
    if (n <= 0) break;
    out.append(buf, static_cast<size_t>(n));
    off += n;
  }
  return out;
}

}  // namespace arkvane::archiver
