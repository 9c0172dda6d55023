// Base64 (RFC 4648): the standard alphabet with "=" padding (section 4) and the URL-safe
// alphabet without padding (section 5, as PKCE and JWTs use it). Encoding never inserts line
// breaks. Decoding is strict: any byte outside the alphabet (white space included), a wrong
// padding or non-zero leftover bits give nullopt. Pure functions; thread-safe.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace pellucor {

enum class Base64Alphabet { Standard, UrlUnpadded };

std::string base64_encode(std::string_view bytes, Base64Alphabet alphabet = Base64Alphabet::Standard);
std::optional<std::string> base64_decode(std::string_view text,
                                         Base64Alphabet alphabet = Base64Alphabet::Standard);

}  // namespace pellucor
