#include "platform/child_process.h"

#include "platform/die_with_parent.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <system_error>

extern char** environ;

namespace arkvane::platform {
namespace {

void close_fd(int& fd) {
  if (fd >= 0) {
    ::close(fd);
    fd = -1;
  }
}

/// Reads what is available on a non-blocking descriptor; closes it at EOF.
void drain(int& fd, std::string& into) {
  char buf[65536];
  for (;;) {
    ssize_t n = ::read(fd, buf, sizeof buf);
    if (n > 0) {
      into.append(buf, static_cast<size_t>(n));
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return;
    close_fd(fd);  // EOF or a real error: nothing more will come
    return;
  }
}

[[noreturn]] void child_fail(int err_pipe) {
  int e = errno;
  ssize_t ignored = ::write(err_pipe, &e, sizeof e);
  (void)ignored;
  ::_exit(127);
}

}  // namespace

std::shared_ptr<ChildProcess> ChildProcess::start(const std::vector<std::string>& argv,
                                                  const Options& options) {
  if (argv.empty()) throw std::system_error(EINVAL, std::generic_category(), "empty command");
  std::vector<char*> args;
  for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);

  int out[2], err[2], status_pipe[2];
  if (::pipe2(out, O_CLOEXEC) != 0)
    throw std::system_error(errno, std::generic_category(), "pipe");
  if (::pipe2(err, O_CLOEXEC) != 0) {
    int e = errno;
    ::close(out[0]), ::close(out[1]);
    throw std::system_error(e, std::generic_category(), "pipe");
  }
  if (::pipe2(status_pipe, O_CLOEXEC) != 0) {
    int e = errno;
    ::close(out[0]), ::close(out[1]), ::close(err[0]), ::close(err[1]);
    throw std::system_error(e, std::generic_category(), "pipe");
  }

  const pid_t parent = ::getpid();
  pid_t pid = ::fork();
  if (pid == 0) {
    // Child: ends with this program (SIGTERM, which res/7z turns into a
    // clean stop); own process group so that terminate() reaches everything
    // it starts; stdin on the null device so that nothing ever waits on a
    // prompt; default signal dispositions and mask.
    die_with_parent(parent, SIGTERM);
    ::setpgid(0, 0);
    sigset_t none;
    sigemptyset(&none);
    ::sigprocmask(SIG_SETMASK, &none, nullptr);
    ::signal(SIGPIPE, SIG_DFL);
    ::signal(SIGTERM, SIG_DFL);
    ::signal(SIGINT, SIG_DFL);
    ::signal(SIGHUP, SIG_DFL);
    int devnull = ::open("/dev/null", O_RDONLY);
    if (devnull < 0 || ::dup2(devnull, 0) < 0) child_fail(status_pipe[1]);
    if (::dup2(out[1], 1) < 0 || ::dup2(err[1], 2) < 0) child_fail(status_pipe[1]);
    if (!options.working_dir.empty() && ::chdir(options.working_dir.c_str()) != 0)
      child_fail(status_pipe[1]);
    ::execvp(args[0], args.data());
    child_fail(status_pipe[1]);
  }
  int fork_errno = errno;
  ::close(out[1]);
  ::close(err[1]);
  ::close(status_pipe[1]);
  if (pid < 0) {
    ::close(out[0]), ::close(err[0]), ::close(status_pipe[0]);
    throw std::system_error(fork_errno, std::generic_category(), "fork");
  }
  // Also from the parent, so that a terminate() right after start() finds
  // the group even if the child has not run yet.
  ::setpgid(pid, pid);

  int child_errno = 0;
  ssize_t n;
  do {
    n = ::read(status_pipe[0], &child_errno, sizeof child_errno);
  } while (n < 0 && errno == EINTR);
  ::close(status_pipe[0]);
  if (n == sizeof child_errno) {
    int st;
    ::waitpid(pid, &st, 0);
    ::close(out[0]), ::close(err[0]);
    throw std::system_error(child_errno, std::generic_category(),
                            "cannot start " + argv[0]);
  }

  std::shared_ptr<ChildProcess> child(new ChildProcess());
  child->pid_ = pid;
  child->out_fd_ = out[0];
  child->err_fd_ = err[0];
  ::fcntl(child->out_fd_, F_SETFL, O_NONBLOCK);
  ::fcntl(child->err_fd_, F_SETFL, O_NONBLOCK);
  child->pidfd_ = static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
  return child;
}

ChildProcess::~ChildProcess() {
  close_fd(out_fd_);
  close_fd(err_fd_);
  close_fd(pidfd_);
  std::lock_guard lock(mutex_);
  if (!reaped_ && pid_ > 0) {
    // An owner that gives up on a child must not leave it running nor a
    // zombie behind.
    ::kill(-pid_, SIGKILL);
    int st;
    ::waitpid(pid_, &st, 0);
    reaped_ = true;
  }
}

void ChildProcess::reap_if_exited(bool block) {
  std::lock_guard lock(mutex_);
  if (reaped_) return;
  int st = 0;
  pid_t r;
  do {
    r = ::waitpid(pid_, &st, block ? 0 : WNOHANG);
  } while (r < 0 && errno == EINTR);
  if (r == pid_) {
    reaped_ = true;
    if (WIFSIGNALED(st)) {
      how_ = ChildExit::Signaled;
      code_ = WTERMSIG(st);
    } else {
      how_ = ChildExit::Exited;
      code_ = WEXITSTATUS(st);
    }
  } else if (r < 0) {
    reaped_ = true;  // not our child any more; nothing to wait for
    how_ = ChildExit::Signaled;
    code_ = 0;
  }
}

bool ChildProcess::wait(std::optional<std::chrono::milliseconds> timeout) {
  using clock = std::chrono::steady_clock;
  const auto deadline = timeout ? clock::now() + *timeout : clock::time_point::max();
  for (;;) {
    {
      std::lock_guard lock(mutex_);
      if (reaped_) break;
    }
    pollfd fds[3];
    int nfds = 0;
    if (out_fd_ >= 0) fds[nfds++] = {out_fd_, POLLIN, 0};
    if (err_fd_ >= 0) fds[nfds++] = {err_fd_, POLLIN, 0};
    if (pidfd_ >= 0) fds[nfds++] = {pidfd_, POLLIN, 0};
    int wait_ms = 50;  // without a pidfd the exit is noticed by polling
    if (pidfd_ >= 0) wait_ms = -1;
    if (timeout) {
      auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - clock::now());
      if (left.count() <= 0) {
        reap_if_exited(false);
        std::lock_guard lock(mutex_);
        if (!reaped_) return false;
        break;
      }
      if (wait_ms < 0 || left.count() < wait_ms) wait_ms = static_cast<int>(left.count()) + 1;
    }
    int r = ::poll(fds, static_cast<nfds_t>(nfds), wait_ms);
    if (r < 0 && errno != EINTR) {
      // poll() itself failed (out of memory, too many descriptors for the
      // limit): the child is still ours to reap, so "ended" may only be said
      // once it has been. Wait a little and look again.
      ::usleep(10000);
    }
    drain_output();
    if (err_fd_ >= 0) drain(err_fd_, err_);
    reap_if_exited(false);
  }
  // The child has ended: take what is still buffered. A grandchild that
  // keeps the pipes open must not hold us here, so read only what is there.
  drain_output();
  if (err_fd_ >= 0) drain(err_fd_, err_);
  close_fd(out_fd_);
  close_fd(err_fd_);
  close_fd(pidfd_);
  return true;
}

void ChildProcess::drain_output() {
  if (out_fd_ < 0) return;
  const size_t before = out_.size();
  drain(out_fd_, out_);
  if (on_output_ && out_.size() > before)
    on_output_(std::string_view(out_).substr(before));
}

void ChildProcess::signal_group(int sig) {
  std::lock_guard lock(mutex_);
  if (reaped_ || pid_ <= 0) return;
  if (::kill(-pid_, sig) != 0) ::kill(pid_, sig);
}

void ChildProcess::terminate() { signal_group(SIGTERM); }
void ChildProcess::kill() { signal_group(SIGKILL); }

}  // namespace arkvane::platform
