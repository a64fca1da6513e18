// What the engine and its scanner helper (res/arkvane-scan) say to each
// other over their socket. Both sides build from this one file.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace arkvane::scan_protocol {

/// One message: its kind and its fields. A field may hold any byte but NUL
/// (paths inside an archive hold line breaks and ": ", never NUL).
struct Message {
  std::string kind;
  std::vector<std::string> fields;
  bool operator==(const Message&) const = default;
};

/// The frame: the body's length as 4 bytes, least significant first, then
/// the body: the kind and each field, each ended by a NUL.
std::string encode(const Message& message);

/// No message is larger: a longer frame means the stream is not ours.
inline constexpr size_t MAX_BODY = 1 << 20;

/// Takes the bytes as they arrive and hands out whole messages.
class Reader {
 public:
  void feed(std::string_view bytes) { buffer_.append(bytes); }
  /// The next whole message, if one has arrived. Throws std::runtime_error
  /// on a frame that cannot be one (too long, empty, a body that does not
  /// end with a NUL).
  std::optional<Message> next();
  /// Bytes of an unfinished frame are waiting.
  bool holds_part() const { return !buffer_.empty(); }

 private:
  std::string buffer_;
};

// helper -> engine
inline constexpr const char* READY = "ready";              // signature count
inline constexpr const char* LOAD_FAILED = "load-failed";  // libclamav's words
inline constexpr const char* TOTAL = "total";              // files, bytes
inline constexpr const char* PROGRESS = "progress";        // files done, bytes done
inline constexpr const char* FOUND = "found";              // relative path, signature name
inline constexpr const char* FILE_FAILED = "file-failed";  // relative path, what went wrong
inline constexpr const char* UNSCANNED = "unscanned";      // relative path (too large)
inline constexpr const char* DONE = "done";                // the scan's last message
inline constexpr const char* CANCELLED = "cancelled";      // instead of DONE after CANCEL
// engine -> helper
inline constexpr const char* SCAN = "scan";      // folder
inline constexpr const char* CANCEL = "cancel";  // ends the running scan early

}  // namespace arkvane::scan_protocol
