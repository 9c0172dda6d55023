#include "core/unicode.h"

#include <algorithm>
#include <cstdint>
#include <iterator>

#include <utf8proc.h>

#include "core/utf8.h"

namespace pellucor {
namespace {

struct Range {
  char32_t first;
  char32_t last;
};

constexpr Range kAlphabetic[] = {
#include "core/unicode_alphabetic.inc"
};

utf8proc_category_t category(char32_t cp) {
  return static_cast<utf8proc_category_t>(utf8proc_category(static_cast<utf8proc_int32_t>(cp)));
}

bool is_cased(char32_t cp) {
  const auto c = category(cp);
  return c == UTF8PROC_CATEGORY_LU || c == UTF8PROC_CATEGORY_LL || c == UTF8PROC_CATEGORY_LT;
}

bool is_case_ignorable(char32_t cp) {
  switch (category(cp)) {
    case UTF8PROC_CATEGORY_MN:
    case UTF8PROC_CATEGORY_ME:
    case UTF8PROC_CATEGORY_CF:
    case UTF8PROC_CATEGORY_LM:
    case UTF8PROC_CATEGORY_SK:
      return true;
    default:
      return cp == U'\'' || cp == U'.' || cp == U':' || cp == U'\u00B7' || cp == U'\u2019';
  }
}

// Final_Sigma: a cased letter comes before (case-ignorable ones skipped) and none after.
bool is_final_sigma(const std::u32string& cps, std::size_t at) {
  std::size_t i = at;
  bool cased_before = false;
  while (i > 0) {
    --i;
    if (is_case_ignorable(cps[i])) continue;
    cased_before = is_cased(cps[i]);
    break;
  }
  if (!cased_before) return false;
  for (std::size_t j = at + 1; j < cps.size(); ++j) {
    if (is_case_ignorable(cps[j])) continue;
    return !is_cased(cps[j]);
  }
  return true;
}

}  // namespace

bool is_white_space(char32_t cp) {
  if (cp <= 0x20) return cp == 0x20 || (cp >= 0x09 && cp <= 0x0D);
  if (cp < 0x85) return false;
  return cp == 0x85 || cp == 0xA0 || cp == 0x1680 || (cp >= 0x2000 && cp <= 0x200A) ||
         cp == 0x2028 || cp == 0x2029 || cp == 0x202F || cp == 0x205F || cp == 0x3000;
}

bool is_alphabetic(char32_t cp) {
  if (cp < 0x80) return (cp | 0x20) >= U'a' && (cp | 0x20) <= U'z';
  const auto* it = std::upper_bound(std::begin(kAlphabetic), std::end(kAlphabetic), cp,
                                    [](char32_t v, const Range& r) { return v < r.first; });
  return it != std::begin(kAlphabetic) && cp <= std::prev(it)->last;
}

bool is_numeric(char32_t cp) {
  if (cp < 0x80) return cp >= U'0' && cp <= U'9';
  const auto c = category(cp);
  return c == UTF8PROC_CATEGORY_ND || c == UTF8PROC_CATEGORY_NL || c == UTF8PROC_CATEGORY_NO;
}

std::vector<std::string_view> split_white_space(std::string_view text) {
  std::vector<std::string_view> words;
  std::size_t pos = 0;
  std::size_t word_start = 0;
  bool in_word = false;
  while (pos < text.size()) {
    const std::size_t at = pos;
    const auto byte = static_cast<unsigned char>(text[pos]);
    const char32_t cp = byte < 0x80 ? (++pos, char32_t(byte)) : decode_utf8_at(text, pos);
    if (is_white_space(cp)) {
      if (in_word) words.push_back(text.substr(word_start, at - word_start));
      in_word = false;
    } else if (!in_word) {
      in_word = true;
      word_start = at;
    }
  }
  if (in_word) words.push_back(text.substr(word_start));
  return words;
}

std::string to_lower_full(std::string_view text) {
  std::u32string cps;
  for (std::size_t pos = 0; pos < text.size();) cps.push_back(decode_utf8_at(text, pos));
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < cps.size(); ++i) {
    const char32_t cp = cps[i];
    if (cp == 0x130) {
      out += "i\xCC\x87";
    } else if (cp == 0x3A3) {
      append_utf8(out, is_final_sigma(cps, i) ? 0x3C2 : 0x3C3);
    } else {
      append_utf8(out, static_cast<char32_t>(utf8proc_tolower(static_cast<utf8proc_int32_t>(cp))));
    }
  }
  return out;
}

}  // namespace pellucor
