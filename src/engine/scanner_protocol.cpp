/*
 * Frames scanner messages as a four-byte little-endian body length followed by the kind and each
 * field, each ended by a NUL. Reader keeps the bytes it is fed, and each next() call takes one
 * whole frame off the front, leaving a partial frame in the buffer.
 */
#include "engine/scanner_protocol.h"

#include <stdexcept>

namespace arkvane::scan_protocol {

std::string encode(const Message& message) {
  std::string body = message.kind;
  body += '\0';
  for (const auto& f : message.fields) {
    body += f;
    body += '\0';
  }
  if (body.size() > MAX_BODY) throw std::length_error("message too long");
  std::string frame(4, '\0');
  // Example: a body of 300 bytes gives the length bytes 44, 1, 0, 0.
  for (int i = 0; i < 4; ++i) frame[static_cast<size_t>(i)] = static_cast<char>((body.size() >> (8 * i)) & 0xff);
  return frame + body;
}

std::optional<Message> Reader::next() {
  if (buffer_.size() < 4) return std::nullopt;
  size_t length = 0;
  for (int i = 3; i >= 0; --i)
    length = (length << 8) | static_cast<unsigned char>(buffer_[static_cast<size_t>(i)]);
  // A zero length is rejected because every body holds at least the NUL that ends its kind.
  if (length == 0 || length > MAX_BODY) throw std::runtime_error("not a message of the scanner");
  if (buffer_.size() < 4 + length) return std::nullopt;
  std::string_view body(buffer_.data() + 4, length);
  // The final NUL means find() below always finds one, so end is never npos.
  if (body.back() != '\0') throw std::runtime_error("not a message of the scanner");
  Message m;
  bool first = true;
  size_t pos = 0;
  while (pos < body.size()) {
    const size_t end = body.find('\0', pos);
    std::string field(body.substr(pos, end - pos));
    if (first)
      m.kind = std::move(field);
    else
      m.fields.push_back(std::move(field));
    first = false;
    pos = end + 1;
  }
  buffer_.erase(0, 4 + length);
  return m;
}

}  // namespace arkvane::scan_protocol
