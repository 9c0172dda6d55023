#include <utf8proc.h>

#include <algorithm>

#include "pipeline/text/normalizers/normalizer.h"

namespace pellucor::pipeline::text {
namespace {

// One character of a decomposition on its way out, with the change code that the reference
// library's alignment-aware normalization gives it: 0 for the first character a source
// character decomposes into, 1 for the others (and, after composition, -n for characters that
// absorbed n following ones).
struct Pending {
  int ccc = 0;
  char32_t c = 0;
  int change = 0;
};

int combining_class(char32_t c) {
  return c < 0x300 ? 0 : utf8proc_get_property(static_cast<utf8proc_int32_t>(c))->combining_class;
}

// Canonical reordering of the marks waiting after the last starter: a stable insertion sort by
// combining class (the runs are a few characters long, usually none or one).
void sort_by_class(std::vector<Pending>& v, std::size_t from) {
  for (std::size_t i = from + 1; i < v.size(); ++i) {
    const Pending p = v[i];
    std::size_t j = i;
    while (j > from && v[j - 1].ccc > p.ccc) {
      v[j] = v[j - 1];
      --j;
    }
    v[j] = p;
  }
}

// Applies one output character with its change code to the rewriter.
void apply(NormalizedString::Rewriter& w, char32_t c, int change, bool drop) {
  if (change > 0) {
    if (!drop) w.insert(c);
    return;
  }
  std::size_t len;
  w.peek(len);
  if (drop) {
    w.remove(len);
  } else {
    w.replace(c, len);
  }
  for (int i = 0; i < -change; ++i) {
    w.peek(len);
    w.remove(len);
  }
}

// Decomposes the whole old text into `out` (with canonical reordering), in the order and with
// the change codes the reference library produces.
void decompose(std::string_view old, bool compat, std::vector<Pending>& out) {
  out.clear();
  std::size_t ready = 0;  // out[ready..] waits for the next starter to be reordered
  const auto options = static_cast<utf8proc_option_t>(UTF8PROC_DECOMPOSE | (compat ? UTF8PROC_COMPAT : 0));
  utf8proc_int32_t buf[32];
  std::size_t pos = 0;
  while (pos < old.size()) {
    std::size_t len;
    const char32_t c = decode_at(old, pos, len);
    pos += len;
    utf8proc_ssize_t n = 1;
    // Nothing below U+00C0 has a canonical decomposition, nothing below U+00A0 a compatibility one.
    if (c < (compat ? 0xA0u : 0xC0u)) {
      buf[0] = static_cast<utf8proc_int32_t>(c);
    } else {
      int boundclass = UTF8PROC_BOUNDCLASS_START;
      n = utf8proc_decompose_char(static_cast<utf8proc_int32_t>(c), buf, 32, options, &boundclass);
      if (n <= 0 || n > 32) {
        buf[0] = static_cast<utf8proc_int32_t>(c);
        n = 1;
      }
    }
    for (utf8proc_ssize_t i = 0; i < n; ++i) {
      const auto d = static_cast<char32_t>(buf[i]);
      const int ccc = combining_class(d);
      if (ccc == 0) {
        sort_by_class(out, ready);
        ready = out.size();
      }
      out.push_back({ccc, d, i == 0 ? 0 : 1});
    }
  }
  sort_by_class(out, ready);
}

// The primary composite of a starter and a following character, or 0.
char32_t compose_pair(char32_t starter, char32_t c) {
  utf8proc_int32_t pair[2] = {static_cast<utf8proc_int32_t>(starter), static_cast<utf8proc_int32_t>(c)};
  const auto n = utf8proc_normalize_utf32(pair, 2, UTF8PROC_COMPOSE);
  return n == 1 ? static_cast<char32_t>(pair[0]) : 0;
}

// Canonical composition over a decomposed sequence, carrying change codes: a character that
// absorbs the next one takes the sum of both codes minus one.
void compose(const std::vector<Pending>& seq, std::vector<Pending>& out) {
  out.clear();
  std::size_t starter = SIZE_MAX;  // index in `out` of the last starter
  int last_ccc = -1;               // class of the last character kept after it, -1 if none
  for (const Pending& p : seq) {
    if (starter != SIZE_MAX && (last_ccc == -1 || last_ccc < p.ccc)) {
      if (const char32_t composed = compose_pair(out[starter].c, p.c); composed != 0) {
        out[starter].c = composed;
        out[starter].change += p.change - 1;
        continue;
      }
    }
    if (p.ccc == 0) {
      starter = out.size();
      last_ccc = -1;
    } else {
      last_ccc = p.ccc;
    }
    out.push_back(p);
  }
}

thread_local std::vector<Pending> t_decomposed;
thread_local std::vector<Pending> t_composed;

}  // namespace

void decompose_pass(NormalizedString& s, bool compat, bool drop_nonspacing_marks) {
  if (s.is_ascii()) return;  // nothing to decompose, reorder or drop
  const auto options = static_cast<utf8proc_option_t>(UTF8PROC_DECOMPOSE | (compat ? UTF8PROC_COMPAT : 0));
  NormalizedString::Rewriter w(s);
  const std::string_view old = w.old_text();
  std::vector<Pending>& pending = t_decomposed;  // the last starter and the marks after it
  pending.clear();
  // Each source character's first output consumes one old character, so once `pending` is
  // written out the rewriter stands where decomposition reads.
  const auto flush = [&] {
    sort_by_class(pending, 0);
    for (const Pending& p : pending) apply(w, p.c, p.change, drop_nonspacing_marks && is_mark_nonspacing(p.c));
    pending.clear();
  };
  utf8proc_int32_t buf[32];
  std::size_t pos = 0;
  while (pos < old.size()) {
    if (static_cast<unsigned char>(old[pos]) < 0x80) {
      // ASCII characters are starters that decompose to themselves: copy the run.
      flush();
      std::size_t run = pos;
      while (run < old.size() && static_cast<unsigned char>(old[run]) < 0x80) ++run;
      w.keep(run - pos);
      pos = run;
      continue;
    }
    std::size_t len;
    const char32_t c = decode_at(old, pos, len);
    pos += len;
    utf8proc_ssize_t n = 1;
    buf[0] = static_cast<utf8proc_int32_t>(c);
    if (c >= (compat ? 0xA0u : 0xC0u)) {
      int boundclass = UTF8PROC_BOUNDCLASS_START;
      n = utf8proc_decompose_char(static_cast<utf8proc_int32_t>(c), buf, 32, options, &boundclass);
      if (n <= 0 || n > 32) {
        buf[0] = static_cast<utf8proc_int32_t>(c);
        n = 1;
      }
    }
    for (utf8proc_ssize_t i = 0; i < n; ++i) {
      const auto d = static_cast<char32_t>(buf[i]);
      const int ccc = combining_class(d);
      if (ccc == 0) flush();
      pending.push_back({ccc, d, i == 0 ? 0 : 1});
    }
  }
  flush();
}

void UnicodeNormalizer::normalize(NormalizedString& s) const {
  const bool compat = form == UnicodeForm::Nfkd || form == UnicodeForm::Nfkc;
  if (form == UnicodeForm::Nfd || form == UnicodeForm::Nfkd) {
    decompose_pass(s, compat, false);
    return;
  }
  if (s.is_ascii()) return;
  decompose(s.get(), compat, t_decomposed);
  compose(t_decomposed, t_composed);
  NormalizedString::Rewriter w(s);
  for (const Pending& p : t_composed) apply(w, p.c, p.change, false);
}

}  // namespace pellucor::pipeline::text
