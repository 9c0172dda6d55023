/*
 * Cleans a text chosen by a peer: it repairs the UTF-8, drops control characters, and stops after
 * kServerTextMaxChars kept characters.
 */
#include "core/server_text.h"

#include <cstdint>

#include "core/utf8.h"

namespace pellucor {

std::string server_text_for_message(std::string_view text) {
  const std::string valid = to_valid_utf8_lossy(text);
  std::string out;
  // Each kept character takes at most 4 bytes, so the reserve is the smaller of the input size and
  // 2000 bytes.
  out.reserve(valid.size() < 4 * kServerTextMaxChars ? valid.size() : 4 * kServerTextMaxChars);
  std::size_t kept = 0;
  std::size_t i = 0;
  while (i < valid.size() && kept < kServerTextMaxChars) {
    const auto lead = static_cast<std::uint8_t>(valid[i]);
    // The lead byte alone gives the length because valid is well-formed UTF-8. For the same
    // reason, a byte after i always exists when lead is 0xC2.
    const std::size_t len = lead < 0x80 ? 1 : lead < 0xE0 ? 2 : lead < 0xF0 ? 3 : 4;
    // C1 controls are the two-byte sequences C2 80 to C2 9F.
    const bool is_c0_or_del = lead < 0x20 || lead == 0x7F;
    const bool is_c1 = lead == 0xC2 && static_cast<std::uint8_t>(valid[i + 1]) < 0xA0;
    // Dropped characters do not count toward the limit: "a\x1Bb" gives "ab" with kept at 2.
    if (!is_c0_or_del && !is_c1) {
      out.append(valid, i, len);
      ++kept;
    }
    i += len;
  }
  return out;
}

}  // namespace pellucor
