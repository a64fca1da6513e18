/*
 * Gives the Windows archiver tests file and process helpers built directly on Win32 calls. Paths
 * arrive as UTF-8 and pass through long_form, so the file helpers accept paths beyond the usual
 * length limit. fresh_folder and archiver_exe build wine Z: drive paths from environment variables
 * and throw when a variable is unset or empty. run quotes its arguments with quoted_command_line,
 * starts the child with piped stdout and stderr drained by two threads, and kills it after the
 * timeout. sha256_hex hashes through the CNG BCrypt API.
 */
#include "win_files.h"

#include <windows.h>
#include <bcrypt.h>

#include <cstdio>
#include <stdexcept>
#include <thread>

#include "platform/utf16.h"

namespace arkvane::wintest {

std::wstring wide(const std::string& s) { return platform::to_utf16(s); }

std::string utf8(const std::wstring& w) { return platform::to_utf8(w); }

// Prefixes "Z:" and turns every '/' into '\\', so "/tmp/x" becomes "Z:\tmp\x".
std::string windows_path_of(const std::string& unix_path) {
  std::string out = "Z:" + unix_path;
  for (char& c : out)
    if (c == '/') c = '\\';
  return out;
}

std::wstring long_form(const std::string& path) {
  std::wstring w = wide(path);
  for (auto& c : w)
    if (c == L'/') c = L'\\';
  // The prefix is added only when absent, so calling long_form on an already long path does not
  // double it.
  return w.rfind(L"\\\\?\\", 0) == 0 ? w : L"\\\\?\\" + w;
}

namespace {

std::string env(const char* name) {
  const char* v = std::getenv(name);
  if (!v || !*v) throw std::runtime_error(std::string(name) + " is not set (run under tests/windows/run_under_wine.sh)");
  return v;
}

}  // namespace

std::string fresh_folder(const std::string& label) {
  // The counter makes repeated labels distinct within one process: two calls with "x" give
  // "...\t\x-1" and "...\t\x-2".
  static int counter = 0;
  const std::string root = windows_path_of(env("ARKVANE_TEST_SCRATCH")) + "\\t";
  ::CreateDirectoryW(long_form(root).c_str(), nullptr);
  const std::string path = root + "\\" + label + "-" + std::to_string(++counter);
  make_folder(path);
  return path;
}

std::string archiver_exe() { return windows_path_of(env("ARKVANE_WIN_DIST")) + "\\res\\7z.exe"; }

void make_folder(const std::string& path) {
  // ERROR_ALREADY_EXISTS counts as success, so making an existing folder is not an error.
  if (!::CreateDirectoryW(long_form(path).c_str(), nullptr) && ::GetLastError() != ERROR_ALREADY_EXISTS)
    throw std::runtime_error("cannot create " + path);
}

void write_file(const std::string& path, const std::string& bytes) {
  HANDLE h = ::CreateFileW(long_form(path).c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (h == INVALID_HANDLE_VALUE) throw std::runtime_error("cannot write " + path);
  DWORD put = 0;
  // WriteFile is skipped for empty content, so an empty file is still created and put stays 0,
  // matching the size check below.
  const bool ok = bytes.empty() || ::WriteFile(h, bytes.data(), static_cast<DWORD>(bytes.size()), &put, nullptr);
  ::CloseHandle(h);
  if (!ok || put != bytes.size()) throw std::runtime_error("cannot write " + path);
}

std::optional<std::string> read_file(const std::string& path) {
  HANDLE h = ::CreateFileW(long_form(path).c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                           FILE_ATTRIBUTE_NORMAL, nullptr);
  // Only a failed open gives nullopt; a read that fails later ends the loop and returns what was
  // read so far.
  if (h == INVALID_HANDLE_VALUE) return std::nullopt;
  std::string out;
  char buf[65536];
  DWORD got = 0;
  while (::ReadFile(h, buf, sizeof buf, &got, nullptr) && got > 0) out.append(buf, got);
  ::CloseHandle(h);
  return out;
}

bool exists(const std::string& path) { return ::GetFileAttributesW(long_form(path).c_str()) != INVALID_FILE_ATTRIBUTES; }

bool system_makes_links() {
  const std::string dir = fresh_folder("can-link");
  write_file(dir + "\\t.txt", "t");
  const std::wstring link = long_form(dir + "\\probe");
  // The unprivileged flag needs Developer Mode; the second call without it covers systems that
  // reject the flag but allow links through elevation. The relative target resolves against the
  // link's folder.
  if (!::CreateSymbolicLinkW(link.c_str(), L"t.txt", SYMBOLIC_LINK_FLAG_ALLOW_UNPRIVILEGED_CREATE) &&
      !::CreateSymbolicLinkW(link.c_str(), L"t.txt", 0))
    return false;
  // A successful return alone is not trusted: the probe must exist afterwards and be a reparse
  // point.
  const DWORD a = ::GetFileAttributesW(link.c_str());
  return a != INVALID_FILE_ATTRIBUTES && (a & FILE_ATTRIBUTE_REPARSE_POINT);
}

namespace {

void walk(const std::string& folder, const std::string& prefix, std::map<std::string, std::string>& out) {
  WIN32_FIND_DATAW fd;
  HANDLE find = ::FindFirstFileW((long_form(folder) + L"\\*").c_str(), &fd);
  if (find == INVALID_HANDLE_VALUE) return;
  do {
    const std::wstring n = fd.cFileName;
    if (n == L"." || n == L"..") continue;
    const std::string name = utf8(n), path = folder + "\\" + name;
    // Reparse points are tested before folders, so a linked folder is recorded as "<link>" and
    // never followed.
    if (fd.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) {
      out[prefix + name] = "<link>";
    } else if (fd.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) {
      out[prefix + name] = "<folder>";
      walk(path, prefix + name + "/", out);
    } else {
      out[prefix + name] = read_file(path).value_or("<unreadable>");
    }
  } while (::FindNextFileW(find, &fd));
  ::FindClose(find);
}

void quote_into(std::wstring& cmd, const std::wstring& arg) {
  // An argument goes in bare only when it is non-empty and has no whitespace or quote; an empty
  // one must become "" to survive splitting.
  if (!arg.empty() && arg.find_first_of(L" \t\n\v\"") == std::wstring::npos) {
    cmd += arg;
    return;
  }
  cmd += L'"';
  // Backslashes are literal unless a quote follows. For a\"b, one backslash precedes the quote, so
  // three are written and the result is "a\\\"b".
  for (size_t i = 0;; ++i) {
    size_t slashes = 0;
    while (i < arg.size() && arg[i] == L'\\') {
      ++i;
      ++slashes;
    }
    if (i == arg.size()) {
      cmd.append(slashes * 2, L'\\');  // doubled: the closing quote stays a quote
      break;
    }
    if (arg[i] == L'"') {
      cmd.append(slashes * 2 + 1, L'\\');
    } else {
      cmd.append(slashes, L'\\');
    }
    cmd += arg[i];
  }
  cmd += L'"';
}

void drain(HANDLE pipe, std::string* into) {
  char buf[65536];
  DWORD got = 0;
  while (::ReadFile(pipe, buf, sizeof buf, &got, nullptr) && got > 0) into->append(buf, got);
}

}  // namespace

std::map<std::string, std::string> tree_of(const std::string& folder) {
  std::map<std::string, std::string> out;
  walk(folder, "", out);
  return out;
}

std::wstring quoted_command_line(const std::vector<std::wstring>& args) {
  std::wstring cmd;
  for (const auto& a : args) {
    if (!cmd.empty()) cmd += L' ';
    quote_into(cmd, a);
  }
  return cmd;
}

RunResult run(const std::string& exe, const std::vector<std::string>& args, unsigned long timeout_ms,
              const std::vector<std::string>& env_extra) {
  std::vector<std::wstring> wargs{wide(exe)};
  for (const auto& a : args) wargs.push_back(wide(a));
  std::wstring cmd = quoted_command_line(wargs);

  // The pipes and NUL are made inheritable for the child, and the read ends are then stripped, so
  // the child receives only its own ends.
  SECURITY_ATTRIBUTES inherit{sizeof inherit, nullptr, TRUE};
  HANDLE out_r, out_w, err_r, err_w;
  ::CreatePipe(&out_r, &out_w, &inherit, 0);
  ::CreatePipe(&err_r, &err_w, &inherit, 0);
  ::SetHandleInformation(out_r, HANDLE_FLAG_INHERIT, 0);
  ::SetHandleInformation(err_r, HANDLE_FLAG_INHERIT, 0);
  HANDLE nul = ::CreateFileW(L"NUL", GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, &inherit, OPEN_EXISTING, 0, nullptr);

  // The environment: this process's, with the extra entries set.
  for (const auto& e : env_extra) {
    const size_t eq = e.find('=');
    ::SetEnvironmentVariableW(wide(e.substr(0, eq)).c_str(), wide(e.substr(eq + 1)).c_str());
  }
  STARTUPINFOW si{};
  si.cb = sizeof si;
  si.dwFlags = STARTF_USESTDHANDLES;
  si.hStdInput = nul;
  si.hStdOutput = out_w;
  si.hStdError = err_w;
  PROCESS_INFORMATION pi{};
  // A null environment makes the child inherit this process's, which is why the extra variables
  // are set just before this call and cleared just after it.
  const BOOL started = ::CreateProcessW(wide(exe).c_str(), cmd.data(), nullptr, nullptr, TRUE,
                                        CREATE_NO_WINDOW | CREATE_UNICODE_ENVIRONMENT, nullptr, nullptr, &si, &pi);
  // The error is captured at once because the SetEnvironmentVariableW calls below overwrite it.
  const DWORD start_error = ::GetLastError();
  for (const auto& e : env_extra) ::SetEnvironmentVariableW(wide(e.substr(0, e.find('='))).c_str(), nullptr);
  ::CloseHandle(out_w);
  ::CloseHandle(err_w);
  ::CloseHandle(nul);
  RunResult r;
  if (!started) {
    ::CloseHandle(out_r);
    ::CloseHandle(err_r);
    throw std::runtime_error("cannot start " + exe + " (error " + std::to_string(start_error) + ")");
  }
  // The readers see end-of-file only because this process has already closed its copies of the
  // write ends. Draining both pipes at once keeps either one from filling and blocking the child.
  std::thread out_reader(drain, out_r, &r.out), err_reader(drain, err_r, &r.err);
  // After a timeout the child is killed with code 255 and waited for, so the exit code read next
  // is that code.
  if (::WaitForSingleObject(pi.hProcess, timeout_ms) == WAIT_TIMEOUT) {
    r.timed_out = true;
    ::TerminateProcess(pi.hProcess, 255);
    ::WaitForSingleObject(pi.hProcess, INFINITE);
  }
  ::GetExitCodeProcess(pi.hProcess, &r.exit_code);
  out_reader.join();
  err_reader.join();
  ::CloseHandle(out_r);
  ::CloseHandle(err_r);
  ::CloseHandle(pi.hProcess);
  ::CloseHandle(pi.hThread);
  return r;
}

std::string sha256_hex(const std::string& bytes) {
  BCRYPT_ALG_HANDLE alg = nullptr;
  BCRYPT_HASH_HANDLE hash = nullptr;
  // SHA-256 gives 32 bytes; each becomes two hex digits, and two holds those digits plus the
  // terminator.
  unsigned char digest[32] = {};
  ::BCryptOpenAlgorithmProvider(&alg, BCRYPT_SHA256_ALGORITHM, nullptr, 0);
  ::BCryptCreateHash(alg, &hash, nullptr, 0, nullptr, 0, 0);
  ::BCryptHashData(hash, reinterpret_cast<PUCHAR>(const_cast<char*>(bytes.data())), static_cast<ULONG>(bytes.size()), 0);
  ::BCryptFinishHash(hash, digest, sizeof digest, 0);
  ::BCryptDestroyHash(hash);
  ::BCryptCloseAlgorithmProvider(alg, 0);
  std::string hex;
  char two[3];
  for (unsigned char b : digest) {
    std::snprintf(two, sizeof two, "%02x", b);
    hex += two;
  }
  return hex;
}

}  // namespace arkvane::wintest
