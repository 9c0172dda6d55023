/*
 * Wraps Oniguruma: one-time UTF-8 setup, compilation into a shared read-only pattern, escaping of
 * literals, and a search loop that cuts a text into alternating matched and unmatched byte ranges.
 * compile() calls initialize_oniguruma, and std::call_once makes that setup happen once even when
 * threads compile concurrently.
 */
#include "pipeline/text/onig_regex.h"

#include <oniguruma.h>

#include <mutex>

namespace pellucor::pipeline::text {
namespace {

void initialize_oniguruma() {
  static std::once_flag once;
  std::call_once(once, [] {
    OnigEncoding encodings[] = {ONIG_ENCODING_UTF8};
    onig_initialize(encodings, 1);
  });
}

struct RegionDeleter {
  void operator()(OnigRegion* r) const { onig_region_free(r, 1); }
};

// A match region per thread: searches on a shared pattern must not share one.
OnigRegion* thread_region() {
  // Created on a thread's first search and freed when the thread ends; passing 1 to
  // onig_region_free frees the region struct too.
  thread_local std::unique_ptr<OnigRegion, RegionDeleter> region(onig_region_new());
  return region.get();
}

}  // namespace

OnigRegex::~OnigRegex() { onig_free(regex_); }

Result<std::shared_ptr<const OnigRegex>> OnigRegex::compile(std::string_view pattern) {
  initialize_oniguruma();
  OnigRegexType* regex = nullptr;
  OnigErrorInfo info{};
  const auto* begin = reinterpret_cast<const OnigUChar*>(pattern.data());
  const int rc =
      onig_new(&regex, begin, begin + pattern.size(), ONIG_OPTION_NONE, ONIG_ENCODING_UTF8, ONIG_SYNTAX_DEFAULT, &info);
  if (rc != ONIG_NORMAL) {
    OnigUChar message[ONIG_MAX_ERROR_MESSAGE_LEN];
    onig_error_code_to_str(message, rc, &info);
    return fail(
        AppError::parse("invalid regex '" + std::string(pattern) + "': " + reinterpret_cast<const char*>(message)));
  }
  // The constructor is private, so the shared_ptr is built from a raw new; the object owns `regex`
  // and frees it in its destructor.
  return std::shared_ptr<const OnigRegex>(new OnigRegex(regex));
}

std::string OnigRegex::escape(std::string_view literal) {
  std::string out;
  out.reserve(literal.size() * 2);
  for (const char c : literal) {
    const auto u = static_cast<unsigned char>(c);
    // Escapes printable ASCII that is not a letter, digit or underscore; `u | 0x20` folds
    // upper-case onto lower-case for the letter test. Space, controls and non-ASCII bytes pass
    // through, e.g. "a.b" becomes "a\.b".
    if (u < 0x80 && u > 0x20 && u != 0x7F && !((u | 0x20) >= 'a' && (u | 0x20) <= 'z') && !(u >= '0' && u <= '9') &&
        u != '_') {
      out.push_back('\\');
    }
    out.push_back(c);
  }
  return out;
}

void OnigRegex::find_matches(std::string_view text, std::vector<PatternMatch>& out) const {
  out.clear();
  if (text.empty()) {
    out.push_back({0, 0, false});
    return;
  }
  OnigRegion* region = thread_region();
  const auto* str = reinterpret_cast<const OnigUChar*>(text.data());
  const auto* end = str + text.size();
  std::size_t search_from = 0;
  std::size_t prev = 0;
  bool has_last_end = false;
  std::size_t last_end = 0;
  // The <= allows a search at the very end of the text, where an empty match can still occur.
  while (search_from <= text.size()) {
    onig_region_clear(region);
    const int rc = onig_search(regex_, str, end, str + search_from, end, region, ONIG_OPTION_NONE);
    if (rc < 0) break;  // ONIG_MISMATCH, or a search error treated as no further match
    const auto s = static_cast<std::size_t>(region->beg[0]);
    const auto e = static_cast<std::size_t>(region->end[0]);
    if (s == e && has_last_end && last_end == e) {
      // No empty match right after the previous match: step over one character and retry.
      if (search_from >= text.size()) break;
      const auto lead = static_cast<unsigned char>(text[search_from]);
      // Length comes from the lead byte, e.g. 0xC3 gives 2; if that would run past the end, one
      // byte is skipped instead.
      std::size_t len = lead < 0x80 ? 1 : lead < 0xE0 ? 2 : lead < 0xF0 ? 3 : 4;
      if (search_from + len > text.size()) len = 1;
      search_from += len;
      continue;
    }
    search_from = e;
    has_last_end = true;
    last_end = e;
    // Emits the gap before the match, then the match; with pattern " " on "a b" this gives [0,1)
    // gap, [1,2) match, [2,3) gap.
    if (prev != s) out.push_back({prev, s, false});
    out.push_back({s, e, true});
    prev = e;
    // An empty match at the end stops the loop, since a further search could only find the same
    // position.
    if (s == e && e >= text.size()) break;
  }
  if (prev != text.size()) out.push_back({prev, text.size(), false});
}

}  // namespace pellucor::pipeline::text
