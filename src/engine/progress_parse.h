// The percentage in an archiver's progress output, read as it arrives.
#pragma once

#include <optional>
#include <string_view>

namespace arkvane {

/// Reads 7-Zip's progress form from standard output piece by piece: an
/// update is blanks, a number and "%" right after a backspace, CR or LF (or
/// at the very start), as in "  2% 4 + name"; 7-Zip erases each update with
/// backspaces, and 7-Zip for Windows with CR. Everything else (headers,
/// file names, "50%" inside a line, garbage) is ignored. A piece may end in
/// the middle of an update: the next one continues it.
class ProgressParser {
 public:
  /// Reads more output; true when it held at least one update.
  bool feed(std::string_view text);
  /// The last update's percentage, 0..100 (a larger one counts as 100);
  /// empty until the first update.
  std::optional<int> percent() const { return percent_; }

 private:
  enum class State { AfterBreak, Digits, Other };
  State state_ = State::AfterBreak;
  int number_ = 0;
  std::optional<int> percent_;
};

}  // namespace arkvane
