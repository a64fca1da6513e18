/*
 * Scans the output one character at a time with a state machine that carries across calls,
 * recording a percentage only when digits right after a break end in '%'.
 */
#include "engine/progress_parse.h"

#include <algorithm>

namespace arkvane {

bool ProgressParser::feed(std::string_view text) {
  bool updated = false;
  for (char c : text) {
    // A break restarts matching even mid-number, so "12\b" records nothing.
    if (c == '\b' || c == '\r' || c == '\n') {
      state_ = State::AfterBreak;
      continue;
    }
    switch (state_) {
      case State::AfterBreak:
        if (c >= '0' && c <= '9') {
          state_ = State::Digits;
          number_ = c - '0';
        } else if (c != ' ') {
          state_ = State::Other;
        }
        break;
      case State::Digits:
        if (c >= '0' && c <= '9') {
          number_ = std::min(number_ * 10 + (c - '0'), 1000);  // never overflows
        } else {
          // Digits ending otherwise, as in "4 +", are no update.
          if (c == '%') {
            percent_ = std::min(number_, 100);
            updated = true;
          }
          state_ = State::Other;
        }
        break;
      case State::Other:
        break;
    }
  }
  return updated;
}

}  // namespace arkvane
