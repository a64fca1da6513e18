/*
 * Makes a Windows shortcut by writing a PowerShell script into a temp folder, running powershell
 * on it and turning its outcome into a ShortcutResult. create resolves the script path, clears the
 * name, writes the script as a new file, runs it under a time-out and removes it again on every
 * path out. script_text passes each value through _ps_escape so it can sit inside single quotes.
 * run_powershell reports success only through confirm_on_desktop, which is given both the path
 * PowerShell printed and the expected path under desktop_dir.
 */
#include "desktop/powershell_shortcut.h"

#include <cerrno>
#include <cstdio>
#include <exception>
#include <filesystem>
#include <stdexcept>
#include <system_error>
#include <vector>

#include "platform/child_process.h"
#include "platform/system_reason.h"
#include "platform/text.h"
#include "platform/utf16.h"

#ifdef _WIN32
#include <windows.h>
#include <shlobj.h>
#endif

namespace arkvane {
namespace {

namespace fs = std::filesystem;

// Every character that PowerShell takes for a single quote, as UTF-8.
constexpr std::string_view SINGLE_QUOTES[] = {
    "'",             // U+0027
    "\u2018",        // left single quotation mark
    "\u2019",        // right single quotation mark
    "\u201A",        // single low-9 quotation mark
    "\u201B",        // single high-reversed-9 quotation mark
};

// Caps how many characters of PowerShell's decoded error output go into a failure message.
constexpr size_t ERROR_TEXT_LIMIT = 150;

// Removes what lies under the script's name, unless it is a folder (which
// is not ours to remove). Links are removed, never followed.
void remove_script_quietly(const std::string& path) {
  std::error_code ec;
  const fs::path p = platform::fs_path(path);
  auto status = fs::symlink_status(p, ec);
  // symlink_status looks at a link itself, not its target; a failed lookup (nothing under that
  // name) returns quietly.
  if (ec || status.type() == fs::file_type::directory) return;
  fs::remove(p, ec);
}

#ifdef _WIN32
// Writes `bytes` into a file that this call creates: an existing file or
// link of that name makes the creation fail rather than being written
// through.
void write_new_file(const std::string& path, const std::string& bytes) {
  // CREATE_NEW fails when the name exists, and share mode 0 keeps other processes from opening the
  // file while it is written.
  HANDLE file = ::CreateFileW(platform::to_utf16(path).c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                              FILE_ATTRIBUTE_NORMAL, nullptr);
  auto fail = [&path] {
    return std::runtime_error(platform::windows_reason(::GetLastError()) + ": " + path);
  };
  if (file == INVALID_HANDLE_VALUE) throw fail();
  DWORD written = 0;
  // A short write counts as a failure just as an error does; the length is cast to the DWORD that
  // WriteFile takes.
  const bool ok = ::WriteFile(file, bytes.data(), static_cast<DWORD>(bytes.size()), &written, nullptr) &&
                  written == bytes.size();
  if (!ok) {
    // The error text is built before CloseHandle so that GetLastError still holds the write's
    // code.
    auto e = fail();
    ::CloseHandle(file);
    throw e;
  }
  if (!::CloseHandle(file)) throw fail();
}
#else
std::string system_text(const std::string& path, int err) { return platform::errno_reason(err) + ": " + path; }

// Writes `bytes` into a file that this call creates: an existing file or
// link of that name makes the open fail rather than being written through.
void write_new_file(const std::string& path, const std::string& bytes) {
  // The "x" flag makes fopen fail when anything, a link included, already has this name.
  std::FILE* file = std::fopen(path.c_str(), "wbx");
  if (!file) throw std::runtime_error(system_text(path, errno));
  size_t written = std::fwrite(bytes.data(), 1, bytes.size(), file);
  // Saved at once because fclose below may change errno.
  int write_errno = errno;
  if (written != bytes.size()) {
    std::fclose(file);
    throw std::runtime_error(system_text(path, write_errno));
  }
  if (std::fclose(file) != 0) throw std::runtime_error(system_text(path, errno));
}
#endif

ShortcutResult run_powershell(const std::string& script, const std::string& desktop_dir,
                              std::chrono::milliseconds timeout) {
  auto child = platform::ChildProcess::start(
      {"powershell", "-NoProfile", "-NonInteractive", "-ExecutionPolicy", "Bypass", "-File",
       script});
  if (!child->wait(timeout)) {
    child->kill();
    child->wait();
    // Rounds up to whole seconds: 1500 ms gives (1500 + 999) / 1000 = 2, and the two-minute
    // default gives 120.
    long long seconds = (timeout.count() + 999) / 1000;
    return {false, std::string(SHORTCUT_FAILED) + "PowerShell が " + std::to_string(seconds) +
                       " 秒以内に終わりませんでした"};
  }
  // A PowerShell ended by a signal has not reported success either.
  bool succeeded = child->how() == platform::ChildExit::Exited && child->exit_code() == 0;
  if (!succeeded) {
    // Only stderr is used for the failure text, trimmed and cut to ERROR_TEXT_LIMIT characters.
    std::string error = platform::trim_unicode(platform::decode_child_output(child->err()));
    return {false, std::string(SHORTCUT_FAILED) + platform::first_chars(error, ERROR_TEXT_LIMIT)};
  }
  std::string saved_at = platform::trim_unicode(platform::decode_child_output(child->out()));
  // With no desktop folder known, the expected path is empty and only the printed path remains to
  // confirm.
  const std::string on_desktop =
      desktop_dir.empty()
          ? std::string()
          : platform::path_utf8(platform::fs_path(desktop_dir) / platform::fs_path(std::string(SHORTCUT_NAME) + ".lnk"));
  // An empty printed path falls back to the message without a location.
  ShortcutResult reported{true, saved_at.empty() ? std::string(SHORTCUT_CREATED)
                                                 : std::string(SHORTCUT_CREATED_AT) + saved_at};
  return confirm_on_desktop(std::move(reported), {on_desktop, saved_at});
}

}  // namespace

std::string PowerShellShortcut::_ps_escape(std::string_view utf8) {
  std::string escaped;
  escaped.reserve(utf8.size());
  size_t i = 0;
  while (i < utf8.size()) {
    bool quote = false;
    // Each position tries all five quote forms; a match is written twice and skipped whole, so
    // "it’s" becomes "it’’s" and a multi-byte quote is never split. Any other byte is copied as
    // is.
    for (std::string_view q : SINGLE_QUOTES) {
      if (utf8.substr(i, q.size()) == q) {
        escaped.append(q).append(q);
        i += q.size();
        quote = true;
        break;
      }
    }
    if (!quote) escaped.push_back(utf8[i++]);
  }
  return escaped;
}

std::string PowerShellShortcut::script_text(const ShortcutTarget& target) {
  const std::string exe = _ps_escape(target.executable);
  const std::string lines[] = {
      "$shell = New-Object -ComObject WScript.Shell",
      "$desktop = $shell.SpecialFolders('Desktop')",
      "$sc = $shell.CreateShortcut((Join-Path $desktop '" +
          _ps_escape(std::string(SHORTCUT_NAME) + ".lnk") + "'))",
      "$sc.TargetPath = '" + exe + "'",
      "$sc.WorkingDirectory = '" + _ps_escape(target.program_dir) + "'",
      "$sc.IconLocation = '" + exe + "'",
      "$sc.Description = '" + _ps_escape(SHORTCUT_NAME) + "'",
      "$sc.Save()",
      "Write-Output $sc.FullName",
  };
  // EF BB BF is the UTF-8 byte-order mark; each line then ends in CR LF. The same escaped
  // executable serves as target and icon.
  std::string text = "\xEF\xBB\xBF";
  for (const auto& line : lines) text += line + "\r\n";
  return text;
}

std::string PowerShellShortcut::script_path(const std::string& temp_dir) {
  return platform::path_utf8(platform::fs_path(temp_dir) / SCRIPT_NAME);
}

#ifdef _WIN32
std::string PowerShellShortcut::desktop_dir() {
  PWSTR path = nullptr;
  std::string dir;
  // The returned buffer is freed whether or not the call succeeded; a failure leaves dir empty.
  if (SUCCEEDED(::SHGetKnownFolderPath(FOLDERID_Desktop, 0, nullptr, &path)) && path)
    dir = platform::to_utf8(path);
  ::CoTaskMemFree(path);
  return dir;
}
#endif

ShortcutResult PowerShellShortcut::create(const ShortcutTarget& target,
                                          const std::string& temp_dir,
                                          const std::string& desktop_dir,
                                          std::chrono::milliseconds timeout) {
  ShortcutResult result;
  std::string script;
  try {
    // Kept apart from the main try so that a path that cannot be formed returns at once, with no
    // script to remove.
    script = script_path(temp_dir);
  } catch (const std::exception& e) {
    return {false, std::string(SHORTCUT_FAILED) + e.what()};
  }
  try {
    // Clearing the name first lets the create-new write succeed over a leftover script; a folder
    // under that name is kept and makes the write fail.
    remove_script_quietly(script);
    write_new_file(script, script_text(target));
    result = run_powershell(script, desktop_dir, timeout);
  } catch (const std::exception& e) {
    result = {false, std::string(SHORTCUT_FAILED) + e.what()};
  } catch (...) {
    result = {false, std::string(SHORTCUT_FAILED) + "unknown error"};
  }
  // Runs after every outcome, time-out and exceptions included, so the script never outlives
  // create.
  remove_script_quietly(script);
  return result;
}

}  // namespace arkvane
