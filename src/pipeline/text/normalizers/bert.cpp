/*
 * Runs BERT cleaning as up to four Rewriter passes in a fixed order: control removal and
 * white-space folding, spaces around CJK ideographs, accent stripping by decomposition, then
 * lower-casing. Each pass rewrites the previous pass's output, so alignments carry through all of
 * them.
 */
#include "pipeline/text/normalizers/normalizer.h"

namespace pellucor::pipeline::text {
namespace {

void clean_text(NormalizedString& s) {
  NormalizedString::Rewriter w(s);
  const std::string_view old = w.old_text();
  while (!w.done()) {
    // Printable ASCII stays as it is: copy such runs whole.
    std::size_t run = w.position();
    while (run < old.size() && static_cast<unsigned char>(old[run]) >= 0x20 &&
           static_cast<unsigned char>(old[run]) < 0x7F) {
      ++run;
    }
    if (run > w.position()) {
      w.keep(run - w.position());
      continue;
    }
    // The run loop stopped here, so this byte is either non-printable ASCII or the lead of a
    // non-ASCII character.
    const auto b = static_cast<unsigned char>(old[w.position()]);
    if (b < 0x80) {
      // Vertical tab and form feed are controls first: dropped, not turned into spaces.
      if (b == '\t' || b == '\n' || b == '\r') {
        w.replace(' ', 1);
      } else if (b < 0x20 || b == 0x7F) {
        w.remove(1);
      } else {
        w.keep(1);
      }
      continue;
    }
    std::size_t len;
    const char32_t c = w.peek(len);
    // Replacement characters, including those assign() made from invalid bytes, are removed.
    if (c == 0xFFFD || is_bert_control(c)) {
      w.remove(len);
    } else if (is_bert_whitespace(c)) {
      w.replace(' ', len);
    } else {
      w.keep(len);
    }
  }
}

void space_chinese_chars(NormalizedString& s) {
  NormalizedString::Rewriter w(s);
  const std::string_view old = w.old_text();
  while (!w.done()) {
    // Ideographs are never ASCII: copy ASCII runs whole.
    std::size_t run = w.position();
    while (run < old.size() && static_cast<unsigned char>(old[run]) < 0x80) ++run;
    if (run > w.position()) {
      w.keep(run - w.position());
      continue;
    }
    std::size_t len;
    const char32_t c = w.peek(len);
    if (is_chinese_char(c)) {
      // The leading space replaces the ideograph and takes its alignment; both inserts copy the
      // alignment of its last byte, so all three characters map into the ideograph's range.
      w.replace(' ', len);
      w.insert(c);
      w.insert(' ');
    } else {
      w.keep(len);
    }
  }
}

}  // namespace

void BertNormalizer::normalize(NormalizedString& s) const {
  if (clean_text) text::clean_text(s);
  if (handle_chinese_chars && !s.is_ascii()) space_chinese_chars(s);
  if (strip_accents) decompose_pass(s, false, true);
  if (lowercase) lowercase_pass(s);
}

}  // namespace pellucor::pipeline::text
