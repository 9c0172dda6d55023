// Texts that come from a remote server (IMAP NO/BAD texts, OAuth error descriptions) enter
// error messages and logs only through this function: ill-formed UTF-8 becomes U+FFFD, control
// characters (C0, DEL, C1) are removed, so a server cannot forge log lines or terminal escapes,
// and the result is cut to 500 characters (code points). Pure; thread-safe.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace pellucor {

inline constexpr std::size_t kMaxServerTextChars = 500;

std::string sanitize_server_text(std::string_view text);

}  // namespace pellucor
