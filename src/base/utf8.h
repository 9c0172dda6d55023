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

// The number of UTF-16 code units well-formed UTF-8 `text` takes (a JavaScript string's length):
// one per character, two for a character above U+FFFF.
std::size_t utf16_length(std::string_view text);

}  // namespace pellucor
