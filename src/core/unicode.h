// Unicode character properties and the few text operations built on them that several stages
// share: white-space splitting, alphanumeric tests and full lower-casing. Properties follow the
// Unicode definitions (White_Space; Alphabetic; numeric = Nd, Nl, No), whatever a regex engine
// or the C library would say. Any byte string is accepted: ill-formed UTF-8 reads as U+FFFD.
// Pure functions; thread-safe.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace pellucor {

bool is_white_space(char32_t cp);
bool is_alphabetic(char32_t cp);
bool is_numeric(char32_t cp);
inline bool is_alphanumeric(char32_t cp) { return is_alphabetic(cp) || is_numeric(cp); }

// The maximal runs of non-white-space characters, in order, as views into `text`.
std::vector<std::string_view> split_white_space(std::string_view text);

// The full Unicode lower-case mapping of the whole text: U+0130 becomes "i" + U+0307 and a
// capital sigma at the end of a word becomes final sigma, as in other full-mapping libraries.
std::string to_lower_full(std::string_view text);

}  // namespace pellucor
