/*
 * Turns SIGTERM, SIGHUP and SIGINT into bytes on a non-blocking pipe. The handler writes each
 * signal's number, watch_termination_signals installs it once and hands out the read end, and
 * take_termination_signal drains that end.
 */
#include "platform/termination_signals.h"

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <mutex>

namespace arkvane::platform {
namespace {

int pipe_fds[2] = {-1, -1};

void on_signal(int signo) {
  int saved = errno;  // async-signal-safe: one write, errno kept
  unsigned char byte = static_cast<unsigned char>(signo);
  ssize_t ignored = ::write(pipe_fds[1], &byte, 1);
  (void)ignored;
  errno = saved;
}

}  // namespace

int watch_termination_signals() {
  static std::once_flag once;
  std::call_once(once, [] {
    // If the pipe cannot be made, no handler is installed.
    if (::pipe2(pipe_fds, O_CLOEXEC | O_NONBLOCK) != 0) return;
    struct sigaction sa {};
    sa.sa_handler = &on_signal;
    sigemptyset(&sa.sa_mask);
    // SA_RESTART lets system calls interrupted by the handler resume elsewhere in the program.
    sa.sa_flags = SA_RESTART;
    for (int sig : {SIGTERM, SIGHUP, SIGINT}) ::sigaction(sig, &sa, nullptr);
  });
  return pipe_fds[0];
}

int take_termination_signal(int fd) {
  int last = 0;
  unsigned char buf[64];
  for (;;) {
    ssize_t n = ::read(fd, buf, sizeof buf);
    if (n > 0) {
      // Only the last byte read is kept, so of several pending signals the latest wins. The
      // non-blocking read fails with EAGAIN once the pipe is empty, which ends the loop.
      last = buf[n - 1];
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    return last;
  }
}

}  // namespace arkvane::platform
