/*
 * Lower-cases text in one Rewriter pass, mapping ASCII runs byte for byte and other characters
 * through full case mapping into up to three characters.
 */
#include "pipeline/text/normalizers/normalizer.h"

namespace pellucor::pipeline::text {

void lowercase_pass(NormalizedString& s) {
  NormalizedString::Rewriter w(s);
  const std::string_view old = w.old_text();
  while (!w.done()) {
    std::size_t run = w.position();
    while (run < old.size() && static_cast<unsigned char>(old[run]) < 0x80) ++run;
    if (run > w.position()) {
      w.keep_ascii_mapped(run - w.position(),
                          [](char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c + 32) : c; });
      continue;
    }
    std::size_t len;
    const char32_t c = w.peek(len);
    char32_t lower[3];
    const std::size_t n = to_lower_full(c, lower);
    if (n == 1 && lower[0] == c) {
      w.keep(len);
      continue;
    }
    // The first lowered character takes the source's alignment; extra ones are inserted with the
    // alignment of its last byte.
    w.replace(lower[0], len);
    for (std::size_t i = 1; i < n; ++i) w.insert(lower[i]);
  }
}

void Lowercase::normalize(NormalizedString& s) const { lowercase_pass(s); }

}  // namespace pellucor::pipeline::text
