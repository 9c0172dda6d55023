/*
 * Removes combining marks, or leading and trailing white space, while the bytes that remain keep
 * their alignments.
 */
#include "pipeline/text/normalizers/normalizer.h"

#include "base/text_lines.h"

namespace pellucor::pipeline::text {

void StripAccents::normalize(NormalizedString& s) const {
  NormalizedString::Rewriter w(s);
  while (!w.done()) {
    std::size_t len;
    const char32_t c = w.peek(len);
    if (is_combining_mark(c)) {
      w.remove(len);
    } else {
      w.keep(len);
    }
  }
}

void Strip::normalize(NormalizedString& s) const {
  const std::string_view text = s.get();
  std::size_t begin = 0;
  std::size_t end = text.size();
  if (left) {
    while (begin < end) {
      std::size_t len;
      if (!is_white_space(decode_at(text, begin, len))) break;
      begin += len;
    }
  }
  if (right) {
    while (end > begin) {
      std::size_t start = end - 1;
      while (start > begin && (static_cast<unsigned char>(text[start]) & 0xC0) == 0x80) --start;
      std::size_t len;
      if (!is_white_space(decode_at(text, start, len))) break;
      end = start;
    }
  }
  // Nothing to trim: returns before a Rewriter swaps the buffers.
  if (begin == 0 && end == text.size()) return;
  NormalizedString::Rewriter w(s);
  while (w.position() < begin) {
    std::size_t len;
    w.peek(len);
    w.remove(len);
  }
  // The middle keeps its alignments unchanged; an all-white-space text ends up empty.
  w.keep(end - begin);
  while (!w.done()) {
    std::size_t len;
    w.peek(len);
    w.remove(len);
  }
}

}  // namespace pellucor::pipeline::text
