/*
 * Fills a NormalizedString with its starting text and one absolute alignment per byte, and tests
 * whether the current text is pure ASCII, which lets passes skip work.
 */
#include "pipeline/text/normalized_string.h"

namespace pellucor::pipeline::text {

void NormalizedString::assign(std::string_view original, std::uint32_t base) {
  base_ = base;
  normalized_.clear();
  alignments_.clear();
  normalized_.reserve(original.size());
  alignments_.reserve(original.size());
  std::size_t pos = 0;
  while (pos < original.size()) {
    // Copy ASCII runs in one go: each byte is its own character.
    std::size_t run = pos;
    while (run < original.size() && static_cast<unsigned char>(original[run]) < 0x80) ++run;
    if (run > pos) {
      normalized_.append(original.data() + pos, run - pos);
      for (std::size_t i = pos; i < run; ++i) {
        // Offsets are absolute: byte 2 of a piece at base 100 aligns to [102, 103).
        const auto at = static_cast<std::uint32_t>(base + i);
        alignments_.push_back({at, at + 1});
      }
      pos = run;
      continue;
    }
    std::size_t len;
    const char32_t c = decode_at(original, pos, len);
    const Alignment a{static_cast<std::uint32_t>(base + pos), static_cast<std::uint32_t>(base + pos + len)};
    // A lone undecodable byte becomes three U+FFFD bytes, each aligned to that one source byte, so
    // the text grows by two bytes.
    if (c == 0xFFFD && len == 1) {
      normalized_.append("\xEF\xBF\xBD");
      alignments_.insert(alignments_.end(), 3, a);
    } else {
      normalized_.append(original.data() + pos, len);
      // Every byte of a multi-byte character gets the whole character's range, e.g. a 2-byte
      // character at absolute offset 5 gives two alignments of [5, 7).
      alignments_.insert(alignments_.end(), len, a);
    }
    pos += len;
  }
}

bool NormalizedString::is_ascii() const {
  for (const char c : normalized_) {
    if (static_cast<unsigned char>(c) >= 0x80) return false;
  }
  return true;
}

}  // namespace pellucor::pipeline::text
