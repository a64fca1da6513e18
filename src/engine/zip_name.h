// Names for a new ZIP beside ones that are already there.
#pragma once

#include <optional>
#include <string>

namespace arkvane {

/// How many names a conversion tries: "photos.zip", then "photos (2).zip"
/// up to "photos (999).zip".
inline constexpr int ZIP_NAME_TRIES = 999;

/// The n-th name (1-based) for a ZIP whose first choice is `first_choice`
/// (a path ending in ".zip"): n = 1 is the path itself, n >= 2 puts
/// " (n)" before the extension, in the same folder.
std::string numbered_zip_path(const std::string& first_choice, int n);

/// The first name from the n-th on that nothing on disk holds (a file,
/// a folder or a link, even a dangling one), or nothing when every name
/// up to ZIP_NAME_TRIES is taken. An existing ZIP is never written to.
std::optional<std::string> first_free_zip_path(const std::string& first_choice, int& n);

}  // namespace arkvane
