// RFC 2047 encoded words in header texts, prepared for GMime's decoder. GMime joins the payloads
// of adjacent encoded words of one charset before decoding them, so a base64 word that ends in
// "=" padding hides every word after it ("=?UTF-8?B?YWI=?= =?UTF-8?B?Y2Q=?=" decodes to "ab").
// `join_encoded_words` decodes each word's payload on its own and puts the bytes of every run of
// adjacent words with one charset into a single base64 word, which GMime then converts from the
// charset in one piece (so a character split across two words survives). Everything else of the
// text stays as it is. Pure; thread-safe.
#pragma once

#include <string>
#include <string_view>

namespace pellucor::mail {

// True when `text` holds the start of an encoded word ("=?"); only such texts need joining.
bool may_hold_encoded_words(std::string_view text);

// `text` with each run of two or more encoded words of the same charset (compared without case,
// RFC 2231 language suffix ignored), separated only by white space, replaced by one base64
// encoded word of their decoded bytes in that charset.
std::string join_encoded_words(std::string_view text);

}  // namespace pellucor::mail
