// The requests by which the system ends a program (logout, kill, Ctrl+C),
// turned into something an event loop can wait for.
#pragma once

namespace arkvane::platform {

/// Catches SIGTERM, SIGHUP and SIGINT from now on (once per process) and
/// returns a descriptor that becomes readable when one of them arrives, so
/// that the program can end its children and remove its working folder
/// instead of dying with them running. The handler only writes to a pipe;
/// children start with the default dispositions again.
///
/// On Windows the requests are the console's events (Ctrl+C as SIGINT,
/// Ctrl+Break as SIGBREAK, the console's close, logoff and shutdown as
/// SIGTERM), which reach a program only while it has a console; a windowed
/// program learns of logoff and shutdown through its window instead. The
/// int returned there is the HANDLE of a manual-reset event that is set
/// when one arrives (0 when it could not be made): wait on it, do not
/// hand it to a file-descriptor API.
int watch_termination_signals();

/// Takes what the descriptor (or event) holds; returns the last signal's
/// number, or 0 when none was pending.
int take_termination_signal(int fd);

}  // namespace arkvane::platform
