// Unicode character properties and the white-space helpers built on them. The property data is
// read once from the regular-expression engine's own tables, so a character test here and a
// property class in a pattern (`\p{Alphabetic}`, `\p{White_Space}`) always agree.
// white space = White_Space; alphabetic, uppercase, lowercase = the derived properties of those
// names; numeric = Nd, Nl, No; word character = Alphabetic, M, Nd or Pc.
// Thread-safe: the table is built on first use and read-only afterwards.
#pragma once

#include <string>
#include <string_view>

namespace pellucor {

bool is_white_space(char32_t c);
bool is_alphabetic(char32_t c);
bool is_uppercase(char32_t c);
bool is_lowercase(char32_t c);
bool is_numeric(char32_t c);
bool is_decimal_digit(char32_t c);  // Nd
bool is_word_char(char32_t c);

// The simple (one code point) lower-case mapping.
char32_t simple_lowercase(char32_t c);
// Every code point of `text` through `simple_lowercase`; ill-formed bytes become U+FFFD.
std::string to_lower_simple(std::string_view text);

// White space (Unicode White_Space) removed at both ends / at the start / at the end.
std::string_view trim_white_space(std::string_view text);
std::string_view trim_start_white_space(std::string_view text);
std::string_view trim_end_white_space(std::string_view text);

}  // namespace pellucor
