// res/arkvane-scan: ClamAV's engine in a process of its own. The program
// starts it once and hands it one working folder after another, so that the
// signatures are loaded once per program run instead of once per archive,
// and so that a fault in one of libclamav's file parsers ends this process
// rather than the window.
//
//   arkvane-scan --connect SOCKET --database FOLDER --parent PID [--scratch FOLDER]
//       serves the program on SOCKET (engine/scanner_protocol.h; the
//       program starts it inside the socket's folder and names the socket
//       alone) until the program goes; dies with it. libclamav's temporary
//       files go to the scratch folder (the program's own, which it removes
//       once this process has ended), else to TMPDIR.
//   arkvane-scan --database FOLDER --scan FOLDER
//       one scan, answered as `clamscan --infected --no-summary` answers
//       (exit 0 clean, 1 found, 2 not scanned), for measuring and by hand.
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>
#include <thread>

#include "engine/scanner_protocol.h"
#include "folder_walk.h"
#include "parallel_scan.h"
#include "signatures.h"

namespace proto = arkvane::scan_protocol;
using namespace arkvane::scanner;

namespace {

constexpr int PROGRESS_EVERY_MS = 100;

struct Args {
  std::string connect, database, scan, scratch;
  long parent = 0;
};

std::optional<Args> parse(int argc, char** argv) {
  Args a;
  for (int i = 1; i + 1 < argc; i += 2) {
    const std::string key = argv[i], value = argv[i + 1];
    if (key == "--connect")
      a.connect = value;
    else if (key == "--database")
      a.database = value;
    else if (key == "--scan")
      a.scan = value;
    else if (key == "--scratch")
      a.scratch = value;
    else if (key == "--parent")
      a.parent = std::strtol(value.c_str(), nullptr, 10);
    else
      return std::nullopt;
  }
  if (argc % 2 == 0 || a.database.empty() || a.connect.empty() == a.scan.empty()) return std::nullopt;
  if (!a.connect.empty() && a.parent <= 0) return std::nullopt;
  return a;
}

/// Seams for the program's tests, which must meet a scanner that hangs,
/// dies or is slow; never set by the program.
std::string test_fault() {
  const char* v = std::getenv("ARKVANE_SCAN_TEST_FAULT");
  return v ? v : "";
}
std::chrono::milliseconds test_delay() {
  const char* v = std::getenv("ARKVANE_SCAN_TEST_DELAY_MS");
  return std::chrono::milliseconds(v ? std::strtol(v, nullptr, 10) : 0);
}

unsigned thread_count() { return std::max(1u, std::thread::hardware_concurrency()); }

/// Writes a whole message; the program gone is the end of this process.
void send(int sock, const proto::Message& m) {
  const std::string frame = proto::encode(m);
  size_t sent = 0;
  while (sent < frame.size()) {
    ssize_t n = ::send(sock, frame.data() + sent, frame.size() - sent, MSG_NOSIGNAL);
    if (n > 0) {
      sent += static_cast<size_t>(n);
    } else if (n < 0 && errno == EINTR) {
      continue;
    } else {
      ::_exit(0);
    }
  }
}

/// Reads what has arrived into `reader`; the program gone (end of stream)
/// ends this process at once, whatever the threads are doing.
void receive(int sock, proto::Reader& reader) {
  char buf[4096];
  for (;;) {
    ssize_t n = ::recv(sock, buf, sizeof buf, 0);
    if (n > 0) {
      reader.feed(std::string_view(buf, static_cast<size_t>(n)));
      return;
    }
    if (n < 0 && errno == EINTR) continue;
    ::_exit(0);
  }
}

int connect_to(const std::string& path) {
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  if (path.size() >= sizeof addr.sun_path) return -1;
  std::memcpy(addr.sun_path, path.data(), path.size());
  int s = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (s < 0) return -1;
  if (::connect(s, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
    ::close(s);
    return -1;
  }
  return s;
}

/// One SCAN request: the walk, the scan on every core with progress as it
/// goes, then the findings and DONE (or CANCELLED when the program asked).
void serve_scan(int sock, proto::Reader& reader, const Signatures& signatures,
                const std::string& folder) {
  const std::string fault = test_fault();
  if (fault == "crash") {
    const rlimit no_core{0, 0};  // a test's crash leaves no core file behind
    ::setrlimit(RLIMIT_CORE, &no_core);
    std::abort();
  }
  if (fault == "hang")
    for (;;) ::pause();

  std::optional<FolderWalk> walk;
  try {
    walk.emplace(folder);
  } catch (const std::exception& e) {
    send(sock, {proto::FILE_FAILED, {".", e.what()}});
    send(sock, {proto::DONE, {}});
    return;
  }
  FolderListing listing = walk->list();
  uint64_t bytes = 0;
  for (const auto& f : listing.files) bytes += f.size;
  send(sock, {proto::TOTAL, {std::to_string(listing.files.size()), std::to_string(bytes)}});

  ParallelScan scan(signatures, *walk, std::move(listing.files), thread_count(), test_delay());
  bool cancelled = false;
  uint64_t shown_files = 0, shown_bytes = 0;
  auto show_progress = [&] {
    const uint64_t files = scan.files_done(), done = scan.bytes_done();
    if (files == shown_files && done == shown_bytes) return;
    shown_files = files;
    shown_bytes = done;
    send(sock, {proto::PROGRESS, {std::to_string(files), std::to_string(done)}});
  };
  while (!scan.finished()) {
    // Woken by the program's words or by the scan's end, and at least ten
    // times a second for the progress report.
    pollfd p[2] = {{sock, POLLIN, 0}, {scan.finished_fd(), POLLIN, 0}};
    if (::poll(p, scan.finished_fd() >= 0 ? 2 : 1, PROGRESS_EVERY_MS) > 0 && p[0].revents) {
      receive(sock, reader);
      while (auto m = reader.next()) {
        if (m->kind == proto::CANCEL) {
          cancelled = true;
          scan.stop();
        }
      }
    }
    if (!cancelled) show_progress();
  }
  ScanReport report = scan.join();
  if (cancelled) {
    send(sock, {proto::CANCELLED, {}});
    return;
  }
  show_progress();
  for (const auto& path : report.unscanned) send(sock, {proto::UNSCANNED, {path}});
  for (const auto& [path, name] : report.found) send(sock, {proto::FOUND, {path, name}});
  for (const auto& [path, reason] : listing.unreadable)
    send(sock, {proto::FILE_FAILED, {path, "Can't read directory " + path + ": " + reason}});
  for (const auto& [path, what] : report.failed) send(sock, {proto::FILE_FAILED, {path, what}});
  send(sock, {proto::DONE, {}});
}

int serve(const Args& args) {
  // Dies with the program, whatever ends it; a program that is already
  // gone (it ended before this line) is not waited for.
  ::prctl(PR_SET_PDEATHSIG, SIGKILL);
  if (::getppid() != static_cast<pid_t>(args.parent)) return 1;
  const int sock = connect_to(args.connect);
  if (sock < 0) {
    std::fprintf(stderr, "arkvane-scan: cannot connect to %s: %s\n", args.connect.c_str(),
                 std::strerror(errno));
    return 1;
  }
  Signatures signatures;
  const LoadResult loaded = signatures.load(args.database, args.scratch);
  if (!loaded.loaded) {
    send(sock, {proto::LOAD_FAILED, {loaded.text}});
    return 1;
  }
  send(sock, {proto::READY, {std::to_string(loaded.signatures)}});
  proto::Reader reader;
  for (;;) {
    receive(sock, reader);
    while (auto m = reader.next()) {
      // A CANCEL that finds no scan came after that scan had ended.
      if (m->kind == proto::SCAN && m->fields.size() == 1)
        serve_scan(sock, reader, signatures, m->fields[0]);
    }
  }
}

int scan_once(const Args& args) {
  Signatures signatures;
  const LoadResult loaded = signatures.load(args.database, args.scratch);
  if (!loaded.loaded) {
    std::fprintf(stderr, "ERROR: %s\n", loaded.text.c_str());
    return 2;
  }
  try {
    FolderWalk walk(args.scan);
    FolderListing listing = walk.list();
    ParallelScan scan(signatures, walk, std::move(listing.files), thread_count());
    ScanReport report = scan.join();
    for (const auto& [path, name] : report.found)
      std::printf("%s/%s: %s FOUND\n", args.scan.c_str(), path.c_str(), name.c_str());
    for (const auto& path : report.unscanned) std::fprintf(stderr, "WARNING: too large: %s\n", path.c_str());
    for (const auto& [path, reason] : listing.unreadable)
      std::fprintf(stderr, "ERROR: Can't read directory %s: %s\n", path.c_str(), reason.c_str());
    for (const auto& f : report.failed) std::fprintf(stderr, "ERROR: %s\n", f.second.c_str());
    if (!report.found.empty()) return 1;
    return report.failed.empty() && listing.unreadable.empty() ? 0 : 2;
  } catch (const std::exception& e) {
    std::fprintf(stderr, "ERROR: %s\n", e.what());
    return 2;
  }
}

}  // namespace

int main(int argc, char** argv) {
  const std::optional<Args> args = parse(argc, argv);
  if (!args) {
    std::fprintf(stderr,
                 "usage: arkvane-scan --connect SOCKET --database FOLDER --parent PID [--scratch FOLDER]\n"
                 "       arkvane-scan --database FOLDER --scan FOLDER [--scratch FOLDER]\n");
    return 2;
  }
  return args->connect.empty() ? scan_once(*args) : serve(*args);
}
