// Texts that a remote peer chose (IMAP NO/BAD texts, OAuth `error` and `error_description`,
// the OAuth callback's `error` value) before they enter an error message or a log record:
// a peer must not be able to forge extra log lines, drive a terminal or flood the page.
// Pure functions; thread-safe.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace pellucor {

// The longest server text kept, in characters (Unicode scalar values).
inline constexpr std::size_t kServerTextMaxChars = 500;

// `text` read as UTF-8 (ill-formed sequences become U+FFFD), with every control character
// (U+0000-U+001F, U+007F-U+009F) removed and cut after kServerTextMaxChars characters.
std::string server_text_for_message(std::string_view text);

}  // namespace pellucor
