/*
 * Locates ClamAV and reads its setup. read_clamd_settings pulls the socket, size limits, depth and
 * signature folder from clamd.conf, with sizes passed through effective_limit. clamd_answers pings
 * that socket over a non-blocking Unix socket, with every wait sharing one deadline. find_command
 * searches folders for an executable file. find_clamav_scanner combines these: it picks clamdscan
 * when clamd answers PONG, else clamscan (with the helper when present), else nothing.
 */
#include "engine/clamav_locate.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <sstream>

namespace arkvane {
namespace {

using clock_type = std::chrono::steady_clock;

/// A clamd.conf size: digits with an optional K or M (G is taken too).
std::optional<uint64_t> parse_size(const std::string& text) {
  size_t i = 0;
  uint64_t n = 0;
  while (i < text.size() && std::isdigit(static_cast<unsigned char>(text[i]))) {
    // Checked before multiplying, so n * 10 + 9 always fits; a longer run of digits yields nothing
    // rather than wrapping.
    if (n > (UINT64_MAX - 9) / 10) return std::nullopt;
    n = n * 10 + static_cast<uint64_t>(text[i++] - '0');
  }
  if (i == 0) return std::nullopt;
  uint64_t unit = 1;
  if (i < text.size()) {
    // Only one unit letter may follow: "10M" gives 10 << 20 = 10485760, while "10MB" fails the
    // check after the switch.
    switch (text[i]) {
      case 'k': case 'K': unit = 1ull << 10; break;
      case 'm': case 'M': unit = 1ull << 20; break;
      case 'g': case 'G': unit = 1ull << 30; break;
      default: return std::nullopt;
    }
    ++i;
  }
  if (i != text.size()) return std::nullopt;
  return n * unit;
}

/// clamd reads 0 as "no limit"; it still cannot read past its largest file.
uint64_t effective_limit(uint64_t configured) {
  // For example, 0 and 4G both become 2147483647, while 100M stays 104857600.
  return configured == 0 || configured > CLAMAV_LARGEST_FILE ? CLAMAV_LARGEST_FILE : configured;
}

int remaining_ms(clock_type::time_point deadline) {
  auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - clock_type::now());
  // Clamped to zero because poll treats a negative time-out as waiting forever; a passed deadline
  // must instead return at once.
  return left.count() < 0 ? 0 : static_cast<int>(left.count());
}

/// Waits for `events` on fd until the deadline; false on time-out or error.
bool wait_for(int fd, short events, clock_type::time_point deadline) {
  for (;;) {
    pollfd p{fd, events, 0};
    int r = ::poll(&p, 1, remaining_ms(deadline));
    // Only POLLERR or POLLHUP set in revents counts as failure here.
    if (r > 0) return (p.revents & events) != 0;
    // An interrupted poll retries with the time left recomputed, so signals never stretch the
    // deadline.
    if (r == 0 || errno != EINTR) return false;
  }
}

// Closes the socket on every early return of clamd_answers.
struct Fd {
  int fd;
  ~Fd() {
    if (fd >= 0) ::close(fd);
  }
};

}  // namespace

ClamavLocations default_clamav_locations() {
  return {{"/usr/local/bin", "/usr/bin"}, "/etc/clamav/clamd.conf", "",
          std::chrono::milliseconds(1000), "/etc/clamav/freshclam.conf", ""};
}

std::optional<ClamdSettings> read_clamd_settings(const std::string& path) {
  std::ifstream in(path);
  if (!in) return std::nullopt;
  // clamd's own defaults for a key the file leaves out.
  ClamdSettings s{"", 100ull << 20, 400ull << 20, 15, ""};
  std::string line;
  while (std::getline(in, line)) {
    std::istringstream words(line);
    std::string key, value;
    // Skips blank lines and comment lines; key[0] is safe because the read succeeded.
    if (!(words >> key) || key[0] == '#') continue;
    std::getline(words >> std::ws, value);
    while (!value.empty() && std::isspace(static_cast<unsigned char>(value.back()))) value.pop_back();
    if (value.size() >= 2 && value.front() == '"' && value.back() == '"')
      value = value.substr(1, value.size() - 2);
    if (key == "LocalSocket") {
      s.local_socket = value;
    } else if (key == "DatabaseDirectory") {
      s.database_directory = value;
    } else if (key == "MaxFileSize" || key == "MaxScanSize") {
      if (auto n = parse_size(value)) (key == "MaxFileSize" ? s.max_file_size : s.max_scan_size) = *n;
    } else if (key == "MaxDirectoryRecursion") {
      auto n = parse_size(value);
      // parse_size would take "15K", so this accepts bare digits only for the depth.
      if (n && value.find_first_not_of("0123456789") == std::string::npos && *n <= UINT32_MAX)
        s.max_directory_depth = static_cast<unsigned>(*n);
    }
  }
  // Clamped after the loop, so clamd's defaults and configured values alike end at or below
  // CLAMAV_LARGEST_FILE.
  s.max_file_size = effective_limit(s.max_file_size);
  s.max_scan_size = effective_limit(s.max_scan_size);
  return s;
}

bool clamd_answers(const std::string& socket_path, std::chrono::milliseconds timeout) {
  const auto deadline = clock_type::now() + timeout;
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  // The zeroed sun_path must keep one byte for the terminating NUL.
  if (socket_path.empty() || socket_path.size() >= sizeof addr.sun_path) return false;
  std::memcpy(addr.sun_path, socket_path.data(), socket_path.size());
  Fd s{::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0)};
  if (s.fd < 0) return false;
  // On a non-blocking socket, connect may still be pending; writability then means it ended, and
  // SO_ERROR says whether it succeeded.
  if (::connect(s.fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
    if (errno != EINPROGRESS && errno != EAGAIN) return false;
    if (!wait_for(s.fd, POLLOUT, deadline)) return false;
    int err = 0;
    socklen_t len = sizeof err;
    if (::getsockopt(s.fd, SOL_SOCKET, SO_ERROR, &err, &len) != 0 || err != 0) return false;
  }
  // sizeof counts the trailing NUL, so all six bytes are sent and the z-command arrives
  // terminated.
  static const char ping[] = "zPING";  // z: the answer ends with a NUL
  size_t sent = 0;
  while (sent < sizeof ping) {
    // MSG_NOSIGNAL keeps a closed peer from raising SIGPIPE.
    ssize_t n = ::send(s.fd, ping + sent, sizeof ping - sent, MSG_NOSIGNAL);
    if (n > 0) {
      sent += static_cast<size_t>(n);
    } else if (n < 0 && (errno == EAGAIN || errno == EINTR)) {
      if (!wait_for(s.fd, POLLOUT, deadline)) return false;
    } else {
      return false;
    }
  }
  std::string answer;
  char buf[64];
  // Stops at clamd's NUL or after 64 bytes; a closed or failing socket also ends the loop, and
  // only the prefix is then checked.
  while (answer.find('\0') == std::string::npos && answer.size() < 64) {
    if (!wait_for(s.fd, POLLIN, deadline)) return false;
    ssize_t n = ::recv(s.fd, buf, sizeof buf, 0);
    if (n > 0) {
      answer.append(buf, static_cast<size_t>(n));
    } else if (n == 0 || (errno != EAGAIN && errno != EINTR)) {
      break;
    }
  }
  return answer.rfind("PONG", 0) == 0;
}

std::optional<std::string> find_command(const std::vector<std::string>& dirs,
                                        const std::string& name) {
  for (const auto& dir : dirs) {
    if (dir.empty()) continue;
    // Adds a slash only when the folder lacks one.
    std::string path = dir + (dir.back() == '/' ? "" : "/") + name;
    struct stat st{};
    if (::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && ::access(path.c_str(), X_OK) == 0)
      return path;
  }
  return std::nullopt;
}

std::string clamav_database(const ClamavLocations& where) {
  if (!where.database.empty()) return where.database;
  // clamd's configuration is asked before freshclam's; one that is unreadable or names no folder
  // is passed over.
  for (const std::string* config : {&where.clamd_config, &where.freshclam_config}) {
    if (config->empty()) continue;
    auto settings = read_clamd_settings(*config);
    if (settings && !settings->database_directory.empty()) return settings->database_directory;
  }
  return CLAMAV_DEFAULT_DATABASE;
}

std::optional<ThreatScanner> find_clamav_scanner(const ClamavLocations& where) {
  // Looked up even when clamdscan wins, to be kept as its fallback.
  std::optional<std::string> clamscan = find_command(where.bin_dirs, "clamscan");
  const std::string database = clamav_database(where);
  if (auto clamdscan = find_command(where.bin_dirs, "clamdscan")) {
    auto settings = read_clamd_settings(where.clamd_config);
    // An empty LocalSocket makes clamd_answers fail, so clamdscan is chosen only with a working
    // local socket.
    if (settings && clamd_answers(settings->local_socket, where.ping_timeout))
      return ThreatScanner{ScannerKind::ClamdScan, *clamdscan, clamscan, where.clamd_config, database};
  }
  if (!clamscan) return std::nullopt;
  ThreatScanner s{ScannerKind::ClamScan, *clamscan, std::nullopt, where.clamd_config, database};
  // A helper path without a slash is never used; otherwise it must be an executable regular file.
  const auto slash = where.helper.rfind('/');
  if (slash != std::string::npos &&
      find_command({where.helper.substr(0, slash)}, where.helper.substr(slash + 1)))
    s.helper = where.helper;
  return s;
}

}  // namespace arkvane
