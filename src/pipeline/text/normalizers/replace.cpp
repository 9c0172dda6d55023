#include "pipeline/text/normalizers/normalizer.h"

namespace pellucor::pipeline::text {

void Replace::normalize(NormalizedString& s) const {
  thread_local std::vector<PatternMatch> matches;
  pattern->find_matches(s.get(), matches);
  bool any = false;
  for (const auto& m : matches) any = any || (m.is_match && m.end > m.start) || (m.is_match && !content.empty());
  if (!any) return;
  NormalizedString::Rewriter w(s);
  for (const auto& m : matches) {
    if (!m.is_match) {
      w.keep(m.end - m.start);
      continue;
    }
    // The matched characters go first; the replacement is inserted after them and so takes the
    // alignment of the match's last byte.
    while (w.position() < m.end) {
      std::size_t len;
      w.peek(len);
      w.remove(len);
    }
    std::size_t pos = 0;
    while (pos < content.size()) {
      std::size_t len;
      const char32_t c = decode_at(content, pos, len);
      w.insert(c);
      pos += len;
    }
  }
}

}  // namespace pellucor::pipeline::text
