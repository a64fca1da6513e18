// Exit codes of the command, as 7-Zip's.
#pragma once

namespace arkvane::archiver {

enum ExitCode : int {
  kSuccess = 0,
  kWarning = 1,
  kFatal = 2,
  kCommandLineError = 7,
  kStopped = 255,
};

}  // namespace arkvane::archiver
