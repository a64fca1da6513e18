// Systems without download marks on files.
#include "platform/download_mark.h"

namespace arkvane::platform {

std::optional<std::string> copy_download_mark(const std::string&, const std::string&) {
  return std::nullopt;
}

}  // namespace arkvane::platform
