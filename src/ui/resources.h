// The images packed into the executable.
#pragma once

#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>

namespace arkvane::ui {

/// Joins path components onto the root of the packed resources. The
/// executable carries its images inside itself; their root is the marker
/// PACKED_ROOT, which read_resource() understands. Files that ship beside
/// the executable are found from the program folder, never through this.
std::string resource_path(std::initializer_list<std::string_view> components);

inline constexpr std::string_view PACKED_ROOT = ":packed:";

/// The bytes at a resource path: from the packed table for paths under
/// PACKED_ROOT, from the file system otherwise. Nothing when absent.
std::optional<std::string> read_resource(const std::string& path);

/// Points resource_path() at another root (a real folder), so that a test
/// can take an image away or replace it. An empty text restores the packed
/// root.
void set_resource_root_for_tests(const std::string& root);

}  // namespace arkvane::ui
