// What the status line says at the end of a run that was not cancelled.
#pragma once

#include <string>

namespace arkvane {

/// What a finished run counts.
struct RunCounts {
  int errors = 0;       ///< items whose conversion failed
  int not_trashed = 0;  ///< converted sources that could not be moved to the trash
  int not_deleted = 0;  ///< converted sources that could not be deleted
};

/// "✅ 全ての変換が完了しました" when nothing is left to look at; otherwise
/// "⚠ 変換が完了しました(…)" with each count that is not zero, in the order
/// errors, not moved, not deleted, separated by "、".
std::string finished_status(const RunCounts& counts);

}  // namespace arkvane
