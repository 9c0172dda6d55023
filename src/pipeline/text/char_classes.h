// Character classes and UTF-8 decoding for the tokenizer's hot loops. Each class is the one the
// reference tokenizer library uses for the component that calls it (its `\w` differs from the
// scrubber's, for instance), so they live here and not in base/unicode.h. Bytes that do not
// start a well-formed UTF-8 sequence decode one at a time as U+FFFD, as in base/unicode.h.
// Pure functions; thread-safe.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "base/unicode.h"

namespace pellucor::pipeline::text {

// Decodes the code point at text[pos] and sets `len` to the bytes it takes.
inline char32_t decode_at(std::string_view text, std::size_t pos, std::size_t& len) {
  const auto c = static_cast<unsigned char>(text[pos]);
  if (c < 0x80) {
    len = 1;
    return c;
  }
  return unicode::decode(text, pos, len);
}

inline std::size_t utf8_length(char32_t c) { return c < 0x80 ? 1 : c < 0x800 ? 2 : c < 0x10000 ? 3 : 4; }

// Appends the UTF-8 form of `c` to `out`, which must have room for 4 bytes; returns the count.
std::size_t encode_utf8(char32_t c, char* out);

// White space in the BERT sense: the White_Space property, tab, LF and CR.
bool is_bert_whitespace(char32_t c);
// Controls removed by BERT cleaning: categories Cc, Cf, Co and Cs except tab, LF and CR.
bool is_bert_control(char32_t c);
// The CJK ideograph blocks BERT surrounds with spaces.
bool is_chinese_char(char32_t c);
// ASCII punctuation or any character of a punctuation category (Pc Pd Pe Pf Pi Po Ps).
bool is_punctuation(char32_t c);
// General category Mn.
bool is_mark_nonspacing(char32_t c);
// General categories Mn, Mc and Me.
bool is_combining_mark(char32_t c);
// A word character of the Rust regex engine's `\w`: alphabetic, a mark, a decimal digit,
// connector punctuation or a joiner.
bool is_word_char(char32_t c);
// Nd, Nl or No.
bool is_numeric_char(char32_t c);
// The full lower-case mapping of one character (U+0130 maps to two); returns the count written.
std::size_t to_lower_full(char32_t c, char32_t out[3]);

}  // namespace pellucor::pipeline::text
