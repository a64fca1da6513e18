#include "desktop/freedesktop_launcher.h"

#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <exception>
#include <filesystem>
#include <memory>
#include <stdexcept>
#include <system_error>
#include <vector>

#include "platform/child_process.h"
#include "platform/system_reason.h"
#include "platform/text.h"

namespace arkvane {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Neither helper may hold up the window for long: both only look things up.
constexpr auto HELPER_TIMEOUT = 10s;

std::runtime_error system_failure(const std::string& path, int err) {
  return std::runtime_error(platform::errno_reason(err) + ": " + path);
}

/// Runs a helper program to its end (or kills it at the time-out); nullptr
/// when it cannot be started or did not finish.
std::shared_ptr<platform::ChildProcess> run_helper(const std::vector<std::string>& argv) {
  try {
    auto child = platform::ChildProcess::start(argv);
    if (!child->wait(HELPER_TIMEOUT)) {
      child->kill();
      child->wait();
      return nullptr;
    }
    return child;
  } catch (const std::system_error&) {
    return nullptr;
  }
}

std::string home_dir() {
  if (const char* home = std::getenv("HOME"); home && *home) return home;
  if (const passwd* pw = ::getpwuid(::getuid()); pw && pw->pw_dir) return pw->pw_dir;
  return "/";
}

/// The descriptor and the name of the launcher's temporary twin; the twin is
/// removed unless it was renamed into place.
class TempFile {
 public:
  explicit TempFile(const fs::path& folder) {
    std::string templ = (folder / ".arkvane-launcher-XXXXXX").string();
    fd_ = ::mkostemp(templ.data(), O_CLOEXEC);
    if (fd_ < 0) throw system_failure(folder.string(), errno);
    path_ = templ;
  }
  ~TempFile() {
    close_fd();
    if (!path_.empty()) ::unlink(path_.c_str());
  }
  TempFile(const TempFile&) = delete;
  TempFile& operator=(const TempFile&) = delete;

  void write_all(const std::string& bytes) {
    size_t done = 0;
    while (done < bytes.size()) {
      ssize_t n = ::write(fd_, bytes.data() + done, bytes.size() - done);
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) throw system_failure(path_, errno);
      done += static_cast<size_t>(n);
    }
  }

  /// Launchers that are not executable are refused by file managers.
  void make_executable() {
    if (::fchmod(fd_, 0755) != 0) throw system_failure(path_, errno);
  }

  void finish_as(const fs::path& target) {
    if (::fsync(fd_) != 0) throw system_failure(path_, errno);
    int fd = fd_;
    fd_ = -1;
    if (::close(fd) != 0) throw system_failure(path_, errno);
    if (::rename(path_.c_str(), target.c_str()) != 0) throw system_failure(target.string(), errno);
    path_.clear();
  }

 private:
  void close_fd() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
  }

  int fd_ = -1;
  std::string path_;
};

/// GNOME's desktop shows an untrusted launcher as a plain text file; other
/// desktops have no such mark and no gvfs to keep it. Best effort.
void mark_trusted(const fs::path& launcher) {
  run_helper({"gio", "set", launcher.string(), "metadata::trusted", "true"});
}

/// The Exec value: the program, then the dropped files.
std::string exec_value(const std::string& executable) {
  const std::string program = FreedesktopLauncher::exec_argument(executable);
  if (executable.find('%') == std::string::npos) return program + " %F";
  // GLib checks that the program exists before it turns "%%" back into "%",
  // so it refuses a launcher whose program path holds a '%'. A shell started
  // by its fixed path takes the program as an argument, where "%%" is undone.
  return "/bin/sh -c " + FreedesktopLauncher::exec_argument("exec \"$0\" \"$@\"") + " " +
         program + " %F";
}

}  // namespace

std::string FreedesktopLauncher::file_name() { return std::string(SHORTCUT_NAME) + ".desktop"; }

std::string FreedesktopLauncher::desktop_dir() {
  if (auto child = run_helper({"xdg-user-dir", "DESKTOP"});
      child && child->how() == platform::ChildExit::Exited && child->exit_code() == 0) {
    // The bytes as they are: a folder name need not be valid UTF-8, and a
    // decoded one would name another, new folder. Only the line end goes: a
    // folder name may end in a blank.
    std::string dir = child->out();
    while (!dir.empty() && dir.back() == '\n') dir.pop_back();
    if (!dir.empty() && dir.front() == '/' && dir.find('\n') == std::string::npos) return dir;
  }
  return (fs::path(home_dir()) / "Desktop").string();
}

std::string FreedesktopLauncher::exec_argument(std::string_view arg) {
  std::string quoted = "\"";
  for (char c : arg) {
    if (c == '"' || c == '`' || c == '$' || c == '\\') quoted += '\\';
    if (c == '%') quoted += '%';
    quoted += c;
  }
  quoted += '"';
  return quoted;
}

std::string FreedesktopLauncher::key_file_value(std::string_view value) {
  std::string escaped;
  for (size_t i = 0; i < value.size(); ++i) {
    char c = value[i];
    switch (c) {
      case '\\': escaped += "\\\\"; break;
      case '\n': escaped += "\\n"; break;
      case '\t': escaped += "\\t"; break;
      case '\r': escaped += "\\r"; break;
      case ' ': escaped += i == 0 ? "\\s" : " "; break;
      default: escaped += c;
    }
  }
  return escaped;
}

std::string FreedesktopLauncher::entry_text(const ShortcutTarget& target) {
  const std::string icon = (fs::path(target.program_dir) / "arkvane.png").string();
  std::string text;
  text += "[Desktop Entry]\n";
  text += "Version=1.0\n";
  text += "Type=Application\n";
  text += "Name=" + key_file_value(SHORTCUT_NAME) + "\n";
  text += "Exec=" + key_file_value(exec_value(target.executable)) + "\n";
  text += "Path=" + key_file_value(target.program_dir) + "\n";
  text += "Icon=" + key_file_value(icon) + "\n";
  text += "Terminal=false\n";
  // The window's class (set when Tk starts), so that a desktop shows the
  // running window under this launcher and with its icon.
  text += "StartupWMClass=Arkvane\n";
  return text;
}

void FreedesktopLauncher::write_launcher(const std::string& text, const std::string& folder,
                                         const std::string& launcher) {
  TempFile twin(folder);
  twin.write_all(text);
  twin.make_executable();
  twin.finish_as(launcher);
}

ShortcutResult FreedesktopLauncher::create(const ShortcutTarget& target,
                                           const std::string& desktop_dir, Writer write) {
  try {
    const fs::path folder(desktop_dir);
    std::error_code ec;
    fs::create_directories(folder, ec);
    if (ec) throw system_failure(desktop_dir, ec.value());
    const fs::path launcher = folder / file_name();

    write(entry_text(target), folder.string(), launcher.string());
    ShortcutResult result =
        confirm_on_desktop({true, std::string(SHORTCUT_CREATED_AT) + launcher.string()}, {launcher.string()});
    if (result.ok) mark_trusted(launcher);
    return result;
  } catch (const std::exception& e) {
    return {false, std::string(SHORTCUT_FAILED) + e.what()};
  } catch (...) {
    return {false, std::string(SHORTCUT_FAILED) + "unknown error"};
  }
}

}  // namespace arkvane
