/*
 * Starts a private Xvfb server and stops it when the object is destroyed. The server picks its own
 * free display and writes the number to a pipe that the child sees as fd 3. The constructor forks
 * and sends the child's output to a temporary log file. It then reads the pipe for up to 20
 * seconds until it gets a newline-ended number, and if none comes it kills the child and throws
 * with the log's text. The destructor sends SIGTERM and waits 5 seconds before it uses SIGKILL.
 */
#include "xvfb_server.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <stdexcept>

namespace arkvane::test {
namespace {

constexpr int kDisplayFd = 3;

std::string read_file(const std::string& path) {
  std::ifstream in(path);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// Returns true once waitpid reaps `pid`, or fails with anything but EINTR (ECHILD when it is
// already gone). It checks every 10 ms and returns false at the deadline.
bool reaped_within(pid_t pid, std::chrono::milliseconds limit) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  int status;
  while (std::chrono::steady_clock::now() < deadline) {
    pid_t r = waitpid(pid, &status, WNOHANG);
    if (r == pid || (r < 0 && errno != EINTR)) return true;
    usleep(10000);
  }
  return false;
}

}  // namespace

XvfbServer::XvfbServer(const std::string& screen, const std::vector<std::string>& options) {
  int fds[2];
  // With O_CLOEXEC, neither end of the pipe survives exec in the child. Only the copy made at fd 3
  // does.
  if (pipe2(fds, O_CLOEXEC) != 0) throw std::runtime_error("pipe for Xvfb failed");
  char log_path[] = "/tmp/arkvane-xvfb-XXXXXX";
  int log_fd = mkstemp(log_path);
  if (log_fd < 0) {
    close(fds[0]), close(fds[1]);
    throw std::runtime_error("no temporary file for Xvfb's messages");
  }
  // Built before the fork: the child only calls what is safe after it.
  const std::string fd = std::to_string(kDisplayFd);
  std::vector<const char*> argv{"Xvfb",         "-displayfd", fd.c_str(), "-screen", "0",
                                screen.c_str(), "-nolisten",  "tcp",      "-noreset"};
  for (const auto& o : options) argv.push_back(o.c_str());
  argv.push_back(nullptr);
  const pid_t parent = getpid();
  pid_ = fork();
  if (pid_ == 0) {
    // Xvfb must not outlive a test process that crashed.
    prctl(PR_SET_PDEATHSIG, SIGTERM);
    // If the parent died before prctl took effect, the death signal would never come, so the child
    // gives up.
    if (getppid() != parent) _exit(127);
    int devnull = open("/dev/null", O_RDWR);
    dup2(devnull, 0);
    dup2(log_fd, 1);
    dup2(log_fd, 2);
    // When the write end already is fd 3, dup2 would do nothing and leave close-on-exec set, so
    // the flag is cleared directly.
    if (fds[1] == kDisplayFd)
      fcntl(kDisplayFd, F_SETFD, 0);
    else
      dup2(fds[1], kDisplayFd);  // the copy is without close-on-exec
    execvp("Xvfb", const_cast<char* const*>(argv.data()));
    std::perror("exec Xvfb");
    _exit(127);
  }
  // Closing the parent's write end lets read() return 0 as soon as Xvfb exits, rather than waiting
  // out the full 20 seconds.
  close(fds[1]);
  close(log_fd);
  if (pid_ < 0) {
    close(fds[0]);
    unlink(log_path);
    throw std::runtime_error("fork for Xvfb failed");
  }

  // Xvfb writes the display number once it listens.
  std::string number;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (number.find('\n') == std::string::npos) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) break;
    pollfd p{fds[0], POLLIN, 0};
    // A timeout or an interrupted poll goes back to the deadline check.
    if (poll(&p, 1, static_cast<int>(left.count())) <= 0) continue;
    char buffer[32];
    ssize_t n = read(fds[0], buffer, sizeof buffer);
    if (n <= 0) break;  // Xvfb closed the pipe: it ended
    number.append(buffer, static_cast<size_t>(n));
  }
  close(fds[0]);
  std::string messages = read_file(log_path);
  unlink(log_path);
  if (number.find('\n') == std::string::npos) {
    kill(pid_, SIGKILL);
    waitpid(pid_, nullptr, 0);
    throw std::runtime_error("Xvfb did not start: " + messages);
  }
  // For example, "5\n" gives ":5".
  display_ = ":" + number.substr(0, number.find('\n'));
}

void XvfbServer::set_resources(const std::string& resources) {
  Display* d = XOpenDisplay(display_.c_str());
  if (!d) throw std::runtime_error("cannot reach the X server on " + display_);
  // This replaces any earlier resource string with `resources`, taken as 8-bit data of its exact
  // byte length.
  XChangeProperty(d, DefaultRootWindow(d), XA_RESOURCE_MANAGER, XA_STRING, 8, PropModeReplace,
                  reinterpret_cast<const unsigned char*>(resources.data()),
                  static_cast<int>(resources.size()));
  XCloseDisplay(d);  // sends the change
}

XvfbServer::~XvfbServer() {
  if (pid_ <= 0) return;
  kill(pid_, SIGTERM);
  if (!reaped_within(pid_, std::chrono::seconds(5))) {
    kill(pid_, SIGKILL);
    waitpid(pid_, nullptr, 0);
  }
}

}  // namespace arkvane::test
