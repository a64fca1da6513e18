// Start-up time (process start to the window mapped) and resident memory
// once idle, for the program and for a bare Tk window (wish) as reference,
// measured alternately in this one process.
//
//   startup_bench PROGRAM_FOLDER [ROUNDS]     (needs a display)
#include <X11/Xlib.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

namespace {

using clock_type = std::chrono::steady_clock;

/// Milliseconds from fork to the first top-level mapped on the root window.
double time_to_map(Display* dpy, const std::vector<std::string>& argv, pid_t* pid_out) {
  Window root = DefaultRootWindow(dpy);
  XSelectInput(dpy, root, SubstructureNotifyMask);
  XSync(dpy, True);  // drop old events
  auto t0 = clock_type::now();
  pid_t pid = fork();
  if (pid == 0) {
    std::vector<char*> args;
    for (auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    execv(args[0], args.data());
    _exit(127);
  }
  *pid_out = pid;
  for (;;) {
    XEvent ev;
    XNextEvent(dpy, &ev);
    if (ev.type == MapNotify) break;
  }
  return std::chrono::duration<double, std::milli>(clock_type::now() - t0).count();
}

long rss_kib(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/status");
  std::string key;
  long value = 0;
  while (in >> key) {
    if (key == "VmRSS:") {
      in >> value;
      return value;
    }
    in.ignore(1 << 20, '\n');
  }
  return -1;
}

void stop(pid_t pid) {
  kill(pid, SIGTERM);
  int st;
  waitpid(pid, &st, 0);
}

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: startup_bench PROGRAM_FOLDER [ROUNDS]\n");
    return 2;
  }
  const std::string program = std::string(argv[1]) + "/arkvane";
  const int rounds = argc > 2 ? std::atoi(argv[2]) : 10;
  Display* dpy = XOpenDisplay(nullptr);
  if (!dpy) {
    std::fprintf(stderr, "startup_bench: no display\n");
    return 1;
  }
  // The reference: a bare Tk window of the same size.
  const std::string wish_script = "/tmp/arkvane_bench_wish.tcl";
  std::ofstream(wish_script) << "wm geometry . 520x520\n";

  std::vector<double> ours, theirs;
  std::vector<long> ours_rss, theirs_rss;
  for (int i = 0; i < rounds; ++i) {
    pid_t pid;
    ours.push_back(time_to_map(dpy, {program}, &pid));
    std::this_thread::sleep_for(std::chrono::milliseconds(800));
    ours_rss.push_back(rss_kib(pid));
    stop(pid);
    theirs.push_back(time_to_map(dpy, {"/usr/bin/wish8.6", wish_script}, &pid));
    std::this_thread::sleep_for(std::chrono::milliseconds(800));
    theirs_rss.push_back(rss_kib(pid));
    stop(pid);
  }
  auto mid = [](std::vector<long> v) {
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
  };
  std::printf("start-up to window mapped (median of %d): arkvane %.0f ms, wish %.0f ms, ratio %.2f\n",
              rounds, median(ours), median(theirs), median(ours) / median(theirs));
  std::printf("resident memory once idle (median): arkvane %.1f MB, wish %.1f MB, ratio %.2f\n",
              mid(ours_rss) / 1024.0, mid(theirs_rss) / 1024.0,
              double(mid(ours_rss)) / double(mid(theirs_rss)));
  XCloseDisplay(dpy);
  return 0;
}
