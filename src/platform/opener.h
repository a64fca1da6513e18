// Handing a file or an address to the desktop's default program.
#pragma once

#include <optional>
#include <string>

namespace arkvane::platform {

/// Asks the desktop to open `path` with the program associated with its
/// type, as on a double click, without waiting for that program. Returns
/// the system's reason when no program takes it.
std::optional<std::string> open_with_default_app(const std::string& path);

/// Asks the desktop's default web browser to open `url`. Same contract.
std::optional<std::string> open_url(const std::string& url);

}  // namespace arkvane::platform
