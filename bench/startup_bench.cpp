// Start-up time (process start to the window mapped) and resident memory
// once idle, for the program and for a bare Tk window (wish) as reference,
// measured alternately in this one process.
//
//   startup_bench PROGRAM_FOLDER [ROUNDS [WINDOWS_FOLDER WISH86_EXE]]
//                                                    (needs a display)
//
// With the Windows program folder (build/windows/dist) and the cross-built
// wish86.exe, the same two figures are taken under wine, against that wish:
// a wine prefix of its own is made first and its wine server kept running,
// as on a desktop where wine is already up. The memory is the Windows
// process's own; the wine server's is not counted.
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

/// Starts argv (argv[0] a full path) and returns its process id.
pid_t spawn(const std::vector<std::string>& argv) {
  pid_t pid = fork();
  if (pid == 0) {
    std::vector<char*> args;
    for (auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    execv(args[0], args.data());
    _exit(127);
  }
  return pid;
}

/// Milliseconds from fork to the first top-level mapped on the root window.
double time_to_map(Display* dpy, const std::vector<std::string>& argv, pid_t* pid_out) {
  Window root = DefaultRootWindow(dpy);
  XSelectInput(dpy, root, SubstructureNotifyMask);
  XSync(dpy, True);  // drop old events
  auto t0 = clock_type::now();
  *pid_out = spawn(argv);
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

/// Runs a command to its end (setting up the wine prefix).
int run(const std::vector<std::string>& argv) {
  const pid_t pid = spawn(argv);
  int st = 0;
  waitpid(pid, &st, 0);
  return WIFEXITED(st) ? WEXITSTATUS(st) : -1;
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

/// Starts `ours` and `reference` alternately and prints both figures.
void compare(Display* dpy, const char* label, const std::vector<std::string>& ours_argv,
             const std::vector<std::string>& reference_argv, int rounds) {
  std::vector<double> ours, theirs;
  std::vector<long> ours_rss, theirs_rss;
  for (int i = 0; i < rounds; ++i) {
    pid_t pid;
    ours.push_back(time_to_map(dpy, ours_argv, &pid));
    std::this_thread::sleep_for(std::chrono::milliseconds(800));
    ours_rss.push_back(rss_kib(pid));
    stop(pid);
    theirs.push_back(time_to_map(dpy, reference_argv, &pid));
    std::this_thread::sleep_for(std::chrono::milliseconds(800));
    theirs_rss.push_back(rss_kib(pid));
    stop(pid);
  }
  auto mid = [](std::vector<long> v) {
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
  };
  std::printf("%s start-up to window mapped (median of %d): arkvane %.0f ms, wish %.0f ms, ratio %.2f\n",
              label, rounds, median(ours), median(theirs), median(ours) / median(theirs));
  std::printf("%s resident memory once idle (median): arkvane %.1f MB, wish %.1f MB, ratio %.2f\n",
              label, mid(ours_rss) / 1024.0, mid(theirs_rss) / 1024.0,
              double(mid(ours_rss)) / double(mid(theirs_rss)));
  std::fflush(stdout);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2 || argc == 4) {
    std::fprintf(stderr,
                 "usage: startup_bench PROGRAM_FOLDER [ROUNDS [WINDOWS_FOLDER WISH86_EXE]]\n");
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
  compare(dpy, "Linux:", {program}, {"/usr/bin/wish8.6", wish_script}, rounds);

  if (argc > 4) {
    const std::string wine = "/usr/lib/wine/wine64";
    const std::string prefix = "/tmp/arkvane_bench_wineprefix";
    setenv("WINEPREFIX", prefix.c_str(), 1);
    setenv("WINEDEBUG", "-all", 1);
    setenv("WINEDLLOVERRIDES", "winemenubuilder.exe=d;mscoree=d;mshtml=d", 1);
    if (run({wine, "wineboot", "-i"}) != 0) {
      std::fprintf(stderr, "startup_bench: cannot make the wine prefix %s\n", prefix.c_str());
      return 1;
    }
    // The server stays up between the runs, as it does on a desktop.
    run({"/usr/lib/wine/wineserver", "-p"});
    // wish86.exe finds its script library from its folder: it runs from a
    // copy inside the program folder, which has the same libraries.
    const std::string windows_folder = argv[3];
    const std::string wish = windows_folder + "/bench_wish86.exe";
    run({"/bin/cp", argv[4], wish});
    compare(dpy, "wine:", {wine, windows_folder + "/arkvane.exe"}, {wine, wish, wish_script}, rounds);
    run({"/bin/rm", "-f", wish});
    run({"/usr/lib/wine/wineserver", "-k"});
  }
  XCloseDisplay(dpy);
  return 0;
}
