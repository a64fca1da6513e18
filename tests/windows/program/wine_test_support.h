// What the Windows program's tests share: the folders run_under_wine.sh
// gives them (Unix paths, seen through wine's Z: drive), real processes,
// real mouse input (SendInput) and a look at the screen.
#pragma once

#include <windows.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace arkvane::wintest {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

inline std::wstring widen(const std::string& utf8) {
  if (utf8.empty()) return {};
  const int n = MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), nullptr, 0);
  std::wstring out(static_cast<size_t>(n), L'\0');
  MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), out.data(), n);
  return out;
}

inline std::string narrow(const std::wstring& utf16) {
  if (utf16.empty()) return {};
  const int n = WideCharToMultiByte(CP_UTF8, 0, utf16.data(), static_cast<int>(utf16.size()), nullptr,
                                    0, nullptr, nullptr);
  std::string out(static_cast<size_t>(n), '\0');
  WideCharToMultiByte(CP_UTF8, 0, utf16.data(), static_cast<int>(utf16.size()), out.data(), n, nullptr,
                      nullptr);
  return out;
}

/// A folder named by an environment variable that holds a Unix path (the
/// runner sets them on the Linux side); wine shows "/" as drive Z:.
inline fs::path folder_from_env(const wchar_t* name) {
  const wchar_t* value = _wgetenv(name);
  if (!value || !*value) return {};
  std::wstring path = value;
  if (path.front() == L'/') path = L"Z:" + path;
  for (auto& c : path)
    if (c == L'/') c = L'\\';
  return fs::path(path);
}

inline std::string read_file(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

inline void write_file(const fs::path& p, const std::string& data) {
  fs::create_directories(p.parent_path());
  std::ofstream(p, std::ios::binary) << data;
}

/// One argument quoted as CommandLineToArgvW reads it back.
inline std::wstring quote_argument(const std::wstring& arg) {
  std::wstring out = L"\"";
  size_t backslashes = 0;
  for (wchar_t c : arg) {
    if (c == L'\\') {
      ++backslashes;
    } else if (c == L'"') {
      out.append(backslashes * 2 + 1, L'\\');
      backslashes = 0;
    } else {
      backslashes = 0;
    }
    out += c;
  }
  out.append(backslashes, L'\\');
  return out + L"\"";
}

/// A real child process; ended (forcibly) when the object goes.
class Process {
 public:
  Process(const fs::path& exe, const std::vector<std::wstring>& args) {
    std::wstring line = quote_argument(exe.wstring());
    for (const auto& a : args) line += L" " + quote_argument(a);
    STARTUPINFOW si{};
    si.cb = sizeof(si);
    PROCESS_INFORMATION pi{};
    if (!CreateProcessW(exe.wstring().c_str(), line.data(), nullptr, nullptr, FALSE, 0, nullptr,
                        exe.parent_path().wstring().c_str(), &si, &pi))
      throw std::runtime_error("cannot start " + narrow(exe.wstring()) + ": error " +
                               std::to_string(GetLastError()));
    CloseHandle(pi.hThread);
    process_ = pi.hProcess;
    id_ = pi.dwProcessId;
  }
  ~Process() {
    if (WaitForSingleObject(process_, 0) == WAIT_TIMEOUT) {
      TerminateProcess(process_, 99);
      WaitForSingleObject(process_, 10000);
    }
    CloseHandle(process_);
  }
  Process(const Process&) = delete;
  Process& operator=(const Process&) = delete;

  /// Whether the process ended within `limit`.
  bool wait(std::chrono::milliseconds limit) {
    return WaitForSingleObject(process_, static_cast<DWORD>(limit.count())) == WAIT_OBJECT_0;
  }
  DWORD exit_code() {
    DWORD code = 0;
    GetExitCodeProcess(process_, &code);
    return code;
  }
  DWORD id() const { return id_; }

 private:
  HANDLE process_ = nullptr;
  DWORD id_ = 0;
};

/// The visible top-level window of process `pid` titled `title`, once it
/// is there.
inline HWND find_window(DWORD pid, const std::wstring& title, std::chrono::milliseconds limit = 30s) {
  struct Search {
    DWORD pid;
    const std::wstring* title;
    HWND found;
  };
  auto end = std::chrono::steady_clock::now() + limit;
  do {
    Search s{pid, &title, nullptr};
    EnumWindows(
        [](HWND w, LPARAM data) -> BOOL {
          auto* s = reinterpret_cast<Search*>(data);
          DWORD owner = 0;
          GetWindowThreadProcessId(w, &owner);
          wchar_t text[256] = {};
          GetWindowTextW(w, text, 256);
          if (owner == s->pid && IsWindowVisible(w) && *s->title == text) {
            s->found = w;
            return FALSE;
          }
          return TRUE;
        },
        reinterpret_cast<LPARAM>(&s));
    if (s.found) return s.found;
    std::this_thread::sleep_for(100ms);
  } while (std::chrono::steady_clock::now() < end);
  return nullptr;
}

/// Moves the pointer to a point of the screen, as a mouse does.
inline void mouse_to(POINT at) {
  const int w = GetSystemMetrics(SM_CXSCREEN), h = GetSystemMetrics(SM_CYSCREEN);
  INPUT in{};
  in.type = INPUT_MOUSE;
  in.mi.dx = static_cast<LONG>((at.x * 65535 + w / 2) / (w - 1));
  in.mi.dy = static_cast<LONG>((at.y * 65535 + h / 2) / (h - 1));
  in.mi.dwFlags = MOUSEEVENTF_MOVE | MOUSEEVENTF_ABSOLUTE;
  SendInput(1, &in, sizeof(in));
}

inline void mouse_button(bool down) {
  INPUT in{};
  in.type = INPUT_MOUSE;
  in.mi.dwFlags = down ? MOUSEEVENTF_LEFTDOWN : MOUSEEVENTF_LEFTUP;
  SendInput(1, &in, sizeof(in));
}

/// A press and release of the primary button at a point of the screen.
inline void click_at(POINT at) {
  mouse_to(at);
  std::this_thread::sleep_for(50ms);
  mouse_button(true);
  std::this_thread::sleep_for(30ms);
  mouse_button(false);
}

/// The screen's pixels in a rectangle, row by row from the top, each as
/// 0xRRGGBB; empty when they cannot be read.
inline std::vector<uint32_t> screen_rgb(const RECT& rect) {
  const int w = rect.right - rect.left, h = rect.bottom - rect.top;
  if (w <= 0 || h <= 0) return {};
  HDC screen = GetDC(nullptr);
  HDC memory = CreateCompatibleDC(screen);
  HBITMAP bitmap = CreateCompatibleBitmap(screen, w, h);
  HGDIOBJ old = SelectObject(memory, bitmap);
  const bool copied = BitBlt(memory, 0, 0, w, h, screen, rect.left, rect.top, SRCCOPY);
  SelectObject(memory, old);
  BITMAPINFOHEADER info{};
  info.biSize = sizeof(info);
  info.biWidth = w;
  info.biHeight = -h;  // top-down
  info.biPlanes = 1;
  info.biBitCount = 32;
  info.biCompression = BI_RGB;
  std::vector<uint32_t> pixels(static_cast<size_t>(w) * h);
  const bool read = GetDIBits(memory, bitmap, 0, h, pixels.data(), reinterpret_cast<BITMAPINFO*>(&info),
                              DIB_RGB_COLORS) == h;
  DeleteObject(bitmap);
  DeleteDC(memory);
  ReleaseDC(nullptr, screen);
  if (!copied || !read) return {};
  for (auto& p : pixels) p &= 0xFFFFFF;  // BGRA in memory: 0x00RRGGBB as a number
  return pixels;
}

/// Writes what the screen shows inside `rect` as a 24-bit BMP, for a person
/// to look at. Returns false when the screen could not be read.
inline bool save_screen_bmp(const RECT& rect, const fs::path& file) {
  const std::vector<uint32_t> rgb = screen_rgb(rect);
  if (rgb.empty()) return false;
  const int w = rect.right - rect.left, h = rect.bottom - rect.top;
  BITMAPINFOHEADER info{};
  info.biSize = sizeof(info);
  info.biWidth = w;
  info.biHeight = h;  // bottom-up, as BMP files store rows
  info.biPlanes = 1;
  info.biBitCount = 24;
  info.biCompression = BI_RGB;
  const int stride = (w * 3 + 3) & ~3;
  std::string pixels(static_cast<size_t>(stride) * h, '\0');
  for (int y = 0; y < h; ++y) {
    char* row = &pixels[static_cast<size_t>(h - 1 - y) * stride];
    for (int x = 0; x < w; ++x) {
      const uint32_t p = rgb[static_cast<size_t>(y) * w + x];
      row[3 * x] = static_cast<char>(p & 0xFF);              // blue
      row[3 * x + 1] = static_cast<char>((p >> 8) & 0xFF);   // green
      row[3 * x + 2] = static_cast<char>((p >> 16) & 0xFF);  // red
    }
  }
  BITMAPFILEHEADER header{};
  header.bfType = 0x4D42;
  header.bfOffBits = sizeof(header) + sizeof(info);
  header.bfSize = header.bfOffBits + static_cast<DWORD>(pixels.size());
  std::ofstream out(file, std::ios::binary);
  out.write(reinterpret_cast<const char*>(&header), sizeof(header));
  out.write(reinterpret_cast<const char*>(&info), sizeof(info));
  out.write(pixels.data(), static_cast<std::streamsize>(pixels.size()));
  return static_cast<bool>(out);
}

template <class F>
bool wait_for(F done, std::chrono::milliseconds limit = 30s) {
  auto end = std::chrono::steady_clock::now() + limit;
  while (!done()) {
    if (std::chrono::steady_clock::now() > end) return false;
    std::this_thread::sleep_for(20ms);
  }
  return true;
}

}  // namespace arkvane::wintest
