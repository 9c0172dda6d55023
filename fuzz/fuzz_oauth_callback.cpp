// Feeds arbitrary bytes to the OAuth callback reader as a browser (or anything else on the
// loopback interface) could send them: the request is read as UTF-8 with replacement, then
// parsed, and every token reply body goes through the strict token-reply reader. Whatever the
// input, each call ends in a value or an error, never a crash or a hang; decoded values are
// always valid UTF-8.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "base/utf8.h"
#include "mail/oauth/callback.h"
#include "mail/oauth/token.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  const auto params = pellucor::mail::oauth::parse_callback_request(pellucor::to_valid_utf8_lossy(bytes));
  if (params) {
    for (const auto* value : {&params->code, &params->state, &params->error}) {
      if (*value && !pellucor::is_valid_utf8(**value)) std::abort();
    }
  }
  if (!pellucor::is_valid_utf8(pellucor::mail::oauth::url_decode(bytes))) std::abort();
  (void)pellucor::mail::oauth::parse_token_response(pellucor::mail::oauth::TokenHttpReply{200, std::string(bytes), {}});
  return 0;
}
