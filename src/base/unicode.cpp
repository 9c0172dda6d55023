#include "base/unicode.h"

#include <algorithm>
#include <iterator>

#include <utf8proc.h>

namespace pellucor::unicode {

// Requires pos < text.size(). len receives the bytes consumed, always at least 1, so callers
// always advance.
char32_t decode(std::string_view text, std::size_t pos, std::size_t& len) {
  if (static_cast<unsigned char>(text[pos]) < 0x80) {
    len = 1;
    return static_cast<unsigned char>(text[pos]);
  }
  utf8proc_int32_t cp = 0;
  const auto n = utf8proc_iterate(reinterpret_cast<const utf8proc_uint8_t*>(text.data() + pos),
                                  static_cast<utf8proc_ssize_t>(text.size() - pos), &cp);
  // utf8proc_iterate returns a negative error for an ill-formed sequence; stepping a single byte
  // lets the scan resume at the next byte.
  if (n <= 0) {
    len = 1;
    return 0xFFFD;
  }
  len = static_cast<std::size_t>(n);
  return static_cast<char32_t>(cp);
}

void append_utf8(std::string& out, char32_t cp) {
  utf8proc_uint8_t buf[4];
  const auto n = utf8proc_encode_char(static_cast<utf8proc_int32_t>(cp), buf);
  out.append(reinterpret_cast<const char*>(buf), static_cast<std::size_t>(n));
}

namespace {

struct Range {
  char32_t first;
  char32_t last;
};

// The derived properties exactly: utf8proc has none of them, and guessing them from categories
// misses Other_Alphabetic (vowel signs with a non-zero class), Other_Uppercase (circled
// letters, Roman numerals) and Other_Lowercase (modifier letters, ordinal indicators).
constexpr Range kAlphabetic[] = {
#include "base/unicode_alphabetic.inc"
};
constexpr Range kUppercase[] = {
#include "base/unicode_uppercase.inc"
};
constexpr Range kLowercase[] = {
#include "base/unicode_lowercase.inc"
};
constexpr Range kWord[] = {
#include "base/unicode_word.inc"
};

// Requires ranges sorted by first and not overlapping. upper_bound finds the first range starting
// after cp, so only the range before it can hold cp. With ranges 0xC0-0xD6 and 0xD8-0xF6, cp 0xD7
// lands after the first range and fails cp <= 0xD6.
template <std::size_t N>
bool in_ranges(const Range (&ranges)[N], char32_t cp) {
  const auto* it = std::upper_bound(std::begin(ranges), std::end(ranges), cp,
                                    [](char32_t v, const Range& r) { return v < r.first; });
  return it != std::begin(ranges) && cp <= std::prev(it)->last;
}

}  // namespace

bool is_alphabetic(char32_t cp) {
  // Setting bit 0x20 folds 'A'-'Z' onto 'a'-'z'. '@' and '[' become '`' and '{', which stay
  // outside the range.
  if (cp < 0x80) return (cp | 0x20) >= 'a' && (cp | 0x20) <= 'z';
  return in_ranges(kAlphabetic, cp);
}

bool is_uppercase(char32_t cp) {
  if (cp < 0x80) return cp >= 'A' && cp <= 'Z';
  return in_ranges(kUppercase, cp);
}

bool is_lowercase(char32_t cp) {
  if (cp < 0x80) return cp >= 'a' && cp <= 'z';
  return in_ranges(kLowercase, cp);
}

bool is_word_char(char32_t cp) {
  if (cp < 0x80) return ((cp | 0x20) >= 'a' && (cp | 0x20) <= 'z') || (cp >= '0' && cp <= '9') || cp == '_';
  return in_ranges(kWord, cp);
}

bool is_numeric(char32_t cp) {
  if (cp < 0x80) return cp >= '0' && cp <= '9';
  // Any Nd, Nl or No category counts, so letter numerals and fractions are numeric as well as
  // decimal digits.
  switch (utf8proc_category(static_cast<utf8proc_int32_t>(cp))) {
    case UTF8PROC_CATEGORY_ND:
    case UTF8PROC_CATEGORY_NL:
    case UTF8PROC_CATEGORY_NO: return true;
    default: return false;
  }
}

bool is_alphanumeric(char32_t cp) { return is_alphabetic(cp) || is_numeric(cp); }

// Splits at white-space code points and drops empty pieces; the words are views into text. The
// ASCII test matches the ASCII members of is_white_space. Ill-formed bytes decode as U+FFFD, which
// is not white space, so they stay inside words.
std::vector<std::string_view> split_whitespace(std::string_view text) {
  std::vector<std::string_view> words;
  std::size_t pos = 0, start = std::string_view::npos;
  while (pos < text.size()) {
    const auto byte = static_cast<unsigned char>(text[pos]);
    std::size_t len = 1;
    // ASCII needs no decoding: mail text is mostly ASCII and this loop sees every byte.
    const bool white =
        byte < 0x80 ? (byte == ' ' || (byte >= 0x09 && byte <= 0x0D)) : is_white_space(decode(text, pos, len));
    if (white) {
      if (start != std::string_view::npos) words.push_back(text.substr(start, pos - start));
      start = std::string_view::npos;
    } else if (start == std::string_view::npos) {
      start = pos;
    }
    pos += len;
  }
  if (start != std::string_view::npos) words.push_back(text.substr(start));
  return words;
}

namespace {

// Counts as cased when the category is Lu, Ll or Lt, or when the code point has a different upper-
// or lowercase mapping.
bool is_cased(char32_t cp) {
  const auto* p = utf8proc_get_property(static_cast<utf8proc_int32_t>(cp));
  const auto cat = p->category;
  return cat == UTF8PROC_CATEGORY_LU || cat == UTF8PROC_CATEGORY_LL || cat == UTF8PROC_CATEGORY_LT ||
         utf8proc_toupper(static_cast<utf8proc_int32_t>(cp)) != static_cast<utf8proc_int32_t>(cp) ||
         utf8proc_tolower(static_cast<utf8proc_int32_t>(cp)) != static_cast<utf8proc_int32_t>(cp);
}

bool is_case_ignorable(char32_t cp) {
  const auto cat = utf8proc_category(static_cast<utf8proc_int32_t>(cp));
  return cp == '\'' || cp == '.' || cp == ':' || cp == '^' || cp == '`' || cp == 0xB7 || cp == 0x2019 ||
         cat == UTF8PROC_CATEGORY_MN || cat == UTF8PROC_CATEGORY_ME || cat == UTF8PROC_CATEGORY_CF ||
         cat == UTF8PROC_CATEGORY_LM || cat == UTF8PROC_CATEGORY_SK;
}

// Final_Sigma: preceded by a cased letter and not followed by one (skipping case-ignorables).
bool is_final_sigma(std::string_view text, std::size_t pos, std::size_t len) {
  // In "ΟΔΟΣ" the sigma has a cased letter before it and nothing after, so it becomes ς. A lone
  // "Σ" has nothing cased before it and becomes σ.
  bool cased_before = false;
  // Walks back one code point at a time by skipping continuation bytes, at most 3 per step. The
  // first code point that is not case-ignorable decides.
  for (std::size_t i = pos; i > 0;) {
    std::size_t start = i - 1;
    while (start > 0 && (static_cast<unsigned char>(text[start]) & 0xC0) == 0x80 && i - start < 4) --start;
    std::size_t l;
    const char32_t cp = decode(text, start, l);
    i = start;
    if (is_case_ignorable(cp)) continue;
    cased_before = is_cased(cp);
    break;
  }
  if (!cased_before) return false;
  // A cased letter after the sigma, past any ignorables, makes it non-final; reaching the end of
  // the text makes it final.
  for (std::size_t i = pos + len; i < text.size();) {
    std::size_t l;
    const char32_t cp = decode(text, i, l);
    i += l;
    if (is_case_ignorable(cp)) continue;
    return !is_cased(cp);
  }
  return true;
}

}  // namespace

// The output length can differ from the input's: İ (2 bytes) becomes 3, and an ill-formed byte
// becomes U+FFFD (3 bytes).
std::string to_lower(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  std::size_t pos = 0;
  while (pos < text.size()) {
    const unsigned char c = static_cast<unsigned char>(text[pos]);
    if (c < 0x80) {
      out.push_back(static_cast<char>(c >= 'A' && c <= 'Z' ? c + 32 : c));
      ++pos;
      continue;
    }
    std::size_t len;
    const char32_t cp = decode(text, pos, len);
    // The lowercase of U+0130 is two code points, and utf8proc_tolower maps one code point to one.
    if (cp == 0x130) {
      out += "i\xCC\x87";  // İ lower-cases to i + combining dot above
    } else if (cp == 0x3A3) {
      append_utf8(out, is_final_sigma(text, pos, len) ? 0x3C2 : 0x3C3);
    } else {
      append_utf8(out, static_cast<char32_t>(utf8proc_tolower(static_cast<utf8proc_int32_t>(cp))));
    }
    pos += len;
  }
  return out;
}

}  // namespace pellucor::unicode
