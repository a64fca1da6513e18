// What the batch run (engine.cpp) and the conversion of one archive
// (archive_conversion.cpp) share inside the engine; not for other callers.
#pragma once

namespace arkvane::engine_detail {

constexpr const char* WORKING_DIR_PREFIX = "arkvane_";

#ifdef _WIN32
constexpr const char* PATH_SEPARATORS = "\\/";
constexpr const char* PATH_SEPARATOR = "\\";
#else
constexpr const char* PATH_SEPARATORS = "/";
constexpr const char* PATH_SEPARATOR = "/";
#endif

/// Both archiver steps write what they say in UTF-8 (7-Zip's switch):
/// Windows' ANSI code page would turn the names it lacks into '?'.
constexpr const char* ARCHIVER_OUTPUT_IN_UTF8 = "-sccUTF-8";

/// Runs `f` when the scope ends, however it ends.
template <class F>
struct OnScopeEnd {
  F f;
  ~OnScopeEnd() { f(); }
};
template <class F>
OnScopeEnd(F) -> OnScopeEnd<F>;

}  // namespace arkvane::engine_detail
