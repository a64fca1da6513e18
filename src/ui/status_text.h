// Fitting the status line's text into one line.
#pragma once

#include <functional>
#include <string>

namespace arkvane::ui {

/// The width of a text in pixels, as the widget that shows it draws it.
using MeasureText = std::function<int(const std::string&)>;

/// `text` when it is at most `room` pixels wide. Otherwise as much of its
/// beginning and of its end as fits around "…" in the middle, the end
/// always keeping the extension of the name the text ends with (".rar"):
/// a long archive name stays recognisable from both ends. Characters are
/// never split; the result is as short as "…" and the extension when even
/// that does not fit.
std::string fit_in_middle(const std::string& text, int room, const MeasureText& width);

}  // namespace arkvane::ui
