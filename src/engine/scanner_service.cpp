#include "engine/scanner_service.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>

#include "engine/engine_detail.h"
#include "engine/scanner_protocol.h"
#include "platform/child_process.h"
#include "platform/text.h"

namespace proto = arkvane::scan_protocol;
using arkvane::platform::ChildExit;
using arkvane::platform::ChildProcess;
using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

namespace arkvane {
namespace {

/// How often a waiting scan looks at Cancel, and the owner at its child
/// when told to end it.
constexpr milliseconds SLICE{100};
/// How long a helper asked to end may take before it is killed.
constexpr milliseconds END_GRACE{2000};
/// The socket's name inside its private folder.
constexpr const char* SOCKET_NAME = "socket";

std::string seconds_text(milliseconds d) {
  char buf[32];
  std::snprintf(buf, sizeof buf, "%g", std::chrono::duration<double>(d).count());
  return buf;
}

/// A new folder named PREFIX.XXXXXX in `parent`; empty when it cannot be made.
std::string make_private_folder(const std::string& parent, const char* prefix, std::string* pattern_out) {
  std::string pattern = parent;
  if (pattern.empty() || pattern.back() != '/') pattern += '/';
  pattern += std::string(prefix) + ".XXXXXX";
  if (pattern_out) *pattern_out = pattern;
  return ::mkdtemp(pattern.data()) ? pattern : std::string();
}

void remove_tree(const std::string& path) {
  std::error_code ec;
  if (!path.empty()) std::filesystem::remove_all(path, ec);
}

/// "exited with code N" / "ended by signal N", with its first line of
/// standard error when it said something.
std::string describe_end(const ChildProcess& child) {
  std::string text = child.how() == ChildExit::Signaled
                         ? "ended by signal " + std::to_string(child.exit_code())
                         : "exited with code " + std::to_string(child.exit_code());
  const std::string& err = child.err();
  const std::string first = platform::trim_unicode(err.substr(0, err.find('\n')));
  if (!first.empty()) text += ": " + platform::first_chars(first, 200);
  return text;
}

/// The helper runs in its socket's folder: every path it is given must
/// name the same thing from there.
std::string absolute(const std::string& path) {
  std::error_code ec;
  const auto abs = std::filesystem::absolute(path, ec);
  return ec ? path : abs.string();
}

ScannerService::Options with_absolute_paths(ScannerService::Options o) {
  if (o.helper.find('/') != std::string::npos) o.helper = absolute(o.helper);
  o.database = absolute(o.database);
  o.socket_dir = absolute(o.socket_dir);
  if (!o.scratch_dir.empty()) o.scratch_dir = absolute(o.scratch_dir);
  return o;
}

uint64_t number(const std::vector<std::string>& fields, size_t i) {
  return i < fields.size() ? std::strtoull(fields[i].c_str(), nullptr, 10) : 0;
}

}  // namespace

int scan_percent(const HelperProgress& p) {
  const double total = static_cast<double>(p.bytes_total) +
                       static_cast<double>(p.files_total) * static_cast<double>(SCAN_COST_PER_FILE);
  if (total <= 0) return 0;
  const double done = static_cast<double>(p.bytes_done) +
                      static_cast<double>(p.files_done) * static_cast<double>(SCAN_COST_PER_FILE);
  return static_cast<int>(std::clamp(100.0 * done / total, 0.0, 100.0));
}

struct ScannerService::Connection {
  explicit Connection(int fd, uint64_t generation) : fd(fd), generation(generation) {}
  ~Connection() { ::close(fd); }
  const int fd;
  const uint64_t generation;
  // Worker side (one scan at a time).
  proto::Reader reader;
  proto::Message message;      // the last one read
  bool ready = false;          // the signatures are loaded
  bool owes_an_end = false;    // a cancelled scan's last message is still to come
};

struct ScannerService::Launched {
  std::shared_ptr<ChildProcess> child;
  std::shared_ptr<Connection> conn;
  std::string scratch;  // removed once the helper has ended
  std::string failure;
};

ScannerService::ScannerService(Options options)
    : options_(with_absolute_paths(std::move(options))), idle_since_(Clock::now()) {
  owner_ = std::thread([this] { owner_loop(); });
}

ScannerService::~ScannerService() { stop(); }

void ScannerService::batch_begins() {
  std::lock_guard lock(lock_);
  ++active_;
  unusable_.reset();  // the database may have come since
  if (!conn_ && !launching_) start_wanted_ = true;
  changed_.notify_all();
}

void ScannerService::batch_ends() {
  std::lock_guard lock(lock_);
  --active_;
  idle_since_ = Clock::now();
  changed_.notify_all();
}

void ScannerService::stop() {
  {
    std::lock_guard lock(lock_);
    stopping_ = true;
    if (child_) child_->terminate();
    changed_.notify_all();
  }
  if (owner_.joinable() && owner_.get_id() != std::this_thread::get_id()) owner_.join();
}

std::optional<int> ScannerService::helper_pid() const {
  std::lock_guard lock(lock_);
  if (!child_) return std::nullopt;
  return child_->pid();
}

// ---- the owner's thread --------------------------------------------------------

void ScannerService::owner_loop() {
  std::unique_lock lock(lock_);
  for (;;) {
    changed_.wait(lock, [this] { return stopping_ || start_wanted_; });
    if (stopping_) return;
    start_wanted_ = false;
    launching_ = true;
    lock.unlock();
    Launched l = launch();
    lock.lock();
    launching_ = false;
    if (!l.child) {
      unusable_ = HelperAnswer{HelperAnswer::Status::Unavailable, l.failure, {}, {}, {}};
      changed_.notify_all();
      continue;
    }
    child_ = l.child;
    conn_ = l.conn;
    changed_.notify_all();
    watch(lock);
    // A scan still reading learns of the end from its socket.
    ::shutdown(l.conn->fd, SHUT_RDWR);
    lock.unlock();
    remove_tree(l.scratch);
    lock.lock();
    ended_how_ = describe_end(*l.child);
    ended_generation_ = l.conn->generation;
    if (conn_ == l.conn) conn_.reset();
    child_.reset();
    changed_.notify_all();
  }
}

ScannerService::Launched ScannerService::launch() {
  Launched result;
  // The socket lives in a folder that only this user can enter, and only
  // until the helper has connected; the connection is then checked to be
  // the helper's own.
  std::string pattern;
  const std::string dir = make_private_folder(options_.socket_dir, "arkvane-scan", &pattern);
  if (dir.empty()) {
    result.failure = "cannot make the folder for its socket " + pattern + ": " + std::strerror(errno);
    return result;
  }
  // A scan ended halfway (the program's end, a hang) leaves libclamav's
  // files behind: they go to a folder of their own, removed afterwards.
  std::string scratch;
  if (!options_.scratch_dir.empty())
    scratch = make_private_folder(options_.scratch_dir, "arkvane-scan-tmp", nullptr);
  engine_detail::OnScopeEnd scratch_unless_started{[&] {
    if (!result.child) remove_tree(scratch);
  }};
  const std::string path = dir + "/" + SOCKET_NAME;
  int listener = -1;
  const int dir_fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  engine_detail::OnScopeEnd clean_up{[&] {
    if (listener >= 0) ::close(listener);
    if (dir_fd >= 0) ::close(dir_fd);
    ::unlink(path.c_str());
    ::rmdir(dir.c_str());
  }};
  // A socket's path has room for about a hundred bytes; a temporary folder
  // deep enough to pass that is reached through the open folder instead.
  // The helper, started inside the folder, names the socket alone.
  const std::string bind_path =
      path.size() < sizeof(sockaddr_un::sun_path)
          ? path
          : "/proc/self/fd/" + std::to_string(dir_fd) + "/" + SOCKET_NAME;
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  std::memcpy(addr.sun_path, bind_path.data(), bind_path.size());
  listener = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  if (dir_fd < 0 || listener < 0 ||
      ::bind(listener, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
      ::listen(listener, 4) != 0) {
    result.failure = "cannot make its socket " + path + ": " + std::strerror(errno);
    return result;
  }

  std::vector<std::string> argv{options_.helper, "--connect", SOCKET_NAME, "--database",
                                options_.database, "--parent", std::to_string(::getpid())};
  if (!scratch.empty()) argv.insert(argv.end(), {"--scratch", scratch});
  std::shared_ptr<ChildProcess> child;
  try {
    child = ChildProcess::start(argv, {dir});
  } catch (const std::exception& e) {
    result.failure = e.what();
    return result;
  }
  const auto deadline = Clock::now() + options_.connect_timeout;
  for (;;) {
    {
      std::lock_guard lock(lock_);
      if (stopping_) {
        result.failure = "the program is ending";
        return result;  // the child's destructor kills and reaps it
      }
    }
    pollfd p{listener, POLLIN, 0};
    if (::poll(&p, 1, static_cast<int>(SLICE.count())) > 0) {
      int fd = ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
      if (fd >= 0) {
        ucred peer{};
        socklen_t len = sizeof peer;
        if (::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &peer, &len) == 0 && peer.pid == child->pid()) {
          std::lock_guard lock(lock_);
          result.child = child;
          result.conn = std::make_shared<Connection>(fd, ++generation_);
          result.scratch = scratch;
          return result;
        }
        ::close(fd);  // not the helper: whoever it is gets nothing
      }
    }
    if (child->wait(milliseconds(0))) {
      result.failure = "ended before it was ready (" + describe_end(*child) + "): " + options_.helper;
      return result;
    }
    if (Clock::now() >= deadline) {
      result.failure = "no answer within " + seconds_text(options_.connect_timeout) +
                       " seconds: " + options_.helper;
      return result;
    }
  }
}

void ScannerService::watch(std::unique_lock<std::mutex>& lock) {
  const std::shared_ptr<ChildProcess> child = child_;
  std::optional<Clock::time_point> asked_to_end;
  for (;;) {
    const auto now = Clock::now();
    milliseconds slice{1000};
    bool end_it = stopping_ || !conn_;  // conn_ is dropped by end_helper()
    if (!end_it && active_ == 0) {
      const auto idle_end = idle_since_ + options_.idle_limit;
      if (now >= idle_end)
        end_it = true;
      else
        slice = std::min(slice, std::chrono::ceil<milliseconds>(idle_end - now));
    }
    if (end_it) {
      conn_.reset();  // no new scan is begun on a helper that is going
      if (!asked_to_end) {
        child->terminate();
        asked_to_end = now;
      } else if (now - *asked_to_end >= END_GRACE) {
        child->kill();
      }
      slice = SLICE;
    }
    lock.unlock();
    const bool ended = child->wait(slice);
    lock.lock();
    if (ended) return;
  }
}

void ScannerService::end_helper(const std::shared_ptr<Connection>& conn) {
  std::lock_guard lock(lock_);
  if (conn_ != conn) return;
  conn_.reset();
  if (child_) child_->kill();
  changed_.notify_all();
}

std::string ScannerService::end_of(const std::shared_ptr<Connection>& conn) {
  std::unique_lock lock(lock_);
  changed_.wait_for(lock, END_GRACE + milliseconds(1000),
                    [&] { return ended_generation_ >= conn->generation; });
  return ended_generation_ >= conn->generation ? ended_how_ : "its connection ended";
}

HelperAnswer ScannerService::unusable(HelperAnswer answer) {
  std::lock_guard lock(lock_);
  unusable_ = answer;
  return answer;
}

// ---- the worker's side ----------------------------------------------------------

ScannerService::Read ScannerService::read(Connection& conn, Clock::time_point deadline,
                                          const std::function<bool()>& cancelled) {
  for (;;) {
    if (cancelled()) return Read::Cancelled;
    if (auto m = conn.reader.next()) {
      conn.message = std::move(*m);
      return Read::Message;
    }
    const auto now = Clock::now();
    if (now >= deadline) return Read::TimedOut;
    const auto wait = std::min(SLICE, std::chrono::ceil<milliseconds>(deadline - now));
    pollfd p{conn.fd, POLLIN, 0};
    if (::poll(&p, 1, static_cast<int>(wait.count())) <= 0) continue;
    char buf[65536];
    const ssize_t n = ::recv(conn.fd, buf, sizeof buf, MSG_DONTWAIT);
    if (n > 0)
      conn.reader.feed(std::string_view(buf, static_cast<size_t>(n)));
    else if (n == 0 || (errno != EAGAIN && errno != EINTR))
      return Read::Ended;
  }
}

HelperAnswer ScannerService::scan(const std::string& folder, milliseconds timeout,
                                  const std::function<bool()>& cancelled,
                                  const std::function<void(const HelperProgress&)>& on_progress) {
  using Status = HelperAnswer::Status;
  std::lock_guard request(request_lock_);
  const auto deadline = Clock::now() + timeout;
  {
    std::lock_guard lock(lock_);
    ++active_;
  }
  engine_detail::OnScopeEnd not_active{[this] {
    std::lock_guard lock(lock_);
    --active_;
    idle_since_ = Clock::now();
  }};
  const HelperAnswer cancelled_answer{Status::Cancelled, {}, {}, {}, {}};
  const HelperAnswer timed_out{Status::TimedOut,
                               "timed out after " + seconds_text(timeout) + " seconds: " + options_.helper,
                               {}, {}, {}};

  // A helper to talk to: the running one, or one started now.
  std::shared_ptr<Connection> conn;
  {
    std::unique_lock lock(lock_);
    for (;;) {
      if (stopping_ || cancelled()) return cancelled_answer;
      if (conn_) {
        conn = conn_;
        break;
      }
      if (unusable_) return *unusable_;
      if (Clock::now() >= deadline) return timed_out;
      if (!start_wanted_ && !launching_ && !child_) {
        start_wanted_ = true;
        changed_.notify_all();
      }
      changed_.wait_for(lock, SLICE);
    }
  }
  // Whatever goes wrong from here on: the helper ended, the scan not done.
  auto ended = [&](const std::string& when) {
    if (cancelled()) return cancelled_answer;  // the program's end ends it too
    return HelperAnswer{Status::Unavailable, when + ": " + end_of(conn), {}, {}, {}};
  };
  auto wrong = [&] {
    end_helper(conn);
    return HelperAnswer{Status::Unavailable, "its answer could not be read: " + options_.helper, {}, {}, {}};
  };
  try {
    // The signatures, loaded once per helper.
    while (!conn->ready) {
      switch (read(*conn, deadline, cancelled)) {
        case Read::Cancelled: return cancelled_answer;
        case Read::TimedOut: end_helper(conn); return timed_out;
        case Read::Ended: {
          HelperAnswer a = ended("ended while loading the signatures");
          return a.status == Status::Cancelled ? a : unusable(a);
        }
        case Read::Message: break;
      }
      const proto::Message& m = conn->message;
      if (m.kind == proto::READY) {
        conn->ready = true;
      } else if (m.kind == proto::LOAD_FAILED) {
        const std::string text = m.fields.empty() ? "" : m.fields[0];
        return unusable(says_no_database(text) ? HelperAnswer{Status::NoDatabase, text, {}, {}, {}}
                             : HelperAnswer{Status::Unavailable,
                                            "the signatures could not be loaded: " + text, {}, {}, {}});
      }
    }
    // The end of a scan that was cancelled earlier, still on its way.
    while (conn->owes_an_end) {
      switch (read(*conn, deadline, cancelled)) {
        case Read::Cancelled: return cancelled_answer;
        case Read::TimedOut: end_helper(conn); return timed_out;
        case Read::Ended: return ended("ended");
        case Read::Message: break;
      }
      if (conn->message.kind == proto::DONE || conn->message.kind == proto::CANCELLED)
        conn->owes_an_end = false;
    }

    const std::string request = proto::encode({proto::SCAN, {absolute(folder)}});
    if (::send(conn->fd, request.data(), request.size(), MSG_NOSIGNAL) !=
        static_cast<ssize_t>(request.size()))
      return ended("ended");
    HelperAnswer answer{Status::Done, {}, {}, {}, {}};
    HelperProgress progress;
    std::vector<std::pair<std::string, std::string>> failures;  // path, text
    for (;;) {
      switch (read(*conn, deadline, cancelled)) {
        case Read::Cancelled: {
          const std::string cancel = proto::encode({proto::CANCEL, {}});
          ::send(conn->fd, cancel.data(), cancel.size(), MSG_NOSIGNAL);
          conn->owes_an_end = true;
          return cancelled_answer;
        }
        case Read::TimedOut: end_helper(conn); return timed_out;
        case Read::Ended: return ended("ended during the scan");
        case Read::Message: break;
      }
      const proto::Message& m = conn->message;
      const auto& f = m.fields;
      if (m.kind == proto::TOTAL) {
        progress.files_total = number(f, 0);
        progress.bytes_total = number(f, 1);
        on_progress(progress);
      } else if (m.kind == proto::PROGRESS) {
        progress.files_done = number(f, 0);
        progress.bytes_done = number(f, 1);
        on_progress(progress);
      } else if (m.kind == proto::FOUND && f.size() == 2) {
        answer.findings.push_back({f[0], f[1]});
      } else if (m.kind == proto::FILE_FAILED && f.size() == 2) {
        failures.push_back({f[0], f[1]});
      } else if (m.kind == proto::UNSCANNED && f.size() == 1) {
        answer.unscanned.push_back({f[0], false});
      } else if (m.kind == proto::DONE) {
        std::sort(answer.findings.begin(), answer.findings.end(),
                  [](const ThreatFinding& a, const ThreatFinding& b) { return a.path < b.path; });
        std::sort(failures.begin(), failures.end());
        for (auto& [path, text] : failures) answer.failures.push_back(std::move(text));
        return answer;
      } else if (m.kind == proto::CANCELLED) {
        return wrong();  // no cancel was sent for this scan
      }
    }
  } catch (const std::runtime_error&) {
    return wrong();  // not a message of ours: nothing it says can be trusted
  }
}

}  // namespace arkvane
