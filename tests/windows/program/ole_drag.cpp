// A drag source as Explorer is one: it offers files as CF_HDROP and runs
// OLE's drag loop (DoDragDrop) while the mouse, moved by SendInput as a
// hand would move it, carries them onto a point of the screen and lets go.
//   ole_drag.exe X Y PATH...
// Exit code: 0 when the target took the files (DROPEFFECT_COPY), 1 when it
// refused them, 2 when the drag did not end in a drop, 3 on bad use.
#include <windows.h>
#include <ole2.h>
#include <shellapi.h>
#include <shlobj.h>

#include <atomic>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

namespace {

/// DROPFILES followed by the wide paths, each ended by a NUL, and one NUL
/// more at the end: what Explorer puts on the clipboard and in a drag.
HGLOBAL make_hdrop(const std::vector<std::wstring>& paths) {
  size_t chars = 1;
  for (const auto& p : paths) chars += p.size() + 1;
  HGLOBAL memory = GlobalAlloc(GHND, sizeof(DROPFILES) + chars * sizeof(wchar_t));
  auto* files = static_cast<DROPFILES*>(GlobalLock(memory));
  files->pFiles = sizeof(DROPFILES);
  files->fWide = TRUE;
  auto* out = reinterpret_cast<wchar_t*>(reinterpret_cast<char*>(files) + sizeof(DROPFILES));
  for (const auto& p : paths) {
    std::copy(p.begin(), p.end(), out);
    out += p.size();
    *out++ = L'\0';
  }
  *out = L'\0';
  GlobalUnlock(memory);
  return memory;
}

class FilesData final : public IDataObject {
 public:
  explicit FilesData(std::vector<std::wstring> paths) : paths_(std::move(paths)) {}
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** object) override {
    if (IsEqualIID(riid, IID_IUnknown) || IsEqualIID(riid, IID_IDataObject)) {
      *object = static_cast<IDataObject*>(this);
      AddRef();
      return S_OK;
    }
    *object = nullptr;
    return E_NOINTERFACE;
  }
  ULONG STDMETHODCALLTYPE AddRef() override { return ++refs_; }
  ULONG STDMETHODCALLTYPE Release() override {
    const ULONG n = --refs_;
    if (n == 0) delete this;
    return n;
  }
  HRESULT STDMETHODCALLTYPE GetData(FORMATETC* format, STGMEDIUM* medium) override {
    if (QueryGetData(format) != S_OK) return DV_E_FORMATETC;
    medium->tymed = TYMED_HGLOBAL;
    medium->hGlobal = make_hdrop(paths_);
    medium->pUnkForRelease = nullptr;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE GetDataHere(FORMATETC*, STGMEDIUM*) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE QueryGetData(FORMATETC* format) override {
    return format && format->cfFormat == CF_HDROP && (format->tymed & TYMED_HGLOBAL) &&
                   format->dwAspect == DVASPECT_CONTENT
               ? S_OK
               : DV_E_FORMATETC;
  }
  HRESULT STDMETHODCALLTYPE GetCanonicalFormatEtc(FORMATETC*, FORMATETC* out) override {
    out->ptd = nullptr;
    return E_NOTIMPL;
  }
  HRESULT STDMETHODCALLTYPE SetData(FORMATETC*, STGMEDIUM*, BOOL) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE EnumFormatEtc(DWORD direction, IEnumFORMATETC** out) override {
    if (direction != DATADIR_GET) return E_NOTIMPL;
    FORMATETC format{CF_HDROP, nullptr, DVASPECT_CONTENT, -1, TYMED_HGLOBAL};
    return SHCreateStdEnumFmtEtc(1, &format, out);
  }
  HRESULT STDMETHODCALLTYPE DAdvise(FORMATETC*, DWORD, IAdviseSink*, DWORD*) override {
    return OLE_E_ADVISENOTSUPPORTED;
  }
  HRESULT STDMETHODCALLTYPE DUnadvise(DWORD) override { return OLE_E_ADVISENOTSUPPORTED; }
  HRESULT STDMETHODCALLTYPE EnumDAdvise(IEnumSTATDATA**) override {
    return OLE_E_ADVISENOTSUPPORTED;
  }

 private:
  ~FilesData() = default;
  std::vector<std::wstring> paths_;
  ULONG refs_ = 1;
};

/// Drops when the primary button is let go, as every drag source does.
class ButtonSource final : public IDropSource {
 public:
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** object) override {
    if (IsEqualIID(riid, IID_IUnknown) || IsEqualIID(riid, IID_IDropSource)) {
      *object = static_cast<IDropSource*>(this);
      AddRef();
      return S_OK;
    }
    *object = nullptr;
    return E_NOINTERFACE;
  }
  ULONG STDMETHODCALLTYPE AddRef() override { return ++refs_; }
  ULONG STDMETHODCALLTYPE Release() override {
    const ULONG n = --refs_;
    if (n == 0) delete this;
    return n;
  }
  HRESULT STDMETHODCALLTYPE QueryContinueDrag(BOOL escape, DWORD keys) override {
    if (escape) return DRAGDROP_S_CANCEL;
    return (keys & MK_LBUTTON) ? S_OK : DRAGDROP_S_DROP;
  }
  HRESULT STDMETHODCALLTYPE GiveFeedback(DWORD) override { return DRAGDROP_S_USEDEFAULTCURSORS; }

 private:
  ~ButtonSource() = default;
  ULONG refs_ = 1;
};

void mouse(DWORD flags, POINT at = {}) {
  const int w = GetSystemMetrics(SM_CXSCREEN), h = GetSystemMetrics(SM_CYSCREEN);
  INPUT in{};
  in.type = INPUT_MOUSE;
  in.mi.dwFlags = flags;
  if (flags & MOUSEEVENTF_ABSOLUTE) {
    in.mi.dx = static_cast<LONG>((at.x * 65535 + w / 2) / (w - 1));
    in.mi.dy = static_cast<LONG>((at.y * 65535 + h / 2) / (h - 1));
  }
  SendInput(1, &in, sizeof(in));
}

}  // namespace

int main() {
  int argc = 0;
  LPWSTR* argv = CommandLineToArgvW(GetCommandLineW(), &argc);
  if (!argv || argc < 4) return 3;
  const POINT target{_wtoi(argv[1]), _wtoi(argv[2])};
  std::vector<std::wstring> paths(argv + 3, argv + argc);
  LocalFree(argv);
  if (FAILED(OleInitialize(nullptr))) return 3;

  // The button goes down away from the target, as a drag from another
  // window; the hand then travels onto the target and lets go. The loop
  // below runs meanwhile on this thread, so the hand is another thread.
  const POINT start{target.x - 120, target.y - 60};
  mouse(MOUSEEVENTF_MOVE | MOUSEEVENTF_ABSOLUTE, start);
  Sleep(100);
  mouse(MOUSEEVENTF_LEFTDOWN);
  std::atomic<bool> drag_over{false};
  std::thread hand([&] {
    Sleep(400);
    for (int step = 1; step <= 12 && !drag_over; ++step) {
      const POINT at{start.x + (target.x - start.x) * step / 12,
                     start.y + (target.y - start.y) * step / 12};
      mouse(MOUSEEVENTF_MOVE | MOUSEEVENTF_ABSOLUTE, at);
      Sleep(60);
    }
    Sleep(400);  // the target has seen the drag enter and answered
    mouse(MOUSEEVENTF_LEFTUP);
  });

  auto* data = new FilesData(std::move(paths));
  auto* source = new ButtonSource();
  DWORD effect = DROPEFFECT_NONE;
  const HRESULT result = DoDragDrop(data, source, DROPEFFECT_COPY, &effect);
  drag_over = true;
  hand.join();
  data->Release();
  source->Release();
  OleUninitialize();
  if (result != DRAGDROP_S_DROP) return 2;
  return effect == DROPEFFECT_COPY ? 0 : 1;
}
