#include "platform/paths.h"

#include <windows.h>
#include <bcrypt.h>

#include <system_error>

#include "platform/utf16.h"
#include "platform/windows_error.h"
#include "platform/working_dir.h"

namespace arkvane::platform {
namespace {

std::wstring parent_of(const std::wstring& path) {
  const size_t sep = path.find_last_of(L"\\/");
  if (sep == std::wstring::npos) return L".";
  if (sep == 2 && path.size() > 1 && path[1] == L':') return path.substr(0, 3);  // "C:\"
  return path.substr(0, sep);
}

/// Eight letters and digits from the system's random source.
std::wstring random_part() {
  static constexpr wchar_t ALPHABET[] = L"ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
  unsigned char bytes[8];
  if (!BCRYPT_SUCCESS(::BCryptGenRandom(nullptr, bytes, sizeof bytes, BCRYPT_USE_SYSTEM_PREFERRED_RNG))) {
    LARGE_INTEGER t;
    ::QueryPerformanceCounter(&t);
    for (unsigned i = 0; i < sizeof bytes; ++i)
      bytes[i] = static_cast<unsigned char>((t.QuadPart >> (i * 7)) ^ (::GetCurrentThreadId() >> i));
  }
  std::wstring out;
  for (unsigned char b : bytes) out += ALPHABET[b % 62];
  return out;
}

}  // namespace

std::string executable_path() {
  // Long program folders do not fit MAX_PATH: grow until the name fits.
  std::wstring buffer(MAX_PATH, L'\0');
  for (;;) {
    DWORD n = ::GetModuleFileNameW(nullptr, buffer.data(), static_cast<DWORD>(buffer.size()));
    if (n == 0) return {};
    if (n < buffer.size()) {
      buffer.resize(n);
      return to_utf8(buffer);
    }
    buffer.resize(buffer.size() * 2);
  }
}

std::string get_base_dir() {
  const std::string exe = executable_path();
  if (exe.empty()) return path_utf8(std::filesystem::current_path());
  return to_utf8(parent_of(to_utf16(exe)));
}

std::string temp_dir() {
  wchar_t buffer[MAX_PATH + 2];
  DWORD n = ::GetTempPathW(MAX_PATH + 2, buffer);
  if (n == 0 || n > MAX_PATH + 1) return "C:\\Windows\\Temp";
  std::wstring dir(buffer, n);
  // The system gives it with a trailing backslash; the program joins names
  // with one of its own. A drive's root keeps it.
  if (dir.size() > 3 && (dir.back() == L'\\' || dir.back() == L'/')) dir.pop_back();
  return to_utf8(dir);
}

std::string make_unique_dir(const std::string& parent, const std::string& prefix) {
  // The folder inherits the parent's access rules: the user's temporary
  // folder is the user's alone, and the scanner (running as SYSTEM) must
  // still read what is extracted into it.
  std::wstring base = to_utf16(parent);
  if (!base.empty() && base.back() != L'\\' && base.back() != L'/') base += L'\\';
  base += to_utf16(prefix);
  for (int attempt = 0;; ++attempt) {
    const std::wstring path = base + random_part();
    if (::CreateDirectoryW(path.c_str(), nullptr)) return to_utf8(path);
    DWORD e = ::GetLastError();
    if (e != ERROR_ALREADY_EXISTS || attempt >= 100)
      throw std::system_error(static_cast<int>(e), windows_category(), to_utf8(path));
  }
}

std::optional<std::string> file_identity(const std::string& path) {
  // No access asked for: the file's facts can be read even while another
  // program holds it open without sharing.
  HANDLE h = ::CreateFileW(to_utf16(path).c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                           nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (h == INVALID_HANDLE_VALUE) return std::nullopt;
  BY_HANDLE_FILE_INFORMATION info;
  const bool ok = ::GetFileInformationByHandle(h, &info) != 0;
  ::CloseHandle(h);
  if (!ok) return std::nullopt;
  return std::to_string(info.dwVolumeSerialNumber) + ":" + std::to_string(info.nFileIndexHigh) + ":" +
         std::to_string(info.nFileIndexLow);
}

bool is_link(const std::string& path) {
  const DWORD a = ::GetFileAttributesW(to_utf16(path).c_str());
  return a != INVALID_FILE_ATTRIBUTES && (a & FILE_ATTRIBUTE_REPARSE_POINT);
}

std::optional<std::string> resolved_path(const std::string& path) {
  const std::wstring wide = to_utf16(path);
  HANDLE h = ::CreateFileW(wide.c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                           OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (h == INVALID_HANDLE_VALUE) {
    const DWORD err = ::GetLastError();
    if (err != ERROR_FILE_NOT_FOUND && err != ERROR_PATH_NOT_FOUND) return std::nullopt;
    // Nothing at the end: the folder it is in, resolved, and the name.
    const std::wstring parent = parent_of(wide);
    if (parent.size() >= wide.size()) return std::nullopt;
    auto resolved_parent = resolved_path(to_utf8(parent));
    if (!resolved_parent) return std::nullopt;
    return *resolved_parent + "\\" + to_utf8(wide.substr(wide.find_last_of(L"\\/") + 1));
  }
  std::wstring out(MAX_PATH, L'\0');
  DWORD n = ::GetFinalPathNameByHandleW(h, out.data(), static_cast<DWORD>(out.size()), FILE_NAME_NORMALIZED);
  if (n >= out.size()) {
    out.resize(n);
    n = ::GetFinalPathNameByHandleW(h, out.data(), static_cast<DWORD>(out.size()), FILE_NAME_NORMALIZED);
  }
  ::CloseHandle(h);
  if (n == 0 || n >= out.size()) return std::nullopt;
  out.resize(n);
  // "\\?\C:\..." and "\\?\UNC\server\..." back to the usual forms.
  if (out.rfind(L"\\\\?\\UNC\\", 0) == 0) out = L"\\\\" + out.substr(8);
  else if (out.rfind(L"\\\\?\\", 0) == 0) out = out.substr(4);
  return to_utf8(out);
}

void remove_tree_quietly(const std::string& path) { remove_tree(path); }

}  // namespace arkvane::platform
