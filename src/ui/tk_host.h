// The Tcl/Tk interpreter and the only way the program talks to it.
#pragma once

#include <tcl.h>

#include <functional>
#include <initializer_list>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace arkvane::ui {

/// An error raised by a Tk command; what() is the interpreter's result.
class TclError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

/// Tcl 8.6 keeps characters beyond U+FFFF as surrogate pairs in its own
/// form of UTF-8; these two convert between that form and real UTF-8, so
/// that an emoji in a file name survives the trip through Tk.
Tcl_Obj* new_text_obj(std::string_view utf8);
std::string text_of(Tcl_Obj* obj);

/// One word of a Tk command. Every word becomes its own Tcl_Obj, so data
/// (a file name, a log line) is never parsed as script: a name such as
/// "[exec rm -rf ~].rar" stays a name.
class Word {
 public:
  Word(const char* s) : obj_(new_text_obj(s)) { Tcl_IncrRefCount(obj_); }
  Word(std::string_view s) : obj_(new_text_obj(s)) { Tcl_IncrRefCount(obj_); }
  Word(const std::string& s) : Word(std::string_view(s)) {}
  Word(int v) : obj_(Tcl_NewIntObj(v)) { Tcl_IncrRefCount(obj_); }
  Word(double v) : obj_(Tcl_NewDoubleObj(v)) { Tcl_IncrRefCount(obj_); }
  Word(Tcl_Obj* o) : obj_(o) { Tcl_IncrRefCount(obj_); }
  Word(const Word& o) : obj_(o.obj_) { Tcl_IncrRefCount(obj_); }
  Word& operator=(const Word& o) {
    Tcl_IncrRefCount(o.obj_);
    Tcl_DecrRefCount(obj_);
    obj_ = o.obj_;
    return *this;
  }
  ~Word() { Tcl_DecrRefCount(obj_); }
  Tcl_Obj* obj() const { return obj_; }

 private:
  Tcl_Obj* obj_;
};

/// Hands work to the window thread from any thread. Posted work runs on
/// the window thread in the order posted; once close() has been called
/// (the window is gone) further posts are dropped and queued ones skipped.
class WindowThreadPoster : public std::enable_shared_from_this<WindowThreadPoster> {
 public:
  explicit WindowThreadPoster(Tcl_ThreadId window_thread) : thread_(window_thread) {}
  void post(std::function<void()> work);
  void close();
  bool is_open();

 private:
  struct Event;
  static int run_event(Tcl_Event* ev, int flags);
  std::mutex mutex_;
  bool open_ = true;
  Tcl_ThreadId thread_;
};

/// Owns the interpreter; created, used and destroyed on the window thread.
///
/// Every call into Tk goes through call(), built from words; C++ callbacks
/// are registered with command(). The host checks on entry that it is used
/// on its own thread.
class TkHost {
 public:
  /// Creates the interpreter and initialises Tk. Throws TclError with the
  /// reason (for instance "no display name and no $DISPLAY environment
  /// variable") when Tk cannot start.
  TkHost();
  ~TkHost();
  TkHost(const TkHost&) = delete;
  TkHost& operator=(const TkHost&) = delete;

  /// Runs one command given word by word; returns its result text.
  std::string call(std::initializer_list<Word> words);
  std::string call(const std::vector<Word>& words);
  /// Same, but returns the result object (owned by the caller's Word).
  Word call_obj(const std::vector<Word>& words);
  /// Runs a fixed script that holds no data (package loading, bindings with
  /// %-substitution). Never pass text that came from outside to this.
  std::string eval_fixed_script(const char* script);

  using Callback = std::function<void(const std::vector<std::string>& args)>;
  /// Registers `name` as a Tcl command that runs `callback` with the
  /// command's arguments (not including the name). An exception from the
  /// callback becomes the command's error.
  void command(const std::string& name, Callback callback);
  /// Same, for a command whose result matters to its caller (tkdnd takes
  /// the drop binding's result as its answer to the drag source).
  using ResultCallback = std::function<std::string(const std::vector<std::string>& args)>;
  void command_with_result(const std::string& name, ResultCallback callback);

  /// Runs the event loop until the main window has been destroyed.
  void run_until_main_window_gone();
  /// Processes pending events without waiting (for tests).
  void update();
  bool main_window_exists();

  Tcl_Interp* interp() { return interp_; }
  Tcl_ThreadId thread() const { return thread_; }
  std::shared_ptr<WindowThreadPoster> poster() { return poster_; }

 private:
  void check_thread() const;
  Tcl_Interp* interp_ = nullptr;
  Tcl_ThreadId thread_;
  std::shared_ptr<WindowThreadPoster> poster_;
};

}  // namespace arkvane::ui
