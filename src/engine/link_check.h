// Symbolic links that would lead out of a folder.
#pragma once

#include <optional>
#include <string>

namespace arkvane {

/// The path (relative to `folder`) of the first symbolic link below
/// `folder` whose target, resolved as the system would, lies outside
/// `folder` or cannot be resolved to a place inside it; nothing when
/// every link stays inside. Links are never followed while searching.
std::optional<std::string> find_link_leaving(const std::string& folder);

}  // namespace arkvane
