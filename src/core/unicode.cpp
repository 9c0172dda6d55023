#include "core/unicode.h"

#include <utf8proc.h>

#include <cstdint>
#include <cstdlib>

#include "core/pcre2_handles.h"

namespace pellucor::unicode {

char32_t decode(std::string_view text, std::size_t pos, std::size_t& len) {
  utf8proc_int32_t cp = 0;
  const auto n = utf8proc_iterate(reinterpret_cast<const utf8proc_uint8_t*>(text.data() + pos),
                                  static_cast<utf8proc_ssize_t>(text.size() - pos), &cp);
  // On an ill-formed sequence, exactly one byte is consumed and U+FFFD is returned, so callers
  // keep going and keep that byte's position.
  if (n <= 0) {
    len = 1;
    return 0xFFFD;
  }
  len = static_cast<std::size_t>(n);
  return static_cast<char32_t>(cp);
}

void append_utf8(std::string& out, char32_t cp) {
  utf8proc_uint8_t buf[4];
  // utf8proc_encode_char writes at most 4 bytes and returns how many it wrote.
  const auto n = utf8proc_encode_char(static_cast<utf8proc_int32_t>(cp), buf);
  out.append(reinterpret_cast<const char*>(buf), static_cast<std::size_t>(n));
}

namespace {

enum Flag : std::uint8_t {
  kAlphabetic = 1 << 0,
  kUppercase = 1 << 1,
  kLowercase = 1 << 2,
  kNumeric = 1 << 3,
  kWord = 1 << 4,
};

// There is one flag byte for every code point up to U+10FFFF, about 1.1 MB in all.
constexpr char32_t kCodePointCount = 0x110000;

// One byte of flags per code point, filled by running "\p{X}+" over a text that holds every
// code point that can carry a property. The engine is the authority for what the patterns
// match, so taking the data from it keeps hand-written scans and patterns on one Unicode version.
std::vector<std::uint8_t> build_table() {
  std::vector<std::uint8_t> flags(kCodePointCount, 0);
  std::string all;
  // The two ranges cover 0x40000 plus 0x1000, which is 0x41000 code points of at most 4 bytes
  // each.
  all.reserve(4 * 0x41000);
  // Planes 4 to 13 are unassigned and planes 15 and 16 are private use; in plane 14 only the
  // tags and variation selectors at its start carry properties.
  const auto add_range = [&](char32_t first, char32_t last) {
    for (char32_t c = first; c <= last; ++c) {
      // Surrogates have no UTF-8 form, so they are skipped. That also keeps the subject valid for
      // PCRE2_NO_UTF_CHECK.
      if (c < 0xD800 || c > 0xDFFF) append_utf8(all, c);
    }
  };
  add_range(0, 0x3FFFF);
  add_range(0xE0000, 0xE0FFF);
  const struct {
    const char* pattern;
    std::uint8_t flag;
  } properties[] = {
      {"\\p{Alphabetic}+", kAlphabetic},
      {"\\p{Uppercase}+", kUppercase},
      {"\\p{Lowercase}+", kLowercase},
      {"\\p{N}+", kNumeric},
      {"[\\p{Alphabetic}\\p{M}\\p{Nd}\\p{Pc}]+", kWord},
  };
  const auto* subject = reinterpret_cast<PCRE2_SPTR>(all.data());
  for (const auto& property : properties) {
    int error = 0;
    PCRE2_SIZE error_offset = 0;
    pcre2::CodePtr code(pcre2_compile(reinterpret_cast<PCRE2_SPTR>(property.pattern),
                                      PCRE2_ZERO_TERMINATED, PCRE2_UTF | PCRE2_UCP, &error,
                                      &error_offset, nullptr));
    // Constant patterns of the supported engine version; without them no character test
    // could be trusted, so there is nothing sound to go on with.
    if (!code) std::abort();
    // The result is not checked. If JIT compilation is unavailable or fails, pcre2_match uses the
    // interpreter.
    pcre2_jit_compile(code.get(), PCRE2_JIT_COMPLETE);
    pcre2::MatchDataPtr data(pcre2_match_data_create_from_pattern(code.get(), nullptr));
    PCRE2_SIZE offset = 0;
    // Each pattern ends in +, so every match is a non-empty run of code points with the property.
    // Moving offset to its end always advances, and the loop stops at the first failed match.
    while (offset < all.size()) {
      const int rc = pcre2_match(code.get(), subject, all.size(), offset, PCRE2_NO_UTF_CHECK,
                                 data.get(), nullptr);
      if (rc < 0) break;
      const PCRE2_SIZE* ov = pcre2_get_ovector_pointer(data.get());
      // Walks the matched run one code point at a time and sets the property's bit for each.
      for (std::size_t pos = ov[0], len = 0; pos < ov[1]; pos += len) {
        flags[decode(all, pos, len)] |= property.flag;
      }
      offset = ov[1];
    }
  }
  return flags;
}

std::uint8_t flags_of(char32_t cp) {
  // Built once, on the first non-ASCII query, with thread-safe initialisation. Values above
  // U+10FFFF have no flags.
  static const std::vector<std::uint8_t> table = build_table();
  return cp < kCodePointCount ? table[cp] : 0;
}

// OR-ing 0x20 folds upper case onto lower case: 'A' (0x41) becomes 'a' (0x61). Non-letters such as
// '@' (0x40) and '[' (0x5B) fold to '`' and '{', which lie outside a to z.
bool is_ascii_letter(char32_t cp) { return (cp | 0x20) >= 'a' && (cp | 0x20) <= 'z'; }
bool is_ascii_digit(char32_t cp) { return cp >= '0' && cp <= '9'; }

}  // namespace

bool is_alphabetic(char32_t cp) {
  // The ASCII fast path answers without touching the table, so ASCII-only text never triggers
  // building it.
  if (cp < 0x80) return is_ascii_letter(cp);
  return (flags_of(cp) & kAlphabetic) != 0;
}

bool is_numeric(char32_t cp) {
  if (cp < 0x80) return is_ascii_digit(cp);
  return (flags_of(cp) & kNumeric) != 0;
}

bool is_uppercase(char32_t cp) {
  if (cp < 0x80) return cp >= 'A' && cp <= 'Z';
  return (flags_of(cp) & kUppercase) != 0;
}

bool is_lowercase(char32_t cp) {
  if (cp < 0x80) return cp >= 'a' && cp <= 'z';
  return (flags_of(cp) & kLowercase) != 0;
}

bool is_word_char(char32_t cp) {
  if (cp < 0x80) return is_ascii_letter(cp) || is_ascii_digit(cp) || cp == '_';
  return (flags_of(cp) & kWord) != 0;
}

bool is_alphanumeric(char32_t cp) { return is_alphabetic(cp) || is_numeric(cp); }

std::vector<std::string_view> split_whitespace(std::string_view text) {
  std::vector<std::string_view> words;
  std::size_t pos = 0, start = std::string_view::npos;
  while (pos < text.size()) {
    std::size_t len;
    const char32_t cp = decode(text, pos, len);
    // Ill-formed bytes decode to U+FFFD, which is not white space, so they stay inside words. For
    // example, "a  b" gives "a" and "b", and the second space adds no empty word.
    if (is_white_space(cp)) {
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

bool is_cased(char32_t cp) {
  const auto* p = utf8proc_get_property(static_cast<utf8proc_int32_t>(cp));
  const auto cat = p->category;
  // A code point counts as cased if it is an upper, lower or title-case letter, or if its upper or
  // lower mapping changes it.
  return cat == UTF8PROC_CATEGORY_LU || cat == UTF8PROC_CATEGORY_LL || cat == UTF8PROC_CATEGORY_LT ||
         utf8proc_toupper(static_cast<utf8proc_int32_t>(cp)) != static_cast<utf8proc_int32_t>(cp) ||
         utf8proc_tolower(static_cast<utf8proc_int32_t>(cp)) != static_cast<utf8proc_int32_t>(cp);
}

bool is_case_ignorable(char32_t cp) {
  const auto cat = utf8proc_category(static_cast<utf8proc_int32_t>(cp));
  // The listed punctuation, nonspacing and enclosing marks, format characters, modifier letters
  // and modifier symbols are skipped when looking for the letters around a sigma.
  return cp == '\'' || cp == '.' || cp == ':' || cp == '^' || cp == '`' || cp == 0xB7 || cp == 0x2019 ||
         cat == UTF8PROC_CATEGORY_MN || cat == UTF8PROC_CATEGORY_ME || cat == UTF8PROC_CATEGORY_CF ||
         cat == UTF8PROC_CATEGORY_LM || cat == UTF8PROC_CATEGORY_SK;
}

// Final_Sigma: preceded by a cased letter and not followed by one (skipping case-ignorables).
bool is_final_sigma(std::string_view text, std::size_t pos, std::size_t len) {
  bool cased_before = false;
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
  // The first letter found that is not case-ignorable decides. With no cased letter before, as in
  // "ΣΑ", the sigma takes the ordinary form.
  if (!cased_before) return false;
  for (std::size_t i = pos + len; i < text.size();) {
    std::size_t l;
    const char32_t cp = decode(text, i, l);
    i += l;
    if (is_case_ignorable(cp)) continue;
    return !is_cased(cp);
  }
  // Reaching the end of the text after a cased letter means the sigma is final: "ΟΔΟΣ" ends in ς.
  return true;
}

}  // namespace

std::string to_lower(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  std::size_t pos = 0;
  while (pos < text.size()) {
    const unsigned char c = static_cast<unsigned char>(text[pos]);
    if (c < 0x80) {
      // ASCII is lowered by adding 32 to A to Z, skipping the decoder and utf8proc.
      out.push_back(static_cast<char>(c >= 'A' && c <= 'Z' ? c + 32 : c));
      ++pos;
      continue;
    }
    std::size_t len;
    const char32_t cp = decode(text, pos, len);
    if (cp == 0x130) {
      out += "i\xCC\x87";  // İ lower-cases to i + combining dot above
    } else if (cp == 0x3A3) {
      // Σ becomes final ς (U+03C2) or ordinary σ (U+03C3), depending on the letters around it in
      // the whole input text.
      append_utf8(out, is_final_sigma(text, pos, len) ? 0x3C2 : 0x3C3);
    } else {
      // Other code points take utf8proc's single-code-point lower mapping. Ill-formed bytes come
      // out as U+FFFD, so the output can differ in length from the input.
      append_utf8(out, static_cast<char32_t>(utf8proc_tolower(static_cast<utf8proc_int32_t>(cp))));
    }
    pos += len;
  }
  return out;
}

}  // namespace pellucor::unicode
