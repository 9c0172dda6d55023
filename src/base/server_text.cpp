#include "base/server_text.h"

#include <cstdint>

#include "base/utf8.h"

namespace pellucor {

std::string sanitize_server_text(std::string_view text) {
  // Bounding the input first keeps the work small for huge texts: 500 code points take at most
  // 2000 bytes, and a few more bytes let an ill-formed tail still become U+FFFD.
  const std::string valid = to_valid_utf8_lossy(text.substr(0, kMaxServerTextChars * 4 + 4));
  std::string out;
  out.reserve(valid.size());
  std::size_t chars = 0;
  for (std::size_t i = 0; i < valid.size() && chars < kMaxServerTextChars;) {
    const auto b0 = static_cast<std::uint8_t>(valid[i]);
    const std::size_t len = b0 < 0x80 ? 1 : b0 < 0xE0 ? 2 : b0 < 0xF0 ? 3 : 4;
    const bool is_c0_or_del = b0 < 0x20 || b0 == 0x7F;
    const bool is_c1 = b0 == 0xC2 && static_cast<std::uint8_t>(valid[i + 1]) < 0xA0;
    if (!is_c0_or_del && !is_c1) {
      out.append(valid, i, len);
      ++chars;
    }
    i += len;
  }
  return out;
}

}  // namespace pellucor
