// xdnd_drag: drops files onto an X11 window the way a file manager does, so
// that drop handling can be tested against the real XDND protocol.
//
//   xdnd_drag [--window WID] [--pointer-warp] [--timeout-ms N]
//             [--offer-type TYPE]... [--verbose] X Y PATH...
//
// X, Y are root coordinates. The target is the XdndAware top-level under that
// point, or the one that holds window WID when given, reached through its
// XdndProxy when it has a valid one. The files are offered as text/uri-list with file:// URIs whose
// bytes other than unreserved characters and '/' are percent-encoded, CR LF
// after each line, like GLib and Qt based file managers send them.
//
// Exit codes: 0 the target accepted the drop, 1 bad usage or an X failure,
// 2 the target refused the drop, 3 the target did not answer in time.

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

namespace {

constexpr int kExitAccepted = 0;
constexpr int kExitError = 1;
constexpr int kExitRefused = 2;
constexpr int kExitTimeout = 3;
constexpr unsigned long kOurXdndVersion = 5;

struct Options {
  std::optional<Window> window;
  int x = 0;
  int y = 0;
  std::vector<std::string> paths;
  std::vector<std::string> extra_types;
  bool pointer_warp = false;
  bool verbose = false;
  int timeout_ms = 5000;
};

void usage_error(const char* why) {
  std::fprintf(stderr,
               "xdnd_drag: %s\n"
               "usage: xdnd_drag [--window WID] [--pointer-warp] [--timeout-ms N]\n"
               "                 [--offer-type TYPE]... [--verbose] X Y PATH...\n",
               why);
  std::exit(kExitError);
}

bool parse_long(const char* text, int base, long min, long max, long& out) {
  if (*text == '\0') return false;
  char* end = nullptr;
  errno = 0;
  long value = std::strtol(text, &end, base);
  if (errno != 0 || *end != '\0' || value < min || value > max) return false;
  out = value;
  return true;
}

Options parse_options(int argc, char** argv) {
  Options options;
  int i = 1;
  // Options come first; from the coordinates on everything is data, so a
  // file may be called "--verbose".
  for (; i < argc; ++i) {
    std::string arg = argv[i];
    auto value = [&]() -> const char* {
      if (i + 1 >= argc) usage_error(("missing value after " + arg).c_str());
      return argv[++i];
    };
    if (arg == "--") {
      ++i;
      break;
    }
    if (arg.size() < 2 || arg[0] != '-') break;
    if (arg == "--window") {
      long wid;
      if (!parse_long(value(), 0, 1, LONG_MAX, wid)) usage_error("--window needs a window id");
      options.window = static_cast<Window>(wid);
    } else if (arg == "--pointer-warp") {
      options.pointer_warp = true;
    } else if (arg == "--timeout-ms") {
      long ms;
      if (!parse_long(value(), 10, 1, 600000, ms)) usage_error("--timeout-ms needs 1..600000");
      options.timeout_ms = static_cast<int>(ms);
    } else if (arg == "--offer-type") {
      options.extra_types.emplace_back(value());
    } else if (arg == "--verbose") {
      options.verbose = true;
    } else {
      usage_error(("unknown option " + arg).c_str());
    }
  }
  std::vector<const char*> positional(argv + i, argv + argc);
  if (positional.size() < 3) usage_error("needs X, Y and at least one PATH");
  long x, y;
  if (!parse_long(positional[0], 10, 0, 32767, x) || !parse_long(positional[1], 10, 0, 32767, y))
    usage_error("X and Y must be root coordinates 0..32767");
  options.x = static_cast<int>(x);
  options.y = static_cast<int>(y);
  for (size_t p = 2; p < positional.size(); ++p) {
    if (*positional[p] == '\0') usage_error("an empty PATH");
    options.paths.emplace_back(positional[p]);
  }
  return options;
}

std::string absolute(const std::string& path) {
  if (path.front() == '/') return path;
  std::vector<char> buffer(PATH_MAX);
  if (!getcwd(buffer.data(), buffer.size())) {
    std::perror("xdnd_drag: getcwd");
    std::exit(kExitError);
  }
  return std::string(buffer.data()) + "/" + path;
}

// RFC 8089 file URI with an empty authority; RFC 3986 leaves only the
// unreserved characters unencoded, and '/' as the segment separator.
std::string file_uri(const std::string& absolute_path) {
  static const char* hex = "0123456789ABCDEF";
  std::string uri = "file://";
  for (unsigned char c : absolute_path) {
    bool unreserved = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') ||
                      (c >= '0' && c <= '9') || c == '-' || c == '.' || c == '_' ||
                      c == '~' || c == '/';
    if (unreserved) {
      uri += static_cast<char>(c);
    } else {
      uri += '%';
      uri += hex[c >> 4];
      uri += hex[c & 0x0F];
    }
  }
  return uri;
}

// X errors are expected when the target disappears mid-drag; they are
// reported instead of killing the program inside Xlib.
int last_x_error = Success;
int record_x_error(Display*, XErrorEvent* event) {
  last_x_error = event->error_code;
  return 0;
}

class DragSource {
 public:
  DragSource(Display* display, const Options& options)
      : d_(display), options_(options), root_(DefaultRootWindow(display)) {
    xdnd_aware_ = atom("XdndAware");
    xdnd_proxy_ = atom("XdndProxy");
    xdnd_enter_ = atom("XdndEnter");
    xdnd_position_ = atom("XdndPosition");
    xdnd_status_ = atom("XdndStatus");
    xdnd_leave_ = atom("XdndLeave");
    xdnd_drop_ = atom("XdndDrop");
    xdnd_finished_ = atom("XdndFinished");
    xdnd_selection_ = atom("XdndSelection");
    xdnd_type_list_ = atom("XdndTypeList");
    xdnd_action_copy_ = atom("XdndActionCopy");
    targets_ = atom("TARGETS");
    uri_list_ = atom("text/uri-list");

    types_.push_back(uri_list_);
    for (const auto& name : options.extra_types) {
      Atom type = atom(name.c_str());
      if (type != uri_list_) types_.push_back(type);
    }
    for (const auto& path : options.paths) {
      std::string absolute_path = absolute(path);
      uri_list_data_ += file_uri(absolute_path) + "\r\n";
      plain_data_ += (plain_data_.empty() ? "" : "\n") + absolute_path;
    }

    XSetWindowAttributes attributes{};
    attributes.override_redirect = True;
    attributes.event_mask = PropertyChangeMask;
    source_ = XCreateWindow(d_, root_, -10, -10, 1, 1, 0, CopyFromParent, InputOnly,
                            CopyFromParent, CWOverrideRedirect | CWEventMask, &attributes);
  }

  int run() {
    if (options_.pointer_warp) {
      XWarpPointer(d_, None, root_, 0, 0, 0, 0, options_.x, options_.y);
      XSync(d_, False);
    }
    unsigned long version = 0;
    target_ = options_.window ? aware_ancestor(*options_.window, version) : None;
    if (target_ == None) target_ = find_aware_window(options_.window.value_or(root_), version);
    if (target_ == None) {
      std::fprintf(stderr, "xdnd_drag: no XdndAware window at %d,%d\n", options_.x, options_.y);
      return kExitError;
    }
    version_ = std::min(version, kOurXdndVersion);
    if (version_ < 2) {
      std::fprintf(stderr, "xdnd_drag: window 0x%lx speaks XDND version %lu only\n", target_,
                   version);
      return kExitError;
    }
    dest_ = proxy_of(target_);
    log("target 0x%lx (via 0x%lx), XDND version %lu", target_, dest_, version_);

    timestamp_ = server_time();
    XSetSelectionOwner(d_, xdnd_selection_, source_, timestamp_);
    if (XGetSelectionOwner(d_, xdnd_selection_) != source_) {
      std::fprintf(stderr, "xdnd_drag: could not own XdndSelection\n");
      return kExitError;
    }
    if (types_.size() > 3) {
      XChangeProperty(d_, source_, xdnd_type_list_, XA_ATOM, 32, PropModeReplace,
                      reinterpret_cast<const unsigned char*>(types_.data()),
                      static_cast<int>(types_.size()));
    }

    send(xdnd_enter_, {static_cast<long>(source_),
                       static_cast<long>((version_ << 24) | (types_.size() > 3 ? 1 : 0)),
                       type_or_none(0), type_or_none(1), type_or_none(2)});
    send(xdnd_position_,
         {static_cast<long>(source_), 0, (static_cast<long>(options_.x) << 16) | options_.y,
          static_cast<long>(timestamp_), static_cast<long>(xdnd_action_copy_)});

    std::optional<XClientMessageEvent> status = wait_for(xdnd_status_);
    if (!status) return failed_stage("XdndStatus");
    bool accepts = (status->data.l[1] & 1) != 0;
    log("XdndStatus: accept=%d action=%ld", accepts, status->data.l[4]);
    if (!accepts) {
      send(xdnd_leave_, {static_cast<long>(source_), 0, 0, 0, 0});
      XSync(d_, False);
      std::fprintf(stderr, "xdnd_drag: the target refused the drop at %d,%d\n", options_.x,
                   options_.y);
      return kExitRefused;
    }

    send(xdnd_drop_, {static_cast<long>(source_), 0, static_cast<long>(timestamp_), 0, 0});
    std::optional<XClientMessageEvent> finished = wait_for(xdnd_finished_);
    if (!finished) return failed_stage("XdndFinished");
    // A target that never fetched the files has not taken them, whatever it
    // says. Before version 5 XdndFinished carried no verdict; tkdnd 2.6
    // speaks version 5 but never sets its accept bit, and names no action
    // (None) only when it refused.
    bool verdict = version_ < 5 || (finished->data.l[1] & 1) != 0 ||
                   static_cast<Atom>(finished->data.l[2]) != None;
    bool done = data_sent_ && verdict;
    log("XdndFinished: accepted=%d action=%ld", done, finished->data.l[2]);
    if (!done) {
      std::fprintf(stderr, "xdnd_drag: the target did not accept the dropped data\n");
      return kExitRefused;
    }
    return kExitAccepted;
  }

 private:
  template <typename... Args>
  void log(const char* format, Args... args) {
    if (!options_.verbose) return;
    std::fprintf(stderr, "xdnd_drag: ");
    std::fprintf(stderr, format, args...);
    std::fprintf(stderr, "\n");
  }

  Atom atom(const char* name) { return XInternAtom(d_, name, False); }

  long type_or_none(size_t i) const {
    return i < types_.size() ? static_cast<long>(types_[i]) : static_cast<long>(None);
  }

  // The first value of a 32-bit property, if the window has it.
  std::optional<unsigned long> property_value(Window window, Atom property, Atom type) {
    Atom actual_type = None;
    int actual_format = 0;
    unsigned long count = 0, remaining = 0;
    unsigned char* data = nullptr;
    last_x_error = Success;
    int rc = XGetWindowProperty(d_, window, property, 0, 1, False, type, &actual_type,
                                &actual_format, &count, &remaining, &data);
    XSync(d_, False);
    std::optional<unsigned long> value;
    if (rc == Success && last_x_error == Success && actual_type == type &&
        actual_format == 32 && count >= 1)
      value = reinterpret_cast<unsigned long*>(data)[0];
    if (data) XFree(data);
    return value;
  }

  // Walks down from `window` along the stack of mapped windows under the
  // point until one announces XdndAware: under a window manager the client
  // window sits inside a frame, without one it is a child of the root.
  Window find_aware_window(Window window, unsigned long& version) {
    for (int depth = 0; window != None && depth < 64; ++depth) {
      if (auto aware = property_value(window, xdnd_aware_, XA_ATOM)) {
        version = *aware;
        return window;
      }
      int x = 0, y = 0;
      Window child = None;
      last_x_error = Success;
      if (!XTranslateCoordinates(d_, root_, window, options_.x, options_.y, &x, &y, &child))
        return None;
      XSync(d_, False);
      if (last_x_error != Success) return None;
      window = child;
    }
    return None;
  }

  // A window named by the caller may be an inner window of the top-level
  // (Tk's `winfo id .` is, its XdndAware wrapper is the parent).
  Window aware_ancestor(Window window, unsigned long& version) {
    for (int depth = 0; window != None && window != root_ && depth < 64; ++depth) {
      if (auto aware = property_value(window, xdnd_aware_, XA_ATOM)) {
        version = *aware;
        return window;
      }
      Window root = None, parent = None, *children = nullptr;
      unsigned int count = 0;
      last_x_error = Success;
      Status ok = XQueryTree(d_, window, &root, &parent, &children, &count);
      XSync(d_, False);
      if (children) XFree(children);
      if (!ok || last_x_error != Success) return None;
      window = parent;
    }
    return None;
  }

  // XDND: a proxy counts only when it names itself as its own proxy; a
  // stale property left by a dead client must not swallow the drop.
  Window proxy_of(Window target) {
    auto proxy = property_value(target, xdnd_proxy_, XA_WINDOW);
    if (!proxy || *proxy == None) return target;
    auto self = property_value(*proxy, xdnd_proxy_, XA_WINDOW);
    if (!self || *self != *proxy) {
      log("ignoring XdndProxy 0x%lx of 0x%lx: not a proxy of itself", *proxy, target);
      return target;
    }
    return *proxy;
  }

  // ICCCM: selection ownership needs a real server time, not CurrentTime.
  Time server_time() {
    unsigned char nothing = 0;
    XChangeProperty(d_, source_, XA_WM_NAME, XA_STRING, 8, PropModeAppend, &nothing, 0);
    XEvent event;
    XWindowEvent(d_, source_, PropertyChangeMask, &event);
    return event.xproperty.time;
  }

  void send(Atom type, std::initializer_list<long> values) {
    XEvent event{};
    event.xclient.type = ClientMessage;
    event.xclient.display = d_;
    event.xclient.window = target_;
    event.xclient.message_type = type;
    event.xclient.format = 32;
    int i = 0;
    for (long value : values) event.xclient.data.l[i++] = value;
    XSendEvent(d_, dest_, False, NoEventMask, &event);
    XFlush(d_);
  }

  void answer(const XSelectionRequestEvent& request) {
    XEvent reply{};
    reply.xselection.type = SelectionNotify;
    reply.xselection.display = d_;
    reply.xselection.requestor = request.requestor;
    reply.xselection.selection = request.selection;
    reply.xselection.target = request.target;
    reply.xselection.time = request.time;
    // ICCCM: obsolete clients leave the property None and mean the target.
    Atom property = request.property != None ? request.property : request.target;
    reply.xselection.property = property;

    char* target_name = XGetAtomName(d_, request.target);
    std::string target = target_name ? target_name : "";
    if (target_name) XFree(target_name);
    const std::string* data = nullptr;
    if (request.target == uri_list_) {
      data = &uri_list_data_;
    } else if (target.rfind("text/plain", 0) == 0 || target == "UTF8_STRING" ||
               target == "STRING") {
      data = &plain_data_;
    }
    bool offered = false;
    for (Atom type : types_) offered = offered || type == request.target;

    long max_bytes = (XExtendedMaxRequestSize(d_) ? XExtendedMaxRequestSize(d_)
                                                  : XMaxRequestSize(d_)) * 4 - 64;
    if (request.selection != xdnd_selection_ || request.owner != source_) {
      reply.xselection.property = None;
    } else if (request.target == targets_) {
      std::vector<Atom> targets = types_;
      targets.push_back(targets_);
      XChangeProperty(d_, request.requestor, property, XA_ATOM, 32, PropModeReplace,
                      reinterpret_cast<const unsigned char*>(targets.data()),
                      static_cast<int>(targets.size()));
    } else if (offered && data && static_cast<long>(data->size()) <= max_bytes) {
      XChangeProperty(d_, request.requestor, property, request.target, 8, PropModeReplace,
                      reinterpret_cast<const unsigned char*>(data->data()),
                      static_cast<int>(data->size()));
      data_sent_ = true;
    } else {
      if (offered && data)
        std::fprintf(stderr, "xdnd_drag: %zu bytes of %s exceed one X request\n",
                     data->size(), target.c_str());
      reply.xselection.property = None;
    }
    log("SelectionRequest for %s answered%s", target.c_str(),
        reply.xselection.property == None ? " with a refusal" : "");
    XSendEvent(d_, request.requestor, False, NoEventMask, &reply);
    XFlush(d_);
  }

  // Serves data requests while waiting for the target's message of `type`.
  std::optional<XClientMessageEvent> wait_for(Atom type) {
    using Clock = std::chrono::steady_clock;
    const auto deadline = Clock::now() + std::chrono::milliseconds(options_.timeout_ms);
    for (;;) {
      while (XPending(d_)) {
        XEvent event;
        XNextEvent(d_, &event);
        if (event.type == SelectionRequest) {
          answer(event.xselectionrequest);
        } else if (event.type == SelectionClear &&
                   event.xselectionclear.selection == xdnd_selection_) {
          std::fprintf(stderr, "xdnd_drag: another client took XdndSelection\n");
          return std::nullopt;
        } else if (event.type == ClientMessage && event.xclient.message_type == type) {
          return event.xclient;
        }
      }
      auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
      if (left.count() <= 0) {
        timed_out_ = true;
        return std::nullopt;
      }
      pollfd fd{ConnectionNumber(d_), POLLIN, 0};
      poll(&fd, 1, static_cast<int>(left.count()));
    }
  }

  int failed_stage(const char* awaited) {
    if (timed_out_) {
      std::fprintf(stderr, "xdnd_drag: no %s from window 0x%lx within %d ms\n", awaited, target_,
                   options_.timeout_ms);
      return kExitTimeout;
    }
    return kExitError;
  }

  Display* d_;
  const Options& options_;
  Window root_;
  Window source_ = None;
  Window target_ = None;
  Window dest_ = None;
  unsigned long version_ = 0;
  Time timestamp_ = CurrentTime;
  bool data_sent_ = false;
  bool timed_out_ = false;
  std::vector<Atom> types_;
  std::string uri_list_data_;
  std::string plain_data_;
  Atom xdnd_aware_, xdnd_proxy_, xdnd_enter_, xdnd_position_, xdnd_status_, xdnd_leave_,
      xdnd_drop_, xdnd_finished_, xdnd_selection_, xdnd_type_list_, xdnd_action_copy_, targets_,
      uri_list_;
};

}  // namespace

int main(int argc, char** argv) {
  Options options = parse_options(argc, argv);
  Display* display = XOpenDisplay(nullptr);
  if (!display) {
    std::fprintf(stderr, "xdnd_drag: cannot open display \"%s\"\n", XDisplayName(nullptr));
    return kExitError;
  }
  XSetErrorHandler(record_x_error);
  int rc = DragSource(display, options).run();
  XCloseDisplay(display);
  return rc;
}
