// Unicode helpers shared by every stage that splits or compares text. White space is the
// Unicode White_Space property (core/text_lines.h); alphabetic, uppercase and lowercase are the
// exact derived properties and a word character (for \b) is Alphabetic, M, Nd or Pc, all from
// tables generated for Unicode 14, the version of the regular-expression engine; numeric (Nd, Nl,
// No) and case mappings come from utf8proc. Invalid UTF-8 bytes decode as U+FFFD one byte at a
// time, so no input fails. Thread-safe.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "base/text_lines.h"  // is_white_space, trim_white_space

namespace pellucor::unicode {

// Decodes the code point at text[pos]; sets `len` to its byte length (1 for an invalid byte,
// which decodes as U+FFFD).
char32_t decode(std::string_view text, std::size_t pos, std::size_t& len);
void append_utf8(std::string& out, char32_t cp);

bool is_alphabetic(char32_t cp);
bool is_numeric(char32_t cp);
bool is_alphanumeric(char32_t cp);
bool is_uppercase(char32_t cp);
bool is_lowercase(char32_t cp);
bool is_word_char(char32_t cp);

// Maximal runs of non-white-space characters, as views into `text`.
std::vector<std::string_view> split_whitespace(std::string_view text);
// Full lower-case mapping of the whole text (final sigma included).
std::string to_lower(std::string_view text);

}  // namespace pellucor::unicode
