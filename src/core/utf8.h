// UTF-8 checks shared by every reader of outside text (files, mail, JSON).
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace pellucor {

// True when `text` is well-formed UTF-8 (no overlongs, surrogates or values above U+10FFFF).
bool is_valid_utf8(std::string_view text);

// Returns `text` with every ill-formed sequence replaced by U+FFFD (maximal-subpart rule).
std::string to_valid_utf8_lossy(std::string_view text);

// Decodes the code point that starts at byte `pos` of `text` and moves `pos` past it. An
// ill-formed sequence yields U+FFFD and moves past its maximal ill-formed subpart, so a loop
// over any bytes always ends. `pos` must be below `text.size()`.
char32_t decode_utf8_at(std::string_view text, std::size_t& pos);

// Appends the UTF-8 form of a Unicode scalar value.
void append_utf8(std::string& out, char32_t code_point);

}  // namespace pellucor
