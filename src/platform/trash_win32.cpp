#include "platform/trash.h"

#include <windows.h>
#include <objbase.h>
#include <shellapi.h>
#include <shlobj.h>
#include <shobjidl.h>

#include "platform/system_reason.h"
#include "platform/utf16.h"
#include "platform/windows_error.h"

namespace arkvane::platform {
namespace {

std::string quoted(const std::string& path) { return "'" + path + "'"; }

/// COM for this call on the calling (worker) thread; released only when
/// this call initialised it.
class ComScope {
 public:
  ComScope() : hr_(::CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED | COINIT_DISABLE_OLE1DDE)) {}
  ~ComScope() {
    if (SUCCEEDED(hr_)) ::CoUninitialize();
  }
  ComScope(const ComScope&) = delete;
  ComScope& operator=(const ComScope&) = delete;

 private:
  HRESULT hr_;
};

template <class T>
struct ComPtr {
  T* p = nullptr;
  ~ComPtr() {
    if (p) p->Release();
  }
  T** out() { return &p; }
  T* operator->() const { return p; }
};

/// Refuses every deletion that would not go to the recycle bin: a file on a
/// drive without one, or too large for it, would otherwise be deleted for
/// good without a word (the shell asks first, and no question is shown).
class RecycleOnlySink : public IFileOperationProgressSink {
 public:
  bool refused = false;

  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** ppv) override {
    if (riid == IID_IUnknown || riid == __uuidof(IFileOperationProgressSink)) {
      *ppv = static_cast<IFileOperationProgressSink*>(this);
      AddRef();
      return S_OK;
    }
    *ppv = nullptr;
    return E_NOINTERFACE;
  }
  ULONG STDMETHODCALLTYPE AddRef() override { return ++refs_; }
  ULONG STDMETHODCALLTYPE Release() override { return --refs_; }  // lives on the caller's stack

  HRESULT STDMETHODCALLTYPE PreDeleteItem(DWORD flags, IShellItem*) override {
    if (flags & TSF_DELETE_RECYCLE_IF_POSSIBLE) return S_OK;
    refused = true;
    return E_ABORT;
  }
  HRESULT STDMETHODCALLTYPE StartOperations() override { return S_OK; }
  HRESULT STDMETHODCALLTYPE FinishOperations(HRESULT) override { return S_OK; }
  HRESULT STDMETHODCALLTYPE PreRenameItem(DWORD, IShellItem*, LPCWSTR) override { return S_OK; }
  HRESULT STDMETHODCALLTYPE PostRenameItem(DWORD, IShellItem*, LPCWSTR, HRESULT, IShellItem*) override {
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE PreMoveItem(DWORD, IShellItem*, IShellItem*, LPCWSTR) override { return S_OK; }
  HRESULT STDMETHODCALLTYPE PostMoveItem(DWORD, IShellItem*, IShellItem*, LPCWSTR, HRESULT,
                                         IShellItem*) override {
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE PreCopyItem(DWORD, IShellItem*, IShellItem*, LPCWSTR) override { return S_OK; }
  HRESULT STDMETHODCALLTYPE PostCopyItem(DWORD, IShellItem*, IShellItem*, LPCWSTR, HRESULT,
                                         IShellItem*) override {
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE PostDeleteItem(DWORD, IShellItem*, HRESULT, IShellItem*) override { return S_OK; }
  HRESULT STDMETHODCALLTYPE PreNewItem(DWORD, IShellItem*, LPCWSTR) override { return S_OK; }
  HRESULT STDMETHODCALLTYPE PostNewItem(DWORD, IShellItem*, LPCWSTR, LPCWSTR, DWORD, HRESULT,
                                        IShellItem*) override {
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE UpdateProgress(UINT, UINT) override { return S_OK; }
  HRESULT STDMETHODCALLTYPE ResetTimer() override { return S_OK; }
  HRESULT STDMETHODCALLTYPE PauseTimer() override { return S_OK; }
  HRESULT STDMETHODCALLTYPE ResumeTimer() override { return S_OK; }

 private:
  ULONG refs_ = 1;
};

enum class Attempt { Done, Failed, Unavailable };

/// The shell's file operation (Vista and later). Unavailable where the
/// system does not provide it (wine's is a stand-in that does nothing).
Attempt recycle_with_file_operation(const std::wstring& path, std::string& reason) {
  ComPtr<IFileOperation> op;
  if (FAILED(::CoCreateInstance(CLSID_FileOperation, nullptr, CLSCTX_ALL, IID_PPV_ARGS(op.out()))))
    return Attempt::Unavailable;
  HRESULT hr = op->SetOperationFlags(FOF_ALLOWUNDO | FOF_NOCONFIRMATION | FOF_NOERRORUI | FOF_SILENT |
                                     FOFX_RECYCLEONDELETE | FOFX_EARLYFAILURE);
  if (FAILED(hr)) return Attempt::Unavailable;
  ComPtr<IShellItem> item;
  hr = ::SHCreateItemFromParsingName(path.c_str(), nullptr, IID_PPV_ARGS(item.out()));
  if (FAILED(hr)) {
    reason = windows_reason(static_cast<unsigned long>(hr));
    return Attempt::Failed;
  }
  RecycleOnlySink sink;
  DWORD cookie = 0;
  if (FAILED(op->Advise(&sink, &cookie))) return Attempt::Unavailable;
  hr = op->DeleteItem(item.p, nullptr);
  if (hr == E_NOTIMPL) return Attempt::Unavailable;
  if (SUCCEEDED(hr)) hr = op->PerformOperations();
  op->Unadvise(cookie);
  if (hr == E_NOTIMPL) return Attempt::Unavailable;
  BOOL aborted = FALSE;
  op->GetAnyOperationsAborted(&aborted);
  if (sink.refused) {
    reason = "この場所にはごみ箱がないか、ファイルが大きすぎます(削除していません)";
    return Attempt::Failed;
  }
  if (FAILED(hr) || aborted) {
    reason = windows_reason(static_cast<unsigned long>(FAILED(hr) ? hr : E_ABORT));
    return Attempt::Failed;
  }
  return Attempt::Done;
}

/// The older shell call. It cannot tell a recycle from a deletion for good
/// before it happens, so it is used only on a local fixed drive, which has
/// a recycle bin.
Attempt recycle_with_shfileoperation(const std::wstring& path, std::string& reason) {
  wchar_t full[MAX_PATH * 4];
  DWORD n = ::GetFullPathNameW(path.c_str(), MAX_PATH * 4, full, nullptr);
  if (n == 0 || n >= MAX_PATH * 4) {
    reason = windows_reason(::GetLastError() ? ::GetLastError() : ERROR_FILENAME_EXCED_RANGE);
    return Attempt::Failed;
  }
  std::wstring root(full, full[1] == L':' ? 3 : 0);
  if (root.empty() || ::GetDriveTypeW(root.c_str()) != DRIVE_FIXED) {
    reason = "この場所にはごみ箱がありません(削除していません)";
    return Attempt::Failed;
  }
  std::wstring from(full, n);
  from.push_back(L'\0');  // the list ends with an empty name
  SHFILEOPSTRUCTW op{};
  op.wFunc = FO_DELETE;
  op.pFrom = from.c_str();
  op.fFlags = FOF_ALLOWUNDO | FOF_NOCONFIRMATION | FOF_NOERRORUI | FOF_SILENT;
  const int r = ::SHFileOperationW(&op);
  if (r == 0 && !op.fAnyOperationsAborted) return Attempt::Done;
  // Its codes are partly its own (DE_*), partly the system's.
  reason = r == 0 ? windows_reason(ERROR_CANCELLED)
                  : (r == 0x7C || r == 0x402) ? windows_reason(ERROR_FILE_NOT_FOUND)
                                              : windows_reason(static_cast<unsigned long>(r));
  return Attempt::Failed;
}

}  // namespace

std::optional<std::string> move_to_trash(const std::string& path) {
  const std::wstring wpath = to_utf16(path);
  DWORD attributes = ::GetFileAttributesW(wpath.c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES) return windows_reason(::GetLastError()) + ": " + quoted(path);
  ComScope com;
  std::string reason;
  Attempt a = recycle_with_file_operation(wpath, reason);
  if (a == Attempt::Unavailable) a = recycle_with_shfileoperation(wpath, reason);
  if (a == Attempt::Done) {
    // The shell says done also when it did nothing: the file must be gone.
    if (::GetFileAttributesW(wpath.c_str()) == INVALID_FILE_ATTRIBUTES) return std::nullopt;
    reason = windows_reason(ERROR_CANCELLED);
  }
  return reason + ": " + quoted(path);
}

std::optional<std::string> delete_file(const std::string& path) {
  const std::wstring wpath = to_utf16(path);
  // DeleteFileW never removes a folder; its own word for one (access
  // denied) would not say why.
  DWORD attributes = ::GetFileAttributesW(wpath.c_str());
  if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) &&
      !(attributes & FILE_ATTRIBUTE_REPARSE_POINT))
    return windows_reason(336 /* ERROR_DIRECTORY_NOT_SUPPORTED, Windows 8 */) + ": " + quoted(path);
  // Read-only is a mark someone set to keep the file: it is not cleared
  // behind the user's back. DeleteFileW would refuse with "access denied",
  // which does not tell the user what to change.
  if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_READONLY))
    return "読み取り専用のファイルです(削除していません): " + quoted(path);
  if (::DeleteFileW(wpath.c_str())) return std::nullopt;
  return windows_reason(::GetLastError()) + ": " + quoted(path);
}

}  // namespace arkvane::platform
