#include "platform/child_process.h"

#include <windows.h>

#include <atomic>
#include <system_error>

#include "platform/utf16.h"
#include "platform/windows_command_line.h"
#include "platform/windows_error.h"

namespace arkvane::platform {
namespace {

/// Closes a handle when the scope ends, unless released.
class OwnedHandle {
 public:
  explicit OwnedHandle(HANDLE h = nullptr) : h_(h == INVALID_HANDLE_VALUE ? nullptr : h) {}
  OwnedHandle(const OwnedHandle&) = delete;
  OwnedHandle& operator=(const OwnedHandle&) = delete;
  ~OwnedHandle() {
    if (h_) ::CloseHandle(h_);
  }
  HANDLE get() const { return h_; }
  HANDLE release() {
    HANDLE h = h_;
    h_ = nullptr;
    return h;
  }
  void close() {
    if (h_) ::CloseHandle(release());
  }

 private:
  HANDLE h_;
};

bool has_separator(const std::wstring& s) { return s.find_first_of(L"\\/") != std::wstring::npos; }

bool is_file(const std::wstring& path) {
  DWORD attr = ::GetFileAttributesW(path.c_str());
  return attr != INVALID_FILE_ATTRIBUTES && !(attr & FILE_ATTRIBUTE_DIRECTORY);
}

/// The program to start. CreateProcessW's own search would try the
/// program's folder, the current folder and the system folders before
/// PATH: a file that happens to lie there would run instead of the one the
/// user installed (and the system folders hold stand-ins, wine's
/// powershell.exe among them). Only PATH is searched here, as on POSIX.
std::wstring resolve_program(const std::wstring& name) {
  auto with_exe = [](const std::wstring& candidate) -> std::wstring {
    if (is_file(candidate)) return candidate;
    const size_t dot = candidate.find_last_of(L'.');
    const size_t sep = candidate.find_last_of(L"\\/");
    if (dot == std::wstring::npos || (sep != std::wstring::npos && dot < sep)) {
      if (is_file(candidate + L".exe")) return candidate + L".exe";
    }
    return {};
  };
  if (has_separator(name)) {
    std::wstring found = with_exe(name);
    return found.empty() ? name : found;  // CreateProcessW then names the failure
  }
  DWORD len = ::GetEnvironmentVariableW(L"PATH", nullptr, 0);
  std::wstring path(len, L'\0');
  len = ::GetEnvironmentVariableW(L"PATH", path.data(), len);
  path.resize(len);
  size_t begin = 0;
  while (begin <= path.size()) {
    size_t end = path.find(L';', begin);
    if (end == std::wstring::npos) end = path.size();
    std::wstring dir = path.substr(begin, end - begin);
    if (dir.size() >= 2 && dir.front() == L'"' && dir.back() == L'"') dir = dir.substr(1, dir.size() - 2);
    if (!dir.empty()) {
      if (dir.back() != L'\\' && dir.back() != L'/') dir += L'\\';
      std::wstring found = with_exe(dir + name);
      if (!found.empty()) return found;
    }
    begin = end + 1;
  }
  return {};
}

/// A unique name for each pipe of this process.
std::wstring pipe_name() {
  static std::atomic<unsigned long> counter{0};
  return L"\\\\.\\pipe\\arkvane-" + std::to_wstring(::GetCurrentProcessId()) + L"-" +
         std::to_wstring(++counter) + L"-" + std::to_wstring(::GetTickCount64());
}

}  // namespace

/// The reading end of one output pipe, read with overlapped I/O so that
/// wait() can watch both pipes and the process in one wait.
struct ChildProcess::Pipe {
  HANDLE read = nullptr;
  OVERLAPPED overlapped{};
  char buffer[65536];
  bool pending = false;
  bool open = false;

  ~Pipe() {
    close();
    if (overlapped.hEvent) ::CloseHandle(overlapped.hEvent);
  }

  /// Makes the pipe; returns the child's (inheritable) writing end.
  HANDLE create() {
    const std::wstring name = pipe_name();
    read = ::CreateNamedPipeW(name.c_str(),
                              PIPE_ACCESS_INBOUND | FILE_FLAG_OVERLAPPED | FILE_FLAG_FIRST_PIPE_INSTANCE,
                              PIPE_TYPE_BYTE | PIPE_WAIT | PIPE_REJECT_REMOTE_CLIENTS, 1, 0,
                              sizeof buffer, 0, nullptr);
    if (read == INVALID_HANDLE_VALUE) {
      read = nullptr;
      throw last_windows_error("CreateNamedPipe");
    }
    open = true;
    overlapped.hEvent = ::CreateEventW(nullptr, TRUE, FALSE, nullptr);
    if (!overlapped.hEvent) throw last_windows_error("CreateEvent");
    SECURITY_ATTRIBUTES inherit{sizeof inherit, nullptr, TRUE};
    HANDLE write = ::CreateFileW(name.c_str(), GENERIC_WRITE, 0, &inherit, OPEN_EXISTING, 0, nullptr);
    if (write == INVALID_HANDLE_VALUE) throw last_windows_error("CreateFile (pipe)");
    return write;
  }

  /// Starts the next read unless one is under way; collects reads that
  /// complete at once. Returns false once the pipe has ended.
  bool start_read(std::string& into) {
    while (open && !pending) {
      ::ResetEvent(overlapped.hEvent);
      DWORD n = 0;
      if (::ReadFile(read, buffer, sizeof buffer, &n, &overlapped)) {
        // Done at once; its completion still sets the event, so take the
        // count from the result as any other.
        if (!::GetOverlappedResult(read, &overlapped, &n, FALSE)) {
          close();
          break;
        }
        into.append(buffer, n);
        continue;
      }
      if (::GetLastError() == ERROR_IO_PENDING) {
        pending = true;
        break;
      }
      close();  // ERROR_BROKEN_PIPE: every writer has closed its end
    }
    return open;
  }

  /// Takes a completed read (its event is set). Returns false at the end.
  bool finish_read(std::string& into) {
    DWORD n = 0;
    pending = false;
    if (!::GetOverlappedResult(read, &overlapped, &n, FALSE)) {
      close();
      return false;
    }
    into.append(buffer, n);
    return true;
  }

  /// Whether the read under way has completed, without waiting.
  bool ready() const { return pending && ::WaitForSingleObject(overlapped.hEvent, 0) == WAIT_OBJECT_0; }

  void close() {
    if (!read) return;
    if (pending) {
      ::CancelIoEx(read, &overlapped);
      DWORD n;
      ::GetOverlappedResult(read, &overlapped, &n, TRUE);  // the buffer must outlive the read
      pending = false;
    }
    ::CloseHandle(read);
    read = nullptr;
    open = false;
  }
};

std::shared_ptr<ChildProcess> ChildProcess::start(const std::vector<std::string>& argv,
                                                  const Options& options) {
  if (argv.empty()) throw std::system_error(ERROR_INVALID_PARAMETER, windows_category(), "empty command");
  std::vector<std::wstring> wide;
  for (const auto& a : argv) wide.push_back(to_utf16(a));
  const std::wstring program = resolve_program(wide[0]);
  if (program.empty())
    throw std::system_error(ERROR_FILE_NOT_FOUND, windows_category(), "cannot start " + argv[0]);
  std::wstring command_line = windows_command_line(wide);

  std::shared_ptr<ChildProcess> child(new ChildProcess());
  child->out_pipe_ = std::make_unique<Pipe>();
  child->err_pipe_ = std::make_unique<Pipe>();
  OwnedHandle out_write(child->out_pipe_->create());
  OwnedHandle err_write(child->err_pipe_->create());
  // No usable standard input: a child that asks (a password prompt) reads
  // the end at once instead of waiting on a console nobody sees.
  SECURITY_ATTRIBUTES inherit{sizeof inherit, nullptr, TRUE};
  OwnedHandle null_in(::CreateFileW(L"NUL", GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, &inherit,
                                    OPEN_EXISTING, 0, nullptr));
  if (!null_in.get()) throw last_windows_error("cannot open NUL");

  // Exactly these three handles go to the child: a child started at the
  // same time by another thread must not inherit this one's pipe ends,
  // or this child's output would never end while that one runs.
  HANDLE inherited[3] = {null_in.get(), out_write.get(), err_write.get()};
  SIZE_T attr_size = 0;
  ::InitializeProcThreadAttributeList(nullptr, 1, 0, &attr_size);
  std::vector<char> attr_storage(attr_size);
  auto attrs = reinterpret_cast<LPPROC_THREAD_ATTRIBUTE_LIST>(attr_storage.data());
  if (!::InitializeProcThreadAttributeList(attrs, 1, 0, &attr_size))
    throw last_windows_error("InitializeProcThreadAttributeList");
  struct AttrListEnd {
    LPPROC_THREAD_ATTRIBUTE_LIST a;
    ~AttrListEnd() { ::DeleteProcThreadAttributeList(a); }
  } attr_end{attrs};
  if (!::UpdateProcThreadAttribute(attrs, 0, PROC_THREAD_ATTRIBUTE_HANDLE_LIST, inherited, sizeof inherited,
                                   nullptr, nullptr))
    throw last_windows_error("UpdateProcThreadAttribute");

  STARTUPINFOEXW si{};
  si.StartupInfo.cb = sizeof si;
  si.StartupInfo.dwFlags = STARTF_USESTDHANDLES;
  si.StartupInfo.hStdInput = null_in.get();
  si.StartupInfo.hStdOutput = out_write.get();
  si.StartupInfo.hStdError = err_write.get();
  si.lpAttributeList = attrs;

  // The job holds the child and everything it starts: Cancel ends the
  // whole tree, and closing the job (the program ends, or crashes) too.
  // A crash of a child ends it at once instead of showing an error box.
  OwnedHandle job(::CreateJobObjectW(nullptr, nullptr));
  if (!job.get()) throw last_windows_error("CreateJobObject");
  JOBOBJECT_EXTENDED_LIMIT_INFORMATION limits{};
  limits.BasicLimitInformation.LimitFlags =
      JOB_OBJECT_LIMIT_KILL_ON_JOB_CLOSE | JOB_OBJECT_LIMIT_DIE_ON_UNHANDLED_EXCEPTION;
  if (!::SetInformationJobObject(job.get(), JobObjectExtendedLimitInformation, &limits, sizeof limits))
    throw last_windows_error("SetInformationJobObject");

  const std::wstring dir = to_utf16(options.working_dir);
  PROCESS_INFORMATION pi{};
  // Suspended until it is in the job, so that nothing it starts escapes.
  if (!::CreateProcessW(program.c_str(), command_line.data(), nullptr, nullptr, TRUE,
                        CREATE_NO_WINDOW | CREATE_SUSPENDED | CREATE_UNICODE_ENVIRONMENT |
                            EXTENDED_STARTUPINFO_PRESENT,
                        nullptr, dir.empty() ? nullptr : dir.c_str(), &si.StartupInfo, &pi))
    throw last_windows_error("cannot start " + argv[0]);
  OwnedHandle thread(pi.hThread);
  child->process_ = pi.hProcess;
  child->pid_ = static_cast<int>(pi.dwProcessId);
  if (!::AssignProcessToJobObject(job.get(), pi.hProcess)) {
    // Windows 7 cannot nest jobs: a program started inside a job that
    // forbids break-away runs its child outside one, ended alone.
  } else {
    child->job_ = job.release();
  }
  ::ResumeThread(pi.hThread);
  // Only the child holds the writing ends now: their end is its end.
  out_write.close();
  err_write.close();
  child->out_pipe_->start_read(child->out_);
  child->err_pipe_->start_read(child->err_);
  return child;
}

ChildProcess::~ChildProcess() {
  {
    std::lock_guard lock(mutex_);
    if (!reaped_ && process_) {
      // An owner that gives up on a child must not leave it running.
      if (job_)
        ::TerminateJobObject(job_, static_cast<UINT>(TERMINATED_EXIT_CODE));
      else
        ::TerminateProcess(process_, static_cast<UINT>(TERMINATED_EXIT_CODE));
      ::WaitForSingleObject(process_, INFINITE);
      reaped_ = true;
    }
  }
  out_pipe_.reset();
  err_pipe_.reset();
  if (job_) ::CloseHandle(job_);  // ends whatever the child left running
  if (process_) ::CloseHandle(process_);
}

void ChildProcess::deliver_output() {
  if (on_output_ && out_.size() > delivered_) on_output_(std::string_view(out_).substr(delivered_));
  delivered_ = out_.size();
}

bool ChildProcess::wait(std::optional<std::chrono::milliseconds> timeout) {
  using clock = std::chrono::steady_clock;
  const auto deadline = timeout ? clock::now() + *timeout : clock::time_point::max();
  bool ended;
  {
    std::lock_guard lock(mutex_);
    ended = reaped_;
  }
  while (!ended) {
    // Reads that completed at once (also in start()) are handed over here.
    deliver_output();
    HANDLE handles[3];
    Pipe* pipes[3] = {nullptr, nullptr, nullptr};
    DWORD n = 0;
    for (Pipe* p : {out_pipe_.get(), err_pipe_.get()}) {
      if (p->pending) {
        pipes[n] = p;
        handles[n++] = p->overlapped.hEvent;
      }
    }
    // The process last: output that is ready is taken before its end.
    const DWORD process_index = n;
    handles[n++] = process_;
    DWORD wait_ms = INFINITE;
    if (timeout) {
      auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - clock::now());
      if (left.count() <= 0) return false;
      wait_ms = static_cast<DWORD>(left.count());
    }
    DWORD r = ::WaitForMultipleObjects(n, handles, FALSE, wait_ms);
    if (r == WAIT_TIMEOUT) {
      deliver_output();
      return false;
    }
    if (r == WAIT_FAILED) {
      ::Sleep(10);  // out of resources for a moment: the child is still ours to wait for
      continue;
    }
    const DWORD index = r - WAIT_OBJECT_0;
    if (index < process_index) {
      Pipe* p = pipes[index];
      std::string& into = p == out_pipe_.get() ? out_ : err_;
      if (p->finish_read(into)) p->start_read(into);
    } else if (index == process_index) {
      std::lock_guard lock(mutex_);
      DWORD code = 0;
      ::GetExitCodeProcess(process_, &code);
      how_ = ChildExit::Exited;
      code_ = static_cast<int>(code);
      reaped_ = true;
      ended = true;
    }
  }
  // The child has ended: take what is still in the pipes. A grandchild
  // that keeps them open must not hold us here, so read only what is there.
  for (Pipe* p : {out_pipe_.get(), err_pipe_.get()}) {
    std::string& into = p == out_pipe_.get() ? out_ : err_;
    while (p->ready() && p->finish_read(into) && p->start_read(into)) {
    }
    p->close();
  }
  deliver_output();
  return true;
}

void ChildProcess::end_job() {
  std::lock_guard lock(mutex_);
  if (reaped_ || !process_) return;
  if (job_)
    ::TerminateJobObject(job_, static_cast<UINT>(TERMINATED_EXIT_CODE));
  else
    ::TerminateProcess(process_, static_cast<UINT>(TERMINATED_EXIT_CODE));
}

void ChildProcess::terminate() { end_job(); }
void ChildProcess::kill() { end_job(); }

}  // namespace arkvane::platform
