// A forked child that must not outlive the process that started it (Linux).
// Header-only, so that res/7z, which links nothing else of the platform
// library, starts its own children the same way.
#pragma once

#include <signal.h>
#include <sys/prctl.h>
#include <sys/types.h>
#include <unistd.h>

namespace arkvane::platform {

/// Call in a child right after fork(), before exec: `sig` reaches the child
/// when its parent ends (PR_SET_PDEATHSIG, kept across exec), and a parent
/// that ended before the call (`parent`, its pid taken before fork(), is no
/// longer the child's parent) ends the child at once with exit code 127.
///
/// Caveat: the kernel sends `sig` when the THREAD that forked ends, not the
/// whole process. A child meant to outlive the thread that starts it must be
/// started by a thread that lives as long as the child is meant to.
inline void die_with_parent(pid_t parent, int sig) {
  ::prctl(PR_SET_PDEATHSIG, sig);
  if (::getppid() != parent) ::_exit(127);
}

}  // namespace arkvane::platform
