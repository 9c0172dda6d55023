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

// Decodes the code point starting at byte `pos` and moves `pos` past it. An ill-formed
// sequence decodes as U+FFFD and `pos` skips its maximal subpart, so any byte string can be
// walked to its end. `pos` must be below text.size().
char32_t decode_utf8_at(std::string_view text, std::size_t& pos);

// Appends the UTF-8 form of `cp` (a scalar value) to `out`.
void append_utf8(std::string& out, char32_t cp);

}  // namespace pellucor
