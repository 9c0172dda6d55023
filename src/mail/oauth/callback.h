// The loopback callback of an interactive sign-in, as text: finding the query in the browser's
// request line, reading `code`, `state` and `error` from it, decoding values, and the two fixed
// reply pages. No I/O; pure functions, thread-safe. Errors (AppError::OAuth):
// "Empty callback request", "Invalid callback request", "No query params in callback".
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "core/error.h"

namespace pellucor::mail::oauth {

struct CallbackParams {
  std::optional<std::string> code;
  std::optional<std::string> state;
  std::optional<std::string> error;
  bool operator==(const CallbackParams&) const = default;
};

// `request` is what the browser sent (already valid UTF-8). Takes the first line, its second
// white-space separated word (the target, any method and path), the part after the target's
// first "?" up to a second one, then its "&"-separated pairs: keys compared exactly, the last
// occurrence wins, values decoded with `url_decode`.
[[nodiscard]] Result<CallbackParams> parse_callback_request(std::string_view request);

// "+" is a space and "%" with two hexadecimal digits is that byte; an incomplete or broken
// escape stays as written. The bytes are then read as UTF-8 (ill-formed sequences: U+FFFD).
std::string url_decode(std::string_view raw);

enum class CallbackPage { Success, Failure };

// The whole HTTP/1.1 200 reply carrying one of the two fixed HTML pages.
std::string callback_reply(CallbackPage page);

}  // namespace pellucor::mail::oauth
