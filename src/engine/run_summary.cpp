/*
 * Builds the finished-run status line from the positive counts only, or a success line when none
 * is positive.
 */
#include "engine/run_summary.h"

namespace arkvane {

std::string finished_status(const RunCounts& counts) {
  std::string parts;
  auto add = [&parts](int n, const char* what) {
    if (n <= 0) return;
    // Example: errors 2 and not_deleted 1 give two parts with one separator.
    if (!parts.empty()) parts += "、";
    parts += what + std::to_string(n) + "件";
  };
  add(counts.errors, "エラー ");
  add(counts.not_trashed, "元ファイルを移動できませんでした ");
  add(counts.not_deleted, "元ファイルを削除できませんでした ");
  if (parts.empty()) return "✅ 全ての変換が完了しました";
  return "⚠ 変換が完了しました(" + parts + ")";
}

}  // namespace arkvane
