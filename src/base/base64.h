// Base64 (RFC 4648): the standard alphabet with "=" padding (section 4) and the URL-safe
// alphabet without padding (section 5, as PKCE and JWTs use it). Encoding never inserts line
// breaks. Decoding is strict: any byte outside the alphabet (white space included), a wrong
// padding or non-zero leftover bits give nullopt. Pure functions; thread-safe.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace pellucor {

enum class Base64Alphabet { Standard, UrlUnpadded };

std::string base64_encode(std::string_view bytes, Base64Alphabet alphabet = Base64Alphabet::Standard);
std::optional<std::string> base64_decode(std::string_view text, Base64Alphabet alphabet = Base64Alphabet::Standard);

// Decodes the `length` characters at `offset` of `buffer` into the buffer's own start and cuts
// it to the decoded bytes, so a large text needs no second buffer. False, with `buffer`'s
// content unspecified, when those characters are not a valid encoding.
bool base64_decode_in_place(std::string& buffer, std::size_t offset, std::size_t length,
                            Base64Alphabet alphabet = Base64Alphabet::Standard);

}  // namespace pellucor
