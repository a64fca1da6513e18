// The mark that Windows puts on downloaded files (the Zone.Identifier
// stream), carried from a source archive over to the ZIP made from it, so
// that the ZIP's content is treated with the same caution as the download's.
#pragma once

#include <optional>
#include <string>

namespace arkvane::platform {

/// Copies the download mark of `source` to `target` when `source` has one.
/// Returns the reason when the source has a mark that could not be carried
/// over; nothing when it was copied or there was none. Without such marks
/// (Linux) it does nothing.
std::optional<std::string> copy_download_mark(const std::string& source, const std::string& target);

}  // namespace arkvane::platform
