/*
 * Links the program to a Tcl/Tk interpreter that belongs to one window thread. It converts text
 * between real UTF-8 and Tcl's internal form, runs commands word by word, turns C++ callbacks into
 * Tcl commands and lets other threads queue work onto the window thread through Tcl's event queue.
 * TkHost is built on the window thread: the constructor starts Tcl and Tk, then creates the poster
 * that other threads are given. The destructor closes the poster before it deletes the
 * interpreter. Each entry point checks which thread calls it.
 */
#include "ui/tk_host.h"

#include <tk.h>

#include <cassert>
#include <cstdio>

#include "ui/script_library.h"
#include "ui/theme.h"

namespace arkvane::ui {

// ---- text across the boundary ----------------------------------------------

namespace {
// ASCII bytes are the same in both forms, so the conversions below skip the encoding step for such
// text; "a.rar" passes straight through.
bool is_ascii(std::string_view s) {
  for (unsigned char c : s)
    if (c >= 0x80) return false;
  return true;
}
Tcl_Encoding utf8_encoding() {
  // Looked up on first use and kept in a static, so each later conversion reuses the same
  // encoding.
  static Tcl_Encoding enc = Tcl_GetEncoding(nullptr, "utf-8");
  return enc;
}
}  // namespace

Tcl_Obj* new_text_obj(std::string_view utf8) {
  if (is_ascii(utf8)) return Tcl_NewStringObj(utf8.data(), static_cast<int>(utf8.size()));
  Tcl_DString ds;
  Tcl_ExternalToUtfDString(utf8_encoding(), utf8.data(), static_cast<int>(utf8.size()), &ds);
  Tcl_Obj* obj = Tcl_NewStringObj(Tcl_DStringValue(&ds), Tcl_DStringLength(&ds));
  Tcl_DStringFree(&ds);
  return obj;
}

std::string text_of(Tcl_Obj* obj) {
  int len = 0;
  const char* s = Tcl_GetStringFromObj(obj, &len);
  std::string_view internal(s, static_cast<size_t>(len));
  if (is_ascii(internal)) return std::string(internal);
  Tcl_DString ds;
  Tcl_UtfToExternalDString(utf8_encoding(), s, len, &ds);
  std::string out(Tcl_DStringValue(&ds), static_cast<size_t>(Tcl_DStringLength(&ds)));
  Tcl_DStringFree(&ds);
  return out;
}

// ---- posting from other threads ------------------------------------------

struct WindowThreadPoster::Event {
  Tcl_Event header;  // must come first: Tcl frees the event through it
  std::function<void()>* work;
  std::shared_ptr<WindowThreadPoster>* poster;
};

void WindowThreadPoster::post(std::function<void()> work) {
  // The lock covers both the open check and the queueing, so close() cannot fall between them.
  std::lock_guard lock(mutex_);
  if (!open_) return;
  // Raw ckalloc memory, because Tcl frees the event itself after run_event returns 1; the C++
  // objects it points to are allocated on their own.
  auto* ev = static_cast<Event*>(static_cast<void*>(ckalloc(sizeof(Event))));
  ev->header.proc = &WindowThreadPoster::run_event;
  ev->header.nextPtr = nullptr;
  ev->work = new std::function<void()>(std::move(work));
  // This shared_ptr copy keeps the poster alive until the event runs, even after TkHost has
  // dropped its own copy; shared_from_this works because TkHost creates the poster with
  // make_shared.
  ev->poster = new std::shared_ptr<WindowThreadPoster>(shared_from_this());
  Tcl_ThreadQueueEvent(thread_, &ev->header, TCL_QUEUE_TAIL);
  // Wakes the window thread if it is blocked in Tcl_DoOneEvent, so the event runs without waiting
  // for some other event.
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
  // Ownership is taken at once, so the function and the pointer are deleted on every path,
  // including when the poster is closed and the work is skipped.
  std::unique_ptr<std::function<void()>> work(ev->work);
  std::unique_ptr<std::shared_ptr<WindowThreadPoster>> poster(ev->poster);
  if ((*poster)->is_open()) {
    // An exception must not unwind through Tcl's C frames of the event
    // loop: it ends here, with a line for whoever reads the program's
    // error output.
    try {
      (*work)();
    } catch (const std::exception& e) {
      std::fprintf(stderr, "arkvane: window update failed: %s\n", e.what());
    } catch (...) {
      std::fprintf(stderr, "arkvane: window update failed\n");
    }
  }
  return 1;  // handled: Tcl frees the event
}

// ---- the host --------------------------------------------------------------

TkHost::TkHost() : thread_(Tcl_GetCurrentThread()) {
  // Sets up Tcl's library state, which must happen before any interpreter is created.
  Tcl_FindExecutable(nullptr);
  interp_ = Tcl_CreateInterp();
  // Tk takes the main window's name and class from "argv" (as wish's -name
  // and -class). They become the window's WM_CLASS, by which a desktop
  // matches the window to its launcher and icon; Tk's own default is "Tk".
  Tcl_Obj* argv[] = {Tcl_NewStringObj("-name", -1), Tcl_NewStringObj(WINDOW_NAME, -1),
                     Tcl_NewStringObj("-class", -1), Tcl_NewStringObj(WINDOW_CLASS, -1)};
  Tcl_SetVar2Ex(interp_, "argv", nullptr, Tcl_NewListObj(4, argv), TCL_GLOBAL_ONLY);
#ifdef _WIN32
  use_script_libraries_beside_tcl(interp_);
#endif
  if (Tcl_Init(interp_) != TCL_OK || Tk_Init(interp_) != TCL_OK) {
    std::string reason = text_of(Tcl_GetObjResult(interp_));
    // The reason is copied first, because the result object belongs to the interpreter that is
    // deleted next.
    Tcl_DeleteInterp(interp_);
    interp_ = nullptr;
    throw TclError(reason);
  }
#ifdef _WIN32
  use_system_code_page(interp_);
#endif
  poster_ = std::make_shared<WindowThreadPoster>(thread_);
}

TkHost::~TkHost() {
  // After this, posts from other threads are dropped, and events still in the queue skip their
  // work.
  poster_->close();
  if (interp_) {
    check_thread();
    Tcl_DeleteInterp(interp_);
  }
}

// A Tcl interpreter is bound to the thread that created it, so use from any other thread is turned
// into a logic_error.
void TkHost::check_thread() const {
  if (Tcl_GetCurrentThread() != thread_)
    throw std::logic_error("Tk used outside the window thread");
}

Word TkHost::call_obj(const std::vector<Word>& words) {
  check_thread();
  std::vector<Tcl_Obj*> objv;
  objv.reserve(words.size());
  for (const auto& w : words) objv.push_back(w.obj());
  // TCL_EVAL_GLOBAL runs the command at global level, so plain variable names resolve in the
  // global namespace.
  int rc = Tcl_EvalObjv(interp_, static_cast<int>(objv.size()), objv.data(), TCL_EVAL_GLOBAL);
  // Wrapping the result in a Word takes a reference, so it outlives the next command that replaces
  // the interpreter's result.
  Word result(Tcl_GetObjResult(interp_));
  if (rc != TCL_OK) throw TclError(text_of(result.obj()));
  return result;
}

std::string TkHost::call(const std::vector<Word>& words) {
  return text_of(call_obj(words).obj());
}

std::string TkHost::call(std::initializer_list<Word> words) {
  return call(std::vector<Word>(words));
}

std::string TkHost::eval_fixed_script(const char* script) {
  check_thread();
  if (Tcl_EvalEx(interp_, script, -1, TCL_EVAL_GLOBAL) != TCL_OK)
    throw TclError(text_of(Tcl_GetObjResult(interp_)));
  return text_of(Tcl_GetObjResult(interp_));
}

namespace {

int run_callback(ClientData data, Tcl_Interp* interp, int objc, Tcl_Obj* const objv[]) {
  auto* cb = static_cast<TkHost::ResultCallback*>(data);
  std::vector<std::string> args;
  // objv[0] is the command name, so "cmd a b" gives args {"a", "b"}.
  args.reserve(objc > 0 ? objc - 1 : 0);
  for (int i = 1; i < objc; ++i) args.push_back(text_of(objv[i]));
  try {
    std::string result = (*cb)(args);
    if (!result.empty())
      Tcl_SetObjResult(interp, new_text_obj(result));
  } catch (const std::exception& e) {
    // The exception's text becomes the Tcl error seen by whatever ran the command, for example a
    // widget's -command.
    Tcl_SetObjResult(interp, new_text_obj(e.what()));
    return TCL_ERROR;
  }
  return TCL_OK;
}

// Called by Tcl when the command or its interpreter is deleted; it frees the callback allocated in
// command_with_result.
void delete_callback(ClientData data) { delete static_cast<TkHost::ResultCallback*>(data); }

}  // namespace

void TkHost::command(const std::string& name, Callback callback) {
  // The void callback is wrapped as one that returns an empty string, so both kinds go through
  // run_callback and leave no result.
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
  // Tcl_DoOneEvent blocks until an event arrives, so the loop sleeps between events and ends once
  // the last main window has been destroyed.
  check_thread();
  while (Tk_GetNumMainWindows() > 0) Tcl_DoOneEvent(TCL_ALL_EVENTS);
}

void TkHost::update() {
  check_thread();
  // TCL_DONT_WAIT makes Tcl_DoOneEvent return 0 when nothing is pending; events queued by the
  // handlers run in this same loop.
  while (Tcl_DoOneEvent(TCL_ALL_EVENTS | TCL_DONT_WAIT)) {
  }
}

}  // namespace arkvane::ui
