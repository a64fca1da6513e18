// Names for a new ZIP beside ones that are already there.
#pragma once

#include <optional>
#include <string>

namespace arkvane {

/// The ZIP's name (without ".zip") for an archive: its file name without
/// the last extension ("photos.rar" → "photos"), and for a multi-volume set
/// the set's name, without the volume number that ends it in the new naming
/// ("film.part1.rar", "film.part01.rar" → "film"; the old naming's
/// "film.rar" gives "film" as it is). A single archive keeps a name that
/// only looks like a volume's ("notes.part2.rar" → "notes.part2").
std::string zip_stem_for(const std::string& archive_file_name, bool volume_set);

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
