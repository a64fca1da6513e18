/*
 * Opens local files and addresses through GIO's default handler for a URI: a path is first turned
 * into a file URI, and a failed launch returns the GError's message as the reason.
 */
#include "platform/opener.h"

#include <gio/gio.h>

namespace arkvane::platform {
namespace {

std::optional<std::string> launch_uri(const char* uri) {
  GError* error = nullptr;
  // The URI is handed over as data; no shell ever sees it.
  gboolean ok = g_app_info_launch_default_for_uri(uri, nullptr, &error);
  if (ok) return std::nullopt;
  // The message is copied before the error is freed, since the returned reason outlives it.
  std::string reason = error ? error->message : "unknown error";
  if (error) g_error_free(error);
  return reason;
}

}  // namespace

std::optional<std::string> open_with_default_app(const std::string& path) {
  GFile* file = g_file_new_for_path(path.c_str());
  char* uri = g_file_get_uri(file);
  g_object_unref(file);
  auto result = launch_uri(uri);
  g_free(uri);
  return result;
}

std::optional<std::string> open_url(const std::string& url) { return launch_uri(url.c_str()); }

}  // namespace arkvane::platform
