#include "core/unicode_props.h"

#include <utf8proc.h>

#include <cstdint>
#include <vector>

#include "core/pcre2_handles.h"
#include "core/utf8.h"

namespace pellucor {
namespace {

constexpr char32_t kCodePointCount = 0x110000;

enum Flag : std::uint8_t {
  kWhiteSpace = 1 << 0,
  kAlphabetic = 1 << 1,
  kUppercase = 1 << 2,
  kLowercase = 1 << 3,
  kNumeric = 1 << 4,
  kDecimal = 1 << 5,
  kMark = 1 << 6,
  kConnector = 1 << 7,
};

// One byte of flags per code point, filled by running "\p{X}+" over a text holding every
// scalar value once. The engine is the authority for what the patterns match, so taking the
// data from it keeps the hand-written scans and the patterns on one Unicode version.
std::vector<std::uint8_t> build_table() {
  std::vector<std::uint8_t> flags(kCodePointCount, 0);
  std::string all;
  all.reserve(4 * 0x41000);
  // Planes 4 to 13 are unassigned and planes 15 and 16 are private use; in plane 14 only the
  // tags and variation selectors at its start carry properties. Leaving the rest out keeps the
  // start-up cost a quarter of a full scan.
  const auto add_range = [&](char32_t first, char32_t last) {
    for (char32_t c = first; c <= last; ++c) {
      if (c < 0xD800 || c > 0xDFFF) append_utf8(all, c);
    }
  };
  add_range(0, 0x3FFFF);
  add_range(0xE0000, 0xE0FFF);
  const struct {
    const char* pattern;
    std::uint8_t flag;
  } properties[] = {
      {"\\p{White_Space}+", kWhiteSpace}, {"\\p{Alphabetic}+", kAlphabetic},
      {"\\p{Uppercase}+", kUppercase},    {"\\p{Lowercase}+", kLowercase},
      {"\\p{N}+", kNumeric},              {"\\p{Nd}+", kDecimal},
      {"\\p{M}+", kMark},                 {"\\p{Pc}+", kConnector},
  };
  const auto* subject = reinterpret_cast<PCRE2_SPTR>(all.data());
  for (const auto& property : properties) {
    int error = 0;
    PCRE2_SIZE error_offset = 0;
    pcre2::CodePtr code(pcre2_compile(reinterpret_cast<PCRE2_SPTR>(property.pattern),
                                      PCRE2_ZERO_TERMINATED, PCRE2_UTF | PCRE2_UCP, &error,
                                      &error_offset, nullptr));
    // The patterns are constants of a supported engine version; without them no text test
    // could be trusted, so failing loudly is the only sound answer.
    if (!code) std::abort();
    pcre2_jit_compile(code.get(), PCRE2_JIT_COMPLETE);
    pcre2::MatchDataPtr data(pcre2_match_data_create_from_pattern(code.get(), nullptr));
    PCRE2_SIZE offset = 0;
    while (offset < all.size()) {
      const int rc = pcre2_match(code.get(), subject, all.size(), offset, PCRE2_NO_UTF_CHECK,
                                 data.get(), nullptr);
      if (rc < 0) break;
      const PCRE2_SIZE* ov = pcre2_get_ovector_pointer(data.get());
      std::size_t pos = ov[0];
      while (pos < ov[1]) flags[decode_utf8_at(all, pos)] |= property.flag;
      offset = ov[1];
    }
  }
  return flags;
}

std::uint8_t flags_of(char32_t c) {
  static const std::vector<std::uint8_t> table = build_table();
  return c < kCodePointCount ? table[c] : 0;
}

}  // namespace

bool is_white_space(char32_t c) {
  if (c < 0x80) return c == ' ' || (c >= 0x09 && c <= 0x0D);
  return (flags_of(c) & kWhiteSpace) != 0;
}
bool is_alphabetic(char32_t c) {
  if (c < 0x80) return (c | 0x20) >= 'a' && (c | 0x20) <= 'z';
  return (flags_of(c) & kAlphabetic) != 0;
}
bool is_uppercase(char32_t c) {
  if (c < 0x80) return c >= 'A' && c <= 'Z';
  return (flags_of(c) & kUppercase) != 0;
}
bool is_lowercase(char32_t c) {
  if (c < 0x80) return c >= 'a' && c <= 'z';
  return (flags_of(c) & kLowercase) != 0;
}
bool is_numeric(char32_t c) {
  if (c < 0x80) return c >= '0' && c <= '9';
  return (flags_of(c) & kNumeric) != 0;
}
bool is_decimal_digit(char32_t c) {
  if (c < 0x80) return c >= '0' && c <= '9';
  return (flags_of(c) & kDecimal) != 0;
}
bool is_word_char(char32_t c) {
  if (c < 0x80) return is_alphabetic(c) || is_numeric(c) || c == '_';
  return (flags_of(c) & (kAlphabetic | kMark | kDecimal | kConnector)) != 0;
}

char32_t simple_lowercase(char32_t c) {
  if (c < 0x80) return (c >= 'A' && c <= 'Z') ? c + 0x20 : c;
  return static_cast<char32_t>(utf8proc_tolower(static_cast<utf8proc_int32_t>(c)));
}

std::string to_lower_simple(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  std::size_t pos = 0;
  while (pos < text.size()) append_utf8(out, simple_lowercase(decode_utf8_at(text, pos)));
  return out;
}

std::string_view trim_start_white_space(std::string_view text) {
  std::size_t pos = 0;
  while (pos < text.size()) {
    std::size_t next = pos;
    if (!is_white_space(decode_utf8_at(text, next))) break;
    pos = next;
  }
  return text.substr(pos);
}

std::string_view trim_end_white_space(std::string_view text) {
  std::size_t end = text.size();
  while (end > 0) {
    std::size_t start = end - 1;
    // Step back to the lead byte; at most three continuation bytes belong to one character.
    while (start > 0 && end - start < 4 && (static_cast<unsigned char>(text[start]) & 0xC0) == 0x80) --start;
    std::size_t pos = start;
    const char32_t c = decode_utf8_at(text, pos);
    if (pos != end || !is_white_space(c)) break;
    end = start;
  }
  return text.substr(0, end);
}

std::string_view trim_white_space(std::string_view text) {
  return trim_end_white_space(trim_start_white_space(text));
}

}  // namespace pellucor
