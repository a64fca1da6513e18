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
/// POSIX only: the Windows program has no console, and Windows tells a
/// windowed program of logoff and shutdown through its window.
int watch_termination_signals();

/// Takes what the descriptor holds; returns the last signal's
/// number, or 0 when none was pending.
int take_termination_signal(int fd);

}  // namespace arkvane::platform
