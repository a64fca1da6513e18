// The child the Windows platform tests start. What it does depends on the
// name it runs under:
//   powershell.exe  stands in for Windows PowerShell (wine's own does
//                   nothing): keeps its command line, its argv, what it read
//                   on standard input and the script named after -File in
//                   $ARKVANE_STUB_OUT, then prints $ARKVANE_STUB_PRINT (in
//                   the ANSI code page) and exits with $ARKVANE_STUB_EXIT,
//                   writing $ARKVANE_STUB_ERROR to standard error.
//   MpCmdRun.exe    stands in for Defender's scanner: keeps its argv in
//                   args.txt beside itself, prints output.txt from there
//                   and exits with the number in exit_code.txt (else 0).
//   anything else   the first argument names a mode (see wmain).
#include <windows.h>

#include <cstdlib>
#include <cwchar>
#include <string>
#include <vector>

namespace {

std::string utf8(const std::wstring& w) {
  if (w.empty()) return {};
  int n = WideCharToMultiByte(CP_UTF8, 0, w.data(), (int)w.size(), nullptr, 0, nullptr, nullptr);
  std::string s(n, '\0');
  WideCharToMultiByte(CP_UTF8, 0, w.data(), (int)w.size(), s.data(), n, nullptr, nullptr);
  return s;
}

std::string ansi(const std::wstring& w) {
  if (w.empty()) return {};
  int n = WideCharToMultiByte(CP_ACP, 0, w.data(), (int)w.size(), nullptr, 0, nullptr, nullptr);
  std::string s(n, '\0');
  WideCharToMultiByte(CP_ACP, 0, w.data(), (int)w.size(), s.data(), n, nullptr, nullptr);
  return s;
}

void write_to(DWORD which, const std::string& bytes) {
  HANDLE h = GetStdHandle(which);
  size_t done = 0;
  while (done < bytes.size()) {
    DWORD n = 0;
    if (!WriteFile(h, bytes.data() + done, (DWORD)(bytes.size() - done), &n, nullptr)) return;
    done += n;
  }
}
void out(const std::string& s) { write_to(STD_OUTPUT_HANDLE, s); }
void err(const std::string& s) { write_to(STD_ERROR_HANDLE, s); }

std::string read_file(const std::wstring& path) {
  HANDLE h = CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                         nullptr, OPEN_EXISTING, 0, nullptr);
  if (h == INVALID_HANDLE_VALUE) return {};
  std::string s;
  char buf[4096];
  DWORD n;
  while (ReadFile(h, buf, sizeof buf, &n, nullptr) && n) s.append(buf, n);
  CloseHandle(h);
  return s;
}

void write_file(const std::wstring& path, const std::string& bytes) {
  HANDLE h = CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
  DWORD n;
  WriteFile(h, bytes.data(), (DWORD)bytes.size(), &n, nullptr);
  CloseHandle(h);
}

std::wstring env(const wchar_t* name) {
  wchar_t buf[32768];
  DWORD n = GetEnvironmentVariableW(name, buf, 32768);
  return n && n < 32768 ? std::wstring(buf, n) : std::wstring();
}

std::wstring own_path() {
  wchar_t buf[32768];
  DWORD n = GetModuleFileNameW(nullptr, buf, 32768);
  return std::wstring(buf, n);
}

std::string read_stdin() {
  std::string s;
  char buf[4096];
  DWORD n;
  while (ReadFile(GetStdHandle(STD_INPUT_HANDLE), buf, sizeof buf, &n, nullptr) && n) s.append(buf, n);
  return s;
}

/// Arguments, each in UTF-8 and ended by a NUL byte.
std::string joined(int argc, wchar_t** argv, int from) {
  std::string s;
  for (int i = from; i < argc; ++i) s += utf8(argv[i]) + '\0';
  return s;
}

int powershell(int argc, wchar_t** argv) {
  const std::wstring dir = env(L"ARKVANE_STUB_OUT");
  write_file(dir + L"\\command_line.txt", utf8(GetCommandLineW()));
  write_file(dir + L"\\argv.bin", joined(argc, argv, 1));
  write_file(dir + L"\\stdin.bin", read_stdin());
  for (int i = 1; i + 1 < argc; ++i)
    if (std::wstring(argv[i]) == L"-File") write_file(dir + L"\\script.bin", read_file(argv[i + 1]));
  out(ansi(env(L"ARKVANE_STUB_PRINT")));
  err(ansi(env(L"ARKVANE_STUB_ERROR")));
  return _wtoi(env(L"ARKVANE_STUB_EXIT").c_str());
}

int mpcmdrun(int argc, wchar_t** argv) {
  std::wstring dir = own_path();
  dir.resize(dir.find_last_of(L'\\'));
  write_file(dir + L"\\args.txt", joined(argc, argv, 1));
  out(read_file(dir + L"\\output.txt"));
  return std::atoi(read_file(dir + L"\\exit_code.txt").c_str());
}

/// Starts this program again with `mode`; the new process inherits the
/// standard handles (as a real archiver's helper would).
DWORD start_self(const std::wstring& mode) {
  std::wstring line = L"\"" + own_path() + L"\" " + mode;
  STARTUPINFOW si{};
  si.cb = sizeof si;
  PROCESS_INFORMATION pi{};
  if (!CreateProcessW(own_path().c_str(), line.data(), nullptr, nullptr, TRUE, 0, nullptr, nullptr, &si, &pi))
    return 0;
  CloseHandle(pi.hThread);
  CloseHandle(pi.hProcess);
  return pi.dwProcessId;
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
  std::wstring self = own_path();
  std::wstring name = self.substr(self.find_last_of(L'\\') + 1);
  CharLowerW(name.data());
  if (name == L"powershell.exe") return powershell(argc, argv);
  if (name == L"mpcmdrun.exe") return mpcmdrun(argc, argv);
  if (argc < 2) return 100;
  const std::wstring mode = argv[1];
  if (mode == L"echo-args") {  // argv as the C runtime split it
    out(joined(argc, argv, 2));
    return 0;
  }
  if (mode == L"exit") return _wtoi(argv[2]);
  if (mode == L"touch") {  // makes the file argv[2] names
    write_file(argv[2], "opened");
    return 0;
  }
  if (mode == L"cwd") {  // its working folder, in UTF-8
    wchar_t buf[32768];
    DWORD n = GetCurrentDirectoryW(32768, buf);
    out(utf8(std::wstring(buf, n)));
    return 0;
  }
  if (mode == L"stdin") {  // what standard input gives
    out("read:" + std::to_string(read_stdin().size()));
    return 0;
  }
  if (mode == L"flood") {  // much more than a pipe holds, on both pipes
    const size_t total = (size_t)_wtoi(argv[2]);
    std::string o(4096, 'o'), e(4096, 'e');
    for (size_t done = 0; done < total; done += 4096) {
      out(o.substr(0, std::min<size_t>(4096, total - done)));
      err(e.substr(0, std::min<size_t>(4096, total - done)));
    }
    return 0;
  }
  if (mode == L"wait-for-file") {  // prints, then goes on only once the reader has seen it
    out("first\n");
    for (int i = 0; i < 3000; ++i) {
      if (GetFileAttributesW(argv[2]) != INVALID_FILE_ATTRIBUTES) {
        out("second\n");
        return 0;
      }
      Sleep(10);
    }
    return 3;
  }
  if (mode == L"sleep") {
    Sleep(INFINITE);
    return 0;
  }
  if (mode == L"grandchild") {  // starts a sleeping child of its own, says its id, sleeps
    DWORD pid = start_self(L"sleep");
    out(std::to_string(pid) + "\n");
    Sleep(INFINITE);
    return 0;
  }
  if (mode == L"ansi") {  // argv[2] written in the ANSI code page
    out(ansi(argv[2]));
    return 0;
  }
  if (mode == L"bytes") {  // argv[2] as hex pairs, written as raw bytes
    std::string bytes;
    for (const wchar_t* p = argv[2]; p[0] && p[1]; p += 2) bytes += (char)std::wcstol(std::wstring(p, 2).c_str(), nullptr, 16);
    out(bytes);
    return 0;
  }
  return 101;
}
