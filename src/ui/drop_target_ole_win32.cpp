// Drops on Windows: the window is an OLE drop target of its own, so files
// dragged from Explorer (or any program that offers CF_HDROP) arrive as the
// same drop data that tkdnd delivers on X11.
#include <windows.h>
#include <ole2.h>
#include <shellapi.h>
#include <tk.h>

#include <cstdint>
#include <cstdlib>
#include <optional>
#include <vector>

#include "ui/drop_support.h"
#include "platform/utf16.h"

namespace arkvane::ui {
namespace {

constexpr const char* kStateKey = "arkvane::ole_drop_target";

FORMATETC file_list_format() {
  return FORMATETC{CF_HDROP, nullptr, DVASPECT_CONTENT, -1, TYMED_HGLOBAL};
}

/// The dropped paths, in the order the drag source lists them.
std::optional<std::vector<std::string>> dropped_paths(IDataObject* data) {
  FORMATETC format = file_list_format();
  STGMEDIUM medium{};
  if (!data || data->GetData(&format, &medium) != S_OK) return std::nullopt;
  std::vector<std::string> paths;
  auto drop = static_cast<HDROP>(medium.hGlobal);
  const UINT count = DragQueryFileW(drop, 0xFFFFFFFF, nullptr, 0);
  for (UINT i = 0; i < count; ++i) {
    const UINT length = DragQueryFileW(drop, i, nullptr, 0);
    std::wstring name(length + 1, L'\0');
    const UINT got = DragQueryFileW(drop, i, name.data(), length + 1);
    name.resize(got);
    paths.push_back(platform::to_utf8(name));
  }
  ReleaseStgMedium(&medium);
  return paths;
}

/// The window's IDropTarget. OLE calls it on the window thread (the thread
/// that registered it runs Tk's message loop), so it talks to Tcl directly.
class FileDropTarget final : public IDropTarget {
 public:
  explicit FileDropTarget(Tcl_Interp* interp) : interp_(interp) {}

  void set_handler(std::string handler) { handler_ = std::move(handler); }
  /// After this, every drag is refused (the interpreter is going).
  void forget_interp() { interp_ = nullptr; }

  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** object) override {
    if (!object) return E_POINTER;
    if (IsEqualIID(riid, IID_IUnknown) || IsEqualIID(riid, IID_IDropTarget)) {
      *object = static_cast<IDropTarget*>(this);
      AddRef();
      return S_OK;
    }
    *object = nullptr;
    return E_NOINTERFACE;
  }
  // Single-threaded apartment: only the window thread counts references.
  ULONG STDMETHODCALLTYPE AddRef() override { return ++references_; }
  ULONG STDMETHODCALLTYPE Release() override {
    const ULONG left = --references_;
    if (left == 0) delete this;
    return left;
  }

  HRESULT STDMETHODCALLTYPE DragEnter(IDataObject* data, DWORD, POINTL,
                                      DWORD* effect) override {
    FORMATETC format = file_list_format();
    takes_this_drag_ = ready() && data && data->QueryGetData(&format) == S_OK &&
                       (*effect & DROPEFFECT_COPY);
    *effect = takes_this_drag_ ? DROPEFFECT_COPY : DROPEFFECT_NONE;
    return S_OK;
  }

  HRESULT STDMETHODCALLTYPE DragOver(DWORD, POINTL, DWORD* effect) override {
    *effect = takes_this_drag_ && ready() ? DROPEFFECT_COPY : DROPEFFECT_NONE;
    return S_OK;
  }

  HRESULT STDMETHODCALLTYPE DragLeave() override {
    takes_this_drag_ = false;
    return S_OK;
  }

  HRESULT STDMETHODCALLTYPE Drop(IDataObject* data, DWORD, POINTL, DWORD* effect) override {
    const bool taken = takes_this_drag_ && ready() && hand_over(data);
    takes_this_drag_ = false;
    *effect = taken ? DROPEFFECT_COPY : DROPEFFECT_NONE;
    return S_OK;
  }

 private:
  ~FileDropTarget() = default;

  bool ready() const { return interp_ && !handler_.empty() && !Tcl_InterpDeleted(interp_); }

  /// Calls the handler with the paths as one Tcl list, as tkdnd's %D.
  bool hand_over(IDataObject* data) {
    // Nothing may unwind through OLE's C frames.
    try {
      auto paths = dropped_paths(data);
      if (!paths) return false;
      std::vector<Tcl_Obj*> items;
      for (const auto& p : *paths) items.push_back(new_text_obj(p));
      Tcl_Obj* words[] = {new_text_obj(handler_),
                          Tcl_NewListObj(static_cast<int>(items.size()), items.data())};
      for (Tcl_Obj* w : words) Tcl_IncrRefCount(w);
      Tcl_Interp* interp = interp_;
      Tcl_Preserve(interp);
      const int rc = Tcl_EvalObjv(interp, 2, words, TCL_EVAL_GLOBAL);
      const bool accepted = rc == TCL_OK && text_of(Tcl_GetObjResult(interp)) == "copy";
      if (rc != TCL_OK) Tcl_BackgroundException(interp, rc);
      Tcl_ResetResult(interp);
      Tcl_Release(interp);
      for (Tcl_Obj* w : words) Tcl_DecrRefCount(w);
      return accepted;
    } catch (...) {
      return false;
    }
  }

  ULONG references_ = 1;
  Tcl_Interp* interp_;
  std::string handler_;
  bool takes_this_drag_ = false;
};

/// What one interpreter's window holds: OLE for its thread, the target and
/// the window it is registered on.
struct OleDropState {
  FileDropTarget* target = nullptr;
  HWND window = nullptr;
  bool registered = false;
};

void revoke(OleDropState* state) {
  if (state->registered) {
    RevokeDragDrop(state->window);
    state->registered = false;
  }
}

/// The registration must be revoked while the window still exists: OLE
/// would otherwise keep the target (and its reference) for a dead window.
void on_window_event(ClientData data, XEvent* event) {
  if (event->type == DestroyNotify) revoke(static_cast<OleDropState*>(data));
}

void on_interp_deleted(ClientData data, Tcl_Interp* interp) {
  auto* state = static_cast<OleDropState*>(data);
  if (Tk_Window main = Tk_MainWindow(interp))
    Tk_DeleteEventHandler(main, StructureNotifyMask, &on_window_event, state);
  revoke(state);
  state->target->forget_interp();
  state->target->Release();
  delete state;
  OleUninitialize();  // pairs with the OleInitialize that made the state
}

}  // namespace

bool load_drop_support(TkHost& tk) {
  if (Tcl_GetAssocData(tk.interp(), kStateKey, nullptr)) return true;
  // OLE drag and drop needs a single-threaded apartment on the thread whose
  // messages carry the drop: the window thread, where this runs.
  if (FAILED(OleInitialize(nullptr))) return false;
  // Tk's own window of ".", not its wrapper (`wm frame`): Tk replaces the
  // wrapper whenever the window's style changes (size limits, icons), while
  // this window lives as long as "." does; OLE climbs from the widget under
  // the pointer to it. `winfo id` makes the window exist while withdrawn.
  const std::string id = tk.call({"winfo", "id", "."});
  auto* window = reinterpret_cast<HWND>(static_cast<uintptr_t>(std::strtoull(id.c_str(), nullptr, 0)));
  auto* target = new FileDropTarget(tk.interp());
  if (!window || FAILED(RegisterDragDrop(window, target))) {
    target->Release();
    OleUninitialize();
    return false;
  }
  auto* state = new OleDropState{target, window, true};
  Tcl_SetAssocData(tk.interp(), kStateKey, &on_interp_deleted, state);
  Tk_CreateEventHandler(Tk_MainWindow(tk.interp()), StructureNotifyMask, &on_window_event, state);
  return true;
}

void register_file_drop_target(TkHost& tk, const std::string& handler) {
  auto* state = static_cast<OleDropState*>(Tcl_GetAssocData(tk.interp(), kStateKey, nullptr));
  if (!state) throw TclError("drag and drop was not set up for this window");
  state->target->set_handler(handler);
}

}  // namespace arkvane::ui
