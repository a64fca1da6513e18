#include "ui/tk_host.h"

#include <tk.h>

#include <cassert>

namespace arkvane::ui {

// ---- posting from other threads ------------------------------------------

struct WindowThreadPoster::Event {
  Tcl_Event header;  // must come first: Tcl frees the event through it
  std::function<void()>* work;
  std::shared_ptr<WindowThreadPoster>* poster;
};

void WindowThreadPoster::post(std::function<void()> work) {
  std::lock_guard lock(mutex_);
  if (!open_) return;
  auto* ev = static_cast<Event*>(static_cast<void*>(ckalloc(sizeof(Event))));
  ev->header.proc = &WindowThreadPoster::run_event;
  ev->header.nextPtr = nullptr;
  ev->work = new std::function<void()>(std::move(work));
  ev->poster = new std::shared_ptr<WindowThreadPoster>(shared_from_this());
  Tcl_ThreadQueueEvent(thread_, &ev->header, TCL_QUEUE_TAIL);
  Tcl_ThreadAlert(thread_);
}

void WindowThreadPoster::close() {
  std::lock_guard lock(mutex_);
  open_ = false;
}

bool WindowThreadPoster::is_open() {
  std::lock_guard lock(mutex_);
  return open_;
}

int WindowThreadPoster::run_event(Tcl_Event* header, int /*flags*/) {
  auto* ev = reinterpret_cast<Event*>(header);
  std::unique_ptr<std::function<void()>> work(ev->work);
  std::unique_ptr<std::shared_ptr<WindowThreadPoster>> poster(ev->poster);
  if ((*poster)->is_open()) (*work)();
  return 1;  // handled: Tcl frees the event
}

// ---- the host --------------------------------------------------------------

TkHost::TkHost() : thread_(Tcl_GetCurrentThread()) {
  Tcl_FindExecutable(nullptr);
  interp_ = Tcl_CreateInterp();
  if (Tcl_Init(interp_) != TCL_OK || Tk_Init(interp_) != TCL_OK) {
    std::string reason = Tcl_GetStringResult(interp_);
    Tcl_DeleteInterp(interp_);
    interp_ = nullptr;
    throw TclError(reason);
  }
  poster_ = std::make_shared<WindowThreadPoster>(thread_);
}

TkHost::~TkHost() {
  poster_->close();
  if (interp_) {
    check_thread();
    Tcl_DeleteInterp(interp_);
  }
}

void TkHost::check_thread() const {
  if (Tcl_GetCurrentThread() != thread_)
    throw std::logic_error("Tk used outside the window thread");
}

Word TkHost::call_obj(const std::vector<Word>& words) {
  check_thread();
  std::vector<Tcl_Obj*> objv;
  objv.reserve(words.size());
  for (const auto& w : words) objv.push_back(w.obj());
  int rc = Tcl_EvalObjv(interp_, static_cast<int>(objv.size()), objv.data(), TCL_EVAL_GLOBAL);
  Word result(Tcl_GetObjResult(interp_));
  if (rc != TCL_OK) throw TclError(Tcl_GetString(result.obj()));
  return result;
}

std::string TkHost::call(const std::vector<Word>& words) {
  Word r = call_obj(words);
  int len = 0;
  const char* s = Tcl_GetStringFromObj(r.obj(), &len);
  return std::string(s, static_cast<size_t>(len));
}

std::string TkHost::call(std::initializer_list<Word> words) {
  return call(std::vector<Word>(words));
}

std::string TkHost::eval_fixed_script(const char* script) {
  check_thread();
  if (Tcl_EvalEx(interp_, script, -1, TCL_EVAL_GLOBAL) != TCL_OK)
    throw TclError(Tcl_GetStringResult(interp_));
  return Tcl_GetStringResult(interp_);
}

namespace {

int run_callback(ClientData data, Tcl_Interp* interp, int objc, Tcl_Obj* const objv[]) {
  auto* cb = static_cast<TkHost::ResultCallback*>(data);
  std::vector<std::string> args;
  args.reserve(objc > 0 ? objc - 1 : 0);
  for (int i = 1; i < objc; ++i) {
    int len = 0;
    const char* s = Tcl_GetStringFromObj(objv[i], &len);
    args.emplace_back(s, static_cast<size_t>(len));
  }
  try {
    std::string result = (*cb)(args);
    if (!result.empty())
      Tcl_SetObjResult(interp, Tcl_NewStringObj(result.data(), static_cast<int>(result.size())));
  } catch (const std::exception& e) {
    Tcl_SetObjResult(interp, Tcl_NewStringObj(e.what(), -1));
    return TCL_ERROR;
  }
  return TCL_OK;
}

void delete_callback(ClientData data) { delete static_cast<TkHost::ResultCallback*>(data); }

}  // namespace

void TkHost::command(const std::string& name, Callback callback) {
  command_with_result(name, [callback = std::move(callback)](const std::vector<std::string>& args) {
    callback(args);
    return std::string();
  });
}

void TkHost::command_with_result(const std::string& name, ResultCallback callback) {
  check_thread();
  Tcl_CreateObjCommand(interp_, name.c_str(), &run_callback,
                       new ResultCallback(std::move(callback)), &delete_callback);
}

bool TkHost::main_window_exists() { return Tk_MainWindow(interp_) != nullptr; }

void TkHost::run_until_main_window_gone() {
  check_thread();
  while (Tk_GetNumMainWindows() > 0) Tcl_DoOneEvent(TCL_ALL_EVENTS);
}

void TkHost::update() {
  check_thread();
  while (Tcl_DoOneEvent(TCL_ALL_EVENTS | TCL_DONT_WAIT)) {
  }
}

}  // namespace arkvane::ui
