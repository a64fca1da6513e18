#include "platform/termination_signals.h"

#include <windows.h>

#include <atomic>
#include <csignal>
#include <mutex>

namespace arkvane::platform {
namespace {

HANDLE event = nullptr;
std::atomic<int> last_signal{0};

/// Runs on a thread the system starts for the event; only records it.
BOOL WINAPI on_console_event(DWORD type) {
  int sig;
  switch (type) {
    case CTRL_C_EVENT: sig = SIGINT; break;
    case CTRL_BREAK_EVENT: sig = SIGBREAK; break;
    default: sig = SIGTERM; break;  // console closed, logoff, shutdown
  }
  last_signal = sig;
  ::SetEvent(event);
  return TRUE;
}

}  // namespace

int watch_termination_signals() {
  // A windowed program has no console: logoff and shutdown reach it as
  // window messages, which the window handles. The console's events
  // (Ctrl+C, Ctrl+Break, its close) matter when it runs with one.
  static std::once_flag once;
  std::call_once(once, [] {
    event = ::CreateEventW(nullptr, TRUE, FALSE, nullptr);
    if (event) ::SetConsoleCtrlHandler(&on_console_event, TRUE);
  });
  // A kernel handle's value fits in 32 bits (Windows keeps them so for
  // 32-bit processes): the int is the event's HANDLE, for
  // WaitForSingleObject or MsgWaitForMultipleObjects; 0 when none.
  return static_cast<int>(reinterpret_cast<intptr_t>(event));
}

int take_termination_signal(int fd) {
  HANDLE h = reinterpret_cast<HANDLE>(static_cast<intptr_t>(fd));
  if (!h || ::WaitForSingleObject(h, 0) != WAIT_OBJECT_0) return 0;
  ::ResetEvent(h);
  return last_signal.exchange(0);
}

}  // namespace arkvane::platform
